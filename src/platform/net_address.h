#pragma once
// Addresses of the peers of connected sockets, as text.
#include <string>
#include <string_view>

struct sockaddr;

namespace skiff {

// The numeric address of a socket address, such as the one accept() fills in ("127.0.0.1",
// "::1"); an IPv4 address reached through an IPv6 socket is given in its IPv4 form. Empty for a
// family other than IPv4 or IPv6.
std::string SocketAddressText(const sockaddr *address);

// True for the IPv4 loopback network 127.0.0.0/8, for ::1 and for ::ffff:127.x.y.z.
bool IsLoopbackAddress(std::string_view address) noexcept;

} // namespace skiff
