#include <skiff/platform/net_address.h>

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace skiff {

namespace {

// Dotted decimal of an IPv4 address in network order. Every closed connection formats its peer,
// and the C library does it through a printf.
std::string Ipv4Text(const in_addr &address) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address.s_addr, sizeof bytes);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0)
      text += '.';
    char digits[3];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr);
  }
  return text; // at most 15 characters: no allocation
}

} // namespace

std::string SocketAddressText(const sockaddr *address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    return Ipv4Text(reinterpret_cast<const sockaddr_in *>(address)->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
      return Ipv4Text(v4);
    }
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr)
      return std::string();
    return text;
  }
  return std::string();
}

bool IsLoopbackAddress(std::string_view address) noexcept {
  char text[INET6_ADDRSTRLEN] = {};
  // inet_pton needs a terminated string, so one byte of the zeroed buffer must stay free.
  if (address.size() >= sizeof text)
    return false;
  std::memcpy(text, address.data(), address.size());
  in_addr v4{};
  if (::inet_pton(AF_INET, text, &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text, &v6) != 1)
    return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6))
    return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

} // namespace skiff
