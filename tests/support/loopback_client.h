#pragma once
// A raw HTTP client for tests: sends bytes to 127.0.0.1 and reads until the server closes.
// Every wait is bounded.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "support/wait.h"

namespace skiff::test {

// The front end's answer to a request no handler takes: an empty page, and the connection closes.
constexpr std::string_view UnroutedReply = "HTTP/1.1 200 OK\r\n"
                                           "Connection: close\r\n"
                                           "Content-Type: text/html\r\n"
                                           "Server: Skiff/1.0\r\n"
                                           "\r\n";

// A port nobody listens on right now: bind port 0 on 127.0.0.1, read it, close.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(port));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connected socket to [::1]:port, or -1.
inline int ConnectLoopbackV6(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(static_cast<unsigned short>(port));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct TRawReply {
  std::string Bytes;   // everything the server sent
  bool Closed = false; // the server closed (EOF or reset) before the deadline
};

// A reply taken apart: the status, the head with its last CR LF, the body.
struct TSplitReply {
  int Status = 0;
  std::string Head;
  std::string Body;
};

inline TSplitReply SplitReply(const TRawReply &raw) {
  TSplitReply reply;
  const std::size_t end = raw.Bytes.find("\r\n\r\n");
  if (end == std::string::npos)
    return reply;
  reply.Head = raw.Bytes.substr(0, end + 2);
  reply.Body = raw.Bytes.substr(end + 4);
  if (reply.Head.starts_with("HTTP/1.1 ") && reply.Head.size() > 12)
    reply.Status = std::stoi(reply.Head.substr(9, 3));
  return reply;
}

// Reads until the server closes the connection or `timeoutMs` passes.
inline TRawReply ReadUntilClosed(int fd, int timeoutMs = 10000) {
  TRawReply reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return reply;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return reply;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      reply.Closed = true;
      return reply;
    }
    reply.Bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends the request bytes on a new connection and reads the whole reply.
inline TRawReply Exchange(int port, std::string_view request, int timeoutMs = 10000) {
  const int fd = ConnectLoopback(port);
  if (fd < 0)
    return {};
  SendAll(fd, request);
  TRawReply reply = ReadUntilClosed(fd, timeoutMs);
  ::close(fd);
  return reply;
}

// Reads one reply that carries Content-Length from a connection that may stay open; empty when
// the server closes first or `timeoutMs` passes.
inline std::string ReadOneReply(int fd, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string bytes;
  std::size_t wanted = std::string::npos;
  char buf[16384];
  while (bytes.size() < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
      return {};
    // Never past this reply: the next one stays in the socket.
    const std::size_t room = wanted == std::string::npos ? 1 : wanted - bytes.size();
    const ssize_t n = ::recv(fd, buf, std::min(room, sizeof buf), 0);
    if (n <= 0)
      return {};
    bytes.append(buf, static_cast<std::size_t>(n));
    const std::size_t end = bytes.find("\r\n\r\n");
    if (wanted == std::string::npos && end != std::string::npos) {
      const std::size_t at = bytes.find("Content-Length: ");
      if (at == std::string::npos || at > end)
        return {};
      wanted = end + 4 + std::stoul(bytes.substr(at + 16));
    }
  }
  return bytes;
}

// Whether the server on `port` has read every byte its clients sent so far: no connection of
// the port holds unread bytes on the server's side or undelivered ones on the client's. The
// kernel's socket tables say so (/proc/net/tcp and tcp6), so no test needs a hook in the server.
inline bool ServerHasReadAll(int port) {
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const auto portOf = [](const std::string &address) {
        return std::stoi(address.substr(address.rfind(':') + 1), nullptr, 16);
      };
      if (state == "0A") // listening: its queues count connections, not bytes
        continue;
      const std::size_t colon = queues.find(':');
      const unsigned long sendQueue = std::stoul(queues.substr(0, colon), nullptr, 16);
      const unsigned long receiveQueue = std::stoul(queues.substr(colon + 1), nullptr, 16);
      if (portOf(local) == port && receiveQueue != 0)
        return false;
      if (portOf(remote) == port && sendQueue != 0)
        return false;
    }
  }
  return true;
}

// Waits until something accepts on 127.0.0.1:port, for at most `timeoutMs`.
inline ::testing::AssertionResult WaitUntilAccepting(int port, int timeoutMs) {
  return WaitUntil(
      [port] {
        const int fd = ConnectLoopback(port);
        if (fd < 0)
          return false;
        ::close(fd);
        return true;
      },
      std::chrono::milliseconds(timeoutMs), "127.0.0.1:" + std::to_string(port) + " to accept");
}

} // namespace skiff::test
