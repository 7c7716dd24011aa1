#include <skiff/host/http_listener.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>

namespace skiff {

namespace {

constexpr std::string_view MsgAddressInUse =
    "Could not bind socket. Address and port are already in use.";
constexpr std::string_view MsgSocketError = "Socket Error # %d\r\n%s";
constexpr std::string_view MsgInvalidBind = "Invalid listening address: %s";
// A connection is handed to the event loop once its first bytes came or this many seconds
// passed, so a burst of silent connections costs the loop nothing at first.
constexpr int DeferAcceptSeconds = 1;

struct TListenAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
  bool BothFamilies = false; // "::": IPv4 clients too, as mapped addresses
};

// A host name ("localhost", a name of this machine) listens on its first address, an IPv4 one
// where it has one: "localhost" then takes the IPv4 clients that most tools send to it. Text
// that is not a name (digits and dots only, anything with a colon) never reaches the resolver,
// which would read "1.2.3" as 1.2.0.3.
std::optional<TListenAddress> ResolveListenName(const std::string &host, int port) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const bool name = std::any_of(host.begin(), host.end(), letter) &&
                    std::all_of(host.begin(), host.end(), [&](char c) {
                      return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
                    });
  if (!name)
    return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  const addrinfo *chosen = found;
  for (const addrinfo *a = found; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  TListenAddress result;
  std::memcpy(&result.Address, chosen->ai_addr, chosen->ai_addrlen);
  result.Length = chosen->ai_addrlen;
  ::freeaddrinfo(found);
  if (result.Address.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in &>(result.Address).sin_port =
        htons(static_cast<unsigned short>(port));
  else if (result.Address.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6 &>(result.Address).sin6_port =
        htons(static_cast<unsigned short>(port));
  else
    return std::nullopt;
  return result;
}

std::optional<TListenAddress> ParseListenAddress(std::string_view text, int port) {
  TListenAddress result;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string host(text);
  if (host.empty()) {
    auto &v4 = reinterpret_cast<sockaddr_in &>(result.Address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(static_cast<unsigned short>(port));
    result.Length = sizeof v4;
    return result;
  }
  auto &v4 = reinterpret_cast<sockaddr_in &>(result.Address);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<unsigned short>(port));
    result.Length = sizeof v4;
    return result;
  }
  result.Address = {};
  auto &v6 = reinterpret_cast<sockaddr_in6 &>(result.Address);
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<unsigned short>(port));
    result.Length = sizeof v6;
    result.BothFamilies = IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr);
    return result;
  }
  return ResolveListenName(host, port);
}

std::string SystemMessage(int error) { return std::system_category().message(error); }

} // namespace

int OpenListener(std::string_view bind, int port, int backlog) {
  const std::optional<TListenAddress> address = ParseListenAddress(bind, port);
  if (!address)
    throw Exception(Format(MsgInvalidBind, bind));
  const int fd =
      ::socket(address->Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    throw Exception(Format(MsgSocketError, errno, SystemMessage(errno)));
  const auto fail = [fd](int error) {
    ::close(fd);
    if (error == EADDRINUSE)
      throw Exception(std::string(MsgAddressInUse));
    throw Exception(Format(MsgSocketError, error, SystemMessage(error)));
  };
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    fail(errno);
  if (address->Address.ss_family == AF_INET6) {
    const int v6Only = address->BothFamilies ? 0 : 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0)
      fail(errno);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address->Address), address->Length) != 0)
    fail(errno);
  const int deferSeconds = DeferAcceptSeconds;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0)
    fail(errno);
  if (::listen(fd, backlog > 0 ? backlog : 15) != 0)
    fail(errno);
  return fd;
}

void RaiseOpenFileLimit(int wanted) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || wanted <= 0)
    return;
  const auto want = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

} // namespace skiff
