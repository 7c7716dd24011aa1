#pragma once
// The front end's listening socket.
#include <string_view>

namespace skiff {

// A non-blocking socket listening on `bind` (empty for every IPv4 address, an IPv4 or IPv6
// address, "[::1]", or "::" for both families) and `port`. Throws "Invalid listening address:
// %s", "Could not bind socket. Address and port are already in use." or "Socket Error # %d\r\n%s".
int OpenListener(std::string_view bind, int port, int backlog);

// Raises the soft limit on open files towards `wanted` (never past the hard limit, never
// lowering it), so the connection limit, not the descriptor limit, decides who is served.
void RaiseOpenFileLimit(int wanted) noexcept;

} // namespace skiff
