#include <skiff/host/http_request_reader.h>
#include <skiff/host/http_web_bridge.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"
#include "support/raises.h"
#include "support/wait.h"

using namespace skiff;
using namespace std::chrono_literals;

namespace {

// A gate a handler waits at until the test opens it (bounded).
struct TGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Open = false;
  int Waiting = 0;
  void Pass() {
    std::unique_lock lock(Lock);
    ++Waiting;
    Changed.notify_all();
    Changed.wait_for(lock, 20s, [this] { return Open; });
  }
  bool WaitForWaiters(int n) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, 10s, [&] { return Waiting >= n; });
  }
  void Release() {
    std::scoped_lock lock(Lock);
    Open = true;
    Changed.notify_all();
  }
  void Reset() {
    std::scoped_lock lock(Lock);
    Open = false;
    Waiting = 0;
  }
};

constexpr std::size_t BigReplyBytes = 16 * 1024 * 1024;

// Routes /echo (request fields into the content), /fail (raises), /slow (waits at the gate),
// /big (a reply of BigReplyBytes), and nothing else.
class TTestDispatch : public TComponent, public IAutoDispatch {
public:
  TTestDispatch(TGate &gate) : TComponent("Test"), FWebDispatch("Test"), FGate(gate) {
    FWebDispatch.SetMethodType(mtAny);
    FWebDispatch.SetPathInfo("*");
  }
  bool IsEnabled() override { return true; }
  TMethodType GetMethodType() override { return FWebDispatch.MethodType(); }
  const TMask &GetPathMask() override { return FWebDispatch.Mask(); }
  bool ServeRequest(TWebDispatcher &, TWebRequest &request, TWebResponse &response) override {
    const std::string &path = request.PathInfo();
    if (path == "/echo") {
      response.SetContentType("text/plain");
      response.SetContent(request.Method() + "|" + request.PathInfo() + "|" + request.Query() +
                          "|" + request.Host() + "|" + std::to_string(request.HostPort()) + "|" +
                          std::string(request.HeaderValue("X-Folded")) + "|" +
                          std::to_string(request.ContentLength()) + "|" + request.Content());
      return true;
    }
    if (path == "/fail") {
      response.SetContent("half done");
      throw Exception("Handler failed");
    }
    if (path == "/big") {
      response.SetContent(std::string(BigReplyBytes, 'z'));
      return true;
    }
    if (path == "/slow") {
      FGate.Pass();
      response.SetContent("slow done");
      return true;
    }
    return false;
  }

private:
  TWebDispatch FWebDispatch;
  TGate &FGate;
};

class HTTPWebBridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The port is picked before the bridge listens, so tests can name it in expected replies and
    // reuse it after a restart.
    FPort = test::FreeLoopbackPort();
    FBridge.UseWebModuleClass([this] {
      // Counted inside the factory, so a second creation by a racing request would show as 2.
      ++FModulesMade;
      std::this_thread::sleep_for(50ms); // widen the window for a second creation
      auto module = std::make_unique<TWebModule>("wmTest");
      module->InsertComponent(std::make_unique<TTestDispatch>(FGate));
      return module;
    });
    FBridge.SetDefaultPort(FPort);
  }
  void TearDown() override {
    // Has to come first: a handler still at the gate, perhaps after a failed assertion, would
    // otherwise hold up the deactivation.
    FGate.Release();
    if (FBridge.Active())
      FBridge.SetActive(false);
  }
  void Start() {
    FBridge.SetActive(true);
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(FBridge.Active());
  }
  std::string Exchange(std::string_view request) {
    test::TRawReply reply = test::Exchange(FPort, request);
    // Every exchange through this helper also demands that the server end the connection, whatever
    // the reply was.
    EXPECT_TRUE(reply.Closed);
    return reply.Bytes;
  }

  TGate FGate;
  // Atomic because the factory may run on a server thread while the test thread reads the count.
  std::atomic<int> FModulesMade{0};
  // Declared after the gate and the counter, so it is destroyed before them and its handlers
  // cannot outlive what they use.
  THTTPWebBridge FBridge;
  int FPort = 0;
};

} // namespace

TEST_F(HTTPWebBridgeTest, UnroutedRequestGetsTheEmptyReply) {
  Start();
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), test::UnroutedReply);
  // Keep-alive asked for, one reply and a close all the same.
  EXPECT_EQ(Exchange("GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"),
            test::UnroutedReply);
}

TEST_F(HTTPWebBridgeTest, RequestFieldsReachTheHandler) {
  Start();
  const std::string port = std::to_string(FPort);
  const struct {
    std::string request;
    // The expected echo. The second case shows the method upper-cased and the path decoded, %68
    // becoming h, while the query keeps its raw %41. A Host without a port, or no Host at all,
    // yields the listening port. The folded header joins with a single blank, and a chunked body
    // reports its joined length, 3.
    std::string content;
  } cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: h:8080\r\nContent-Length: 0\r\n\r\n",
       "POST|/echo||h|8080||0|"},
      {"post /ec%68o?a=%41 HTTP/1.0\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       "POST|/echo|a=%41|h|" + port + "||5|hello"},
      {"GET /echo HTTP/1.1\r\nX-Folded: one\r\n  two\r\n\r\n",
       "GET|/echo|||" + port + "|one two|0|"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "POST|/echo|||" + port + "||3|abc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Exchange(c.request), "HTTP/1.1 200 OK\r\n"
                                   "Connection: close\r\n"
                                   "Content-Type: text/plain\r\n"
                                   "Content-Length: " +
                                       std::to_string(c.content.size()) +
                                       "\r\n"
                                       "Server: Skiff/1.0\r\n"
                                       "\r\n" +
                                       c.content);
  }
}

TEST_F(HTTPWebBridgeTest, HeadGetsHeadersOnly) {
  Start();
  // The length is that of the echo a body would have carried: "HEAD|/echo|||" is 13 characters and
  // "||0|" is 4, making 17 plus the digits of the port. A five-digit port gives 22.
  EXPECT_EQ(Exchange("HEAD /echo HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: " +
                std::to_string(17 + std::to_string(FPort).size()) +
                "\r\n"
                "Server: Skiff/1.0\r\n"
                "\r\n");
}

TEST_F(HTTPWebBridgeTest, HandlerErrorGives500WithTheMessage) {
  Start();
  // The exception's text, 14 bytes, replaces the content that the handler had already set.
  EXPECT_EQ(Exchange("GET /fail HTTP/1.1\r\n\r\n"), "HTTP/1.1 500 Internal Server Error\r\n"
                                                    "Connection: close\r\n"
                                                    "Content-Type: text/html\r\n"
                                                    "Content-Length: 14\r\n"
                                                    "Server: Skiff/1.0\r\n"
                                                    "\r\n"
                                                    "Handler failed");
}

TEST_F(HTTPWebBridgeTest, BadInputClosesWithoutReply) {
  // The limit is one below the 1001 declared in a case below, so that request is refused on its
  // header alone, with no body sent.
  FBridge.SetMaxContentLength(1000);
  FBridge.SetReadTimeout(1);
  Start();
  // 70 KiB of value puts the head above the 64 KiB that a request head may take.
  const std::string bigHeader =
      "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  const std::string cases[] = {
      "PUT /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "DELETE /echo HTTP/1.1\r\n\r\n",
      // The body of a refused method is never waited for.
      "PUT /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\n", "GETNOBLANK\r\n\r\n",
      "POST /echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
      "POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
      "POST /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /echo HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", bigHeader,
      "GET /echo HTTP/1.1\r\n", // then silence: the read timeout ends it
  };
  for (const std::string &request : cases) {
    SCOPED_TRACE(request.substr(0, 60));
    const auto start = std::chrono::steady_clock::now();
    test::TRawReply reply = test::Exchange(FPort, request, 5000);
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Bytes, "");
    // Tighter than the client's own 5 s patience, so a pass means the server closed the
    // connection. It still leaves room for the case that has to sit out the read timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  // The server is still serving.
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), test::UnroutedReply);
}

TEST_F(HTTPWebBridgeTest, SlowRequestDoesNotDelayOthersAndModuleIsMadeOnce) {
  Start();
  const int slowFd = test::ConnectLoopback(FPort);
  ASSERT_GE(slowFd, 0);
  // Sent first, so this request is likely to start the module's creation. The factory's 50 ms
  // pause keeps that window open for the six requests that follow.
  test::SendAll(slowFd, "GET /slow HTTP/1.1\r\n\r\n");
  // First requests arrive together while the module is still being made.
  std::vector<std::future<std::string>> others;
  for (int i = 0; i < 6; ++i)
    others.push_back(std::async(std::launch::async, [this] {
      return Exchange("POST /echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    }));
  // From here the slow request is known to be blocked in its handler, so the replies collected
  // below are produced beside it, not after it.
  ASSERT_TRUE(FGate.WaitForWaiters(1));
  for (auto &f : others) {
    // 10 s is half of the gate's own limit. If the others had to queue behind the slow request,
    // the first wait would run out while the gate is still shut.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_NE(f.get().find("POST|/echo"), std::string::npos);
  }
  FGate.Release();
  test::TRawReply slow = test::ReadUntilClosed(slowFd);
  ::close(slowFd);
  EXPECT_NE(slow.Bytes.find("slow done"), std::string::npos);
  EXPECT_EQ(FModulesMade.load(), 1);
}

TEST_F(HTTPWebBridgeTest, DeactivationWaitsThenTimesOut) {
  // Has to be shorter than the gate's 20 s limit, or the handler would return by itself and the
  // deactivation would succeed.
  FBridge.SetTerminateWaitTime(600);
  Start();
  const int slowFd = test::ConnectLoopback(FPort);
  ASSERT_GE(slowFd, 0);
  test::SendAll(slowFd, "GET /slow HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(FGate.WaitForWaiters(1));
  // A connection still being read is disconnected; the busy one outlasts the wait.
  const int idleFd = test::ConnectLoopback(FPort);
  ASSERT_GE(idleFd, 0);
  test::SendAll(idleFd, "GET / HTTP/1.1\r\n");
  // Without this wait the connection might still be queued at the listener, and the test would not
  // show how a half-read request is treated.
  ASSERT_TRUE(test::WaitUntil([this] { return test::ServerHasReadAll(FPort); }, 20s,
                              "the idle connection's bytes to be read"));
  EXPECT_EQ(test::MessageOf<Exception>([&] { FBridge.SetActive(false); }),
            "Terminate Thread Timeout");
  // A timed-out deactivation throws and leaves the bridge active, although it takes no new
  // connections. Calling SetActive(false) again is therefore the way to finish the stop.
  EXPECT_TRUE(FBridge.Active());
  EXPECT_TRUE(test::ReadUntilClosed(idleFd, 2000).Closed);
  ::close(idleFd);
  EXPECT_LT(test::ConnectLoopback(FPort), 0); // the listener is closed already

  // Lets the blocked handler return, so the next attempt has nothing left to wait for.
  FGate.Release();
  FBridge.SetActive(false); // a later deactivation succeeds
  EXPECT_FALSE(FBridge.Active());
  ::close(slowFd);

  // And the front end can be activated again.
  Start();
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), test::UnroutedReply);
}

TEST_F(HTTPWebBridgeTest, BindErrors) {
  Start();
  THTTPWebBridge second;
  // The fixture's bridge is listening on this port for the whole test, which is what makes the
  // first activation fail.
  second.SetDefaultPort(FPort);
  EXPECT_EQ(test::MessageOf<Exception>([&] { second.SetActive(true); }),
            "Could not bind socket. Address and port are already in use.");
  EXPECT_FALSE(second.Active());
  // Zero is refused too, not taken as a request for any free port. 65536 is the first value above
  // the range.
  for (int port : {0, 65536, -5}) {
    second.SetDefaultPort(port);
    EXPECT_EQ(test::MessageOf<Exception>([&] { second.SetActive(true); }),
              "Port " + std::to_string(port) + " is outside the range 1 to 65535");
  }
}

TEST_F(HTTPWebBridgeTest, ManyConnectionsInParallel) {
  Start();
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  // 8 clients with 25 requests each make the 200 expected below. Each request opens its own
  // connection.
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (test::Exchange(FPort, "GET / HTTP/1.1\r\n\r\n").Bytes == test::UnroutedReply)
          ++good;
    });
  for (auto &c : clients)
    c.join();
  // Read after the joins, so no client is still counting.
  EXPECT_EQ(good.load(), 200);
}

TEST_F(HTTPWebBridgeTest, BytesBeyondTheRequestDoNotCostTheReply) {
  Start();
  // A pipelined second request (and some garbage) arrives with the first: the first gets one
  // whole reply, then the connection closes.
  const std::string second = "GET /echo HTTP/1.1\r\n\r\n" + std::string(40000, 'x');
  const std::string content = "POST|/echo|||" + std::to_string(FPort) + "||2|hi";
  EXPECT_EQ(Exchange("POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi" + second),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: " +
                std::to_string(content.size()) +
                "\r\n"
                "Server: Skiff/1.0\r\n"
                "\r\n" +
                content);
}

TEST_F(HTTPWebBridgeTest, ExpectContinueGetsTheInterimReplyBeforeTheBody) {
  Start();
  const int fd = test::ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  // The body is withheld on purpose: a server that waited for it without answering would leave the
  // poll below to time out.
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string got;
  while (got.size() < interim.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0)
      break;
    char buf[64];
    // Asks for no more than the interim reply still lacks, so bytes of the final reply stay in the
    // socket for ReadUntilClosed.
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, interim.size() - got.size()), 0);
    if (n <= 0)
      break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // A timeout or an early close leaves the text short and ends the test here.
  ASSERT_EQ(got, interim);
  test::SendAll(fd, "abc");
  const test::TRawReply reply = test::ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_TRUE(reply.Closed);
  // The blank line in the pattern ties the echo to the start of the body.
  EXPECT_NE(reply.Bytes.find("\r\n\r\nPOST|/echo|||" + std::to_string(FPort) + "||3|abc"),
            std::string::npos);
}

TEST_F(HTTPWebBridgeTest, BurstBeyondTheParkedThreadsIsServedAndWoundDown) {
  // More connections at once than idle threads are kept: every one gets a thread of its own,
  // the surplus threads end afterwards, and the front end still serves and stops cleanly.
  constexpr int Burst = 80;
  FBridge.SetTerminateWaitTime(10000);
  Start();
  std::vector<int> fds;
  for (int i = 0; i < Burst; ++i) {
    const int fd = test::ConnectLoopback(FPort);
    ASSERT_GE(fd, 0);
    test::SendAll(fd, "GET /slow HTTP/1.1\r\n\r\n");
    fds.push_back(fd);
  }
  // All 80 handlers have to be at the gate together. A server that queued connections behind a
  // smaller set of threads would not reach this count.
  ASSERT_TRUE(FGate.WaitForWaiters(Burst));
  FGate.Release();
  int served = 0;
  for (int fd : fds) {
    if (test::ReadUntilClosed(fd).Bytes.find("slow done") != std::string::npos)
      ++served;
    ::close(fd);
  }
  EXPECT_EQ(served, Burst);
  // These follow the burst one at a time, to show that ending the surplus threads left the bridge
  // able to serve.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), test::UnroutedReply);
  // Would throw if threads from the burst were still running when the wait time ran out.
  FBridge.SetActive(false);
  EXPECT_FALSE(FBridge.Active());
}

namespace {

// Collects what the front end logs.
struct TLogLines {
  // Needed because lines can arrive from server threads while the test reads them.
  std::mutex Lock;
  std::vector<std::string> Lines;
  // The closure refers to this object and copies each line, since a string_view does not own its
  // text.
  TFrontEndLog Sink() {
    return [this](std::string_view line) {
      std::scoped_lock lock(Lock);
      Lines.emplace_back(line);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while further lines come in.
  std::vector<std::string> Get() {
    std::scoped_lock lock(Lock);
    return Lines;
  }
};

// Builds the whole expected reply to /echo. The connection argument is the header's value, "close"
// or "keep-alive", and the length is derived from the content.
std::string EchoReply(std::string_view connection, const std::string &content) {
  return "HTTP/1.1 200 OK\r\nConnection: " + std::string(connection) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(content.size()) +
         "\r\nServer: Skiff/1.0\r\n\r\n" + content;
}

} // namespace

TEST_F(HTTPWebBridgeTest, TricklingClientIsCutAtTheRequestDeadline) {
  // Every byte comes well within the read timeout, but the request never completes in time.
  FBridge.SetReadTimeout(5);
  // Shorter than the read timeout, so the deadline for the whole request is the one that has to
  // act.
  FBridge.SetRequestTimeout(1);
  Start();
  const int fd = test::ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // At most 40 bytes go out in 8 s, far short of the 100 declared, so the body cannot complete by
  // itself.
  for (int i = 0; i < 40 && !closed; ++i) {
    std::this_thread::sleep_for(200ms);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char c;
      // Readable with no data, or an error, means closed. If a reply byte arrived instead, closed
      // would stay false and the test would fail.
      closed = ::recv(fd, &c, 1, 0) <= 0;
      break;
    }
    test::SendAll(fd, "x");
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  // Below the 5 s read timeout, which rules that timeout out as the cause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(Exchange("POST /echo HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"),
            EchoReply("close", "POST|/echo|||" + std::to_string(FPort) + "||1|x"));
}

TEST_F(HTTPWebBridgeTest, ConnectionsBeyondTheCapAreClosedAtOnceAndLoggedOnce) {
  TLogLines log;
  FBridge.SetLog(log.Sink());
  FBridge.SetMaxConnections(2);
  Start();
  std::vector<int> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(test::ConnectLoopback(FPort));
    test::SendAll(busy.back(), "GET /slow HTTP/1.1\r\n\r\n");
  }
  // Both connections have to be in their handlers before more are tried, or one of the three below
  // might take a free slot.
  ASSERT_TRUE(FGate.WaitForWaiters(2));
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const test::TRawReply refused = test::Exchange(FPort, "GET / HTTP/1.1\r\n\r\n", 5000);
    EXPECT_TRUE(refused.Closed);
    EXPECT_EQ(refused.Bytes, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  // Comparing with a one-element list also proves that three refusals in a row gave a single line.
  EXPECT_EQ(log.Get(), std::vector<std::string>{
                           "Connection refused: 2 connections are open (MaxConnections)"});
  FGate.Release();
  for (int fd : busy) {
    // The refusals must not disturb the connections that were already open.
    EXPECT_NE(test::ReadUntilClosed(fd).Bytes.find("slow done"), std::string::npos);
    ::close(fd);
  }
  // Slots free again.
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), test::UnroutedReply);
}

TEST_F(HTTPWebBridgeTest, BodiesBeyondTheMemoryBudgetGetTheFixedFault) {
  TLogLines log;
  FBridge.SetLog(log.Sink());
  FBridge.SetMaxBodyMemory(1000);
  Start();
  // One client holds 599 bytes of budget by withholding its last byte; its last byte but one
  // goes once the rest is read, so both reads of the body are seen.
  const int holder = test::ConnectLoopback(FPort);
  ASSERT_GE(holder, 0);
  const auto serverReadAll = [this] { return test::ServerHasReadAll(FPort); };
  test::SendAll(holder,
                "POST /echo HTTP/1.1\r\nContent-Length: 600\r\n\r\n" + std::string(598, 'a'));
  ASSERT_TRUE(test::WaitUntil(serverReadAll, 20s, "the held request's head to be read"));
  test::SendAll(holder, "a");
  // Another promises 64 MiB and sends one byte: what it holds, not what it promised, counts.
  const int promiser = test::ConnectLoopback(FPort);
  ASSERT_GE(promiser, 0);
  test::SendAll(promiser, "POST /echo HTTP/1.1\r\nContent-Length: 67108864\r\n\r\np");
  ASSERT_TRUE(test::WaitUntil(serverReadAll, 20s, "the held bodies to be read"));

  const std::string fault =
      "HTTP/1.1 500 Internal Server Error\r\n"
      "Connection: close\r\n"
      "Content-Type: text/xml; charset=\"utf-8\"\r\n"
      "Content-Length: 321\r\n"
      "Server: Skiff/1.0\r\n"
      "\r\n"
      "<?xml version=\"1.0\" encoding='UTF-8'?> <SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" ><SOAP-ENV:Body> "
      "<SOAP-ENV:Fault> <faultcode>SOAP-ENV:Server</faultcode><faultstring>Server busy: request "
      "bodies exceed the memory budget</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  const std::string port = std::to_string(FPort);
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      // 599 + 1 held: 401 more would pass the budget.
      {"POST /echo HTTP/1.1\r\nContent-Length: 401\r\n\r\n" + std::string(401, 'b'), fault},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n191\r\n" + std::string(401, 'c') +
           "\r\n0\r\n\r\n",
       fault},
      {"POST /echo HTTP/1.1\r\nContent-Length: 400\r\n\r\n" + std::string(400, 'd'),
       EchoReply("close", "POST|/echo|||" + port + "||400|" + std::string(400, 'd'))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request.substr(0, 50));
    EXPECT_EQ(Exchange(c.request), c.reply);
  }
  // Finishing the held body gives its share back.
  test::SendAll(holder, "a");
  EXPECT_NE(test::ReadUntilClosed(holder).Bytes.find("||600|"), std::string::npos);
  ::close(holder);
  EXPECT_EQ(Exchange(cases[0].request),
            EchoReply("close", "POST|/echo|||" + port + "||401|" + std::string(401, 'b')));
  // A client that goes away gives back what its body held.
  ::close(promiser);
  const std::string whole =
      "POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'e');
  EXPECT_TRUE(test::WaitUntil([&] { return Exchange(whole).find("||1000|") != std::string::npos; },
                              20s, "the promiser's byte to be given back"));
  ASSERT_FALSE(log.Get().empty());
  EXPECT_EQ(log.Get()[0],
            "Request refused: request bodies would exceed MaxBodyMemory (1000 bytes)");
}

TEST_F(HTTPWebBridgeTest, PostWithoutLengthReadsUntilTheClientStopsSending) {
  FBridge.SetMaxContentLength(1000);
  Start();
  const std::string port = std::to_string(FPort);
  const struct {
    // The echoed length is the number of bytes that arrived, since the requests declare none. An
    // immediate end of sending gives an empty body and a normal reply, while 1001 bytes pass the
    // limit of 1000 and get a bare close.
    std::string request;
    std::string reply;
  } cases[] = {
      {"POST /echo HTTP/1.1\r\n\r\nhello",
       EchoReply("close", "POST|/echo|||" + port + "||5|hello")},
      {"POST /echo HTTP/1.0\r\n\r\n", EchoReply("close", "POST|/echo|||" + port + "||0|")},
      {"POST /echo HTTP/1.1\r\n\r\n" + std::string(1001, 'x'), ""}, // over the body limit
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    const int fd = test::ConnectLoopback(FPort);
    ASSERT_GE(fd, 0);
    test::SendAll(fd, c.request);
    ::shutdown(fd, SHUT_WR);
    // Shutting down the sending side marks the end of the body but leaves this direction open for
    // the reply.
    const test::TRawReply reply = test::ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_TRUE(reply.Closed);
    EXPECT_EQ(reply.Bytes, c.reply);
  }
}

TEST_F(HTTPWebBridgeTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  FBridge.SetKeepAlive(true);
  FBridge.SetMaxKeepAliveRequests(3);
  FBridge.SetKeepAliveTimeout(1);
  Start();
  const std::string port = std::to_string(FPort);
  const std::string echo = "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
  const std::string echoed = "POST|/echo|||" + port + "||2|hi";
  {
    // Two requests sent together, then a third: the cap closes after the third.
    const int fd = test::ConnectLoopback(FPort);
    ASSERT_GE(fd, 0);
    // Sent in one piece, so bytes of the second request may be read along with the first and must
    // be kept for the next round.
    test::SendAll(fd, echo + echo);
    EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", echoed));
    EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", echoed));
    test::SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
    const test::TRawReply last = test::ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_TRUE(last.Closed);
    // The last permitted reply is the same as on a connection without keep-alive, so the client
    // learns that no more will follow.
    EXPECT_EQ(last.Bytes, test::UnroutedReply);
  }
  {
    // An unrouted reply says its (empty) length; then idle past the timeout closes.
    const int fd = test::ConnectLoopback(FPort);
    ASSERT_GE(fd, 0);
    test::SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
    // On a connection that stays open the end of the reply cannot be told by a close, hence the
    // explicit zero length.
    EXPECT_EQ(test::ReadOneReply(fd), "HTTP/1.1 200 OK\r\n"
                                      "Connection: keep-alive\r\n"
                                      "Content-Type: text/html\r\n"
                                      "Content-Length: 0\r\n"
                                      "Server: Skiff/1.0\r\n"
                                      "\r\n");
    const auto start = std::chrono::steady_clock::now();
    const test::TRawReply idle = test::ReadUntilClosed(fd, 5000);
    ::close(fd);
    EXPECT_TRUE(idle.Closed);
    EXPECT_EQ(idle.Bytes, "");
    // Less than the client's 5 s wait, so it is the server's idle timeout of 1 s that ends the
    // connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
  {
    // The idle timeout bounds only the wait for a request's first bytes: the rest of a request
    // that has begun may pause longer, as on a new connection.
    const int fd = test::ConnectLoopback(FPort);
    ASSERT_GE(fd, 0);
    test::SendAll(fd, echo);
    EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", echoed));
    test::SendAll(fd, "POST /echo HTTP/1.1\r\n");
    // Longer than the 1 s idle timeout, so a server applying that timeout to the rest of the
    // request would close here.
    std::this_thread::sleep_for(1500ms);
    test::SendAll(fd, "Content-Length: 2\r\n\r\nhi");
    EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", echoed));
    ::close(fd);
  }
  // Connections that do not ask for it get one reply and a close.
  for (const std::string request :
       {"POST /echo HTTP/1.1\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi",
        "POST /echo HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi"}) {
    SCOPED_TRACE(request);
    // The first request declines explicitly. The second is HTTP/1.0, where silence means close.
    EXPECT_EQ(Exchange(request), EchoReply("close", echoed));
  }
  // HTTP/1.0 asks in so many words; the idle timeout closes it after the reply.
  EXPECT_EQ(
      Exchange("POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi"),
      EchoReply("keep-alive", echoed));
}

// Right after a kept-open reply the worker may read the next request itself: whatever follows
// a reply, in pieces, with a body too large for it, or not a request at all, is answered as the
// event loop answers it.
TEST_F(HTTPWebBridgeTest, WhateverFollowsAKeptOpenReplyIsAnsweredAsAlways) {
  FBridge.SetKeepAlive(true);
  FBridge.SetMaxKeepAliveRequests(100);
  Start();
  const std::string port = std::to_string(FPort);
  const int fd = test::ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", "POST|/echo|||" + port + "||2|hi"));
  // In two pieces, the second a moment later.
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nCont");
  std::this_thread::sleep_for(1ms);
  test::SendAll(fd, "ent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", "POST|/echo|||" + port + "||3|abc"));
  // A body beyond what the worker reads itself.
  const std::string body(100 * 1024, 'b');
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
  EXPECT_EQ(test::ReadOneReply(fd),
            EchoReply("keep-alive",
                      "POST|/echo|||" + port + "||" + std::to_string(body.size()) + "|" + body));
  // Two at once, then a method the front end does not serve: closed without a reply.
  test::SendAll(fd, "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test::ReadOneReply(fd).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(test::ReadOneReply(fd).substr(0, 15), "HTTP/1.1 200 OK");
  test::SendAll(fd, "BREW / HTTP/1.1\r\n\r\n");
  const test::TRawReply last = test::ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_TRUE(last.Closed);
  EXPECT_EQ(last.Bytes, "");
}

TEST_F(HTTPWebBridgeTest, BindChoosesTheListeningAddress) {
  const struct {
    const char *bind;
    bool v4;
    bool v6;
  } cases[] = {
      {"127.0.0.1", true, false}, {"::1", false, true},       {"[::1]", false, true},
      {"::", true, true},         {"localhost", true, false}, // a name: its IPv4 address
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bind);
    FBridge.SetBind(c.bind);
    Start();
    for (const bool v6 : {false, true}) {
      const int fd = v6 ? test::ConnectLoopbackV6(FPort) : test::ConnectLoopback(FPort);
      EXPECT_EQ(fd >= 0, v6 ? c.v6 : c.v4) << (v6 ? "IPv6" : "IPv4");
      if (fd < 0)
        continue;
      test::SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(test::ReadUntilClosed(fd).Bytes, test::UnroutedReply);
      ::close(fd);
    }
    FBridge.SetActive(false);
  }
  for (const char *bad : {"1.2.3", "::g", "[::1", "local_host"}) {
    SCOPED_TRACE(bad);
    FBridge.SetBind(bad);
    EXPECT_EQ(test::MessageOf<Exception>([&] { FBridge.SetActive(true); }),
              "Invalid listening address: " + std::string(bad));
    EXPECT_FALSE(FBridge.Active());
  }
}

TEST(ParseHTTPRequestTest, AWholeRequestBecomesTheWebRequest) {
  // The last two arguments are the port to assume when Host names none, here overridden by 8080,
  // and the largest body accepted.
  const std::optional<TWebRequest> request =
      ParseHTTPRequest("post /soap/IMyInterface?a=1 HTTP/1.0\r\nHost: example.org:8080\r\n"
                       "SOAPAction: \"urn:x#Y\"\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\n<x/\r\n1\r\n>\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n",
                       5101, 100);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->Method(), "POST");
  EXPECT_EQ(request->ProtocolVersion(), "HTTP/1.0");
  EXPECT_EQ(request->URL(), "/soap/IMyInterface?a=1");
  EXPECT_EQ(request->HostPort(), 8080);
  // The name is matched without regard to case, and the quotes remain part of the value.
  EXPECT_EQ(request->HeaderValue("soapaction"), "\"urn:x#Y\"");
  EXPECT_EQ(request->Content(), "<x/>"); // chunks joined; the request after it ignored

  // Neither length nor chunks: the body is what follows the head.
  const std::optional<TWebRequest> untilClose =
      ParseHTTPRequest("POST / HTTP/1.1\r\n\r\n<y/>", 5101, 100);
  ASSERT_TRUE(untilClose.has_value());
  EXPECT_EQ(untilClose->Content(), "<y/>");
}

TEST(ParseHTTPRequestTest, LargeMultipartBodiesGoToAFileAsTheyArrive) {
  const struct {
    const char *contentType;
    std::size_t size;
    bool spooled;
  } cases[] = {
      {"multipart/related; boundary=B", SpoolBodyAfterBytes, true},
      {"multipart/related; boundary=B", SpoolBodyAfterBytes - 1, false},
      {"text/xml", 2 * SpoolBodyAfterBytes, false},
      {"Multipart/Related; boundary=B", 2 * SpoolBodyAfterBytes, false}, // not multipart to SOAP
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.contentType) + " " + std::to_string(c.size));
    std::string body(c.size, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<char>(i * 7 % 251);
    const std::string bytes = "POST /soap HTTP/1.1\r\nContent-Type: " + std::string(c.contentType) +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body;
    // Fed in pieces, as a connection brings them.
    TRequestReader reader(64 * 1024 * 1024);
    TRequestReader::TStatus status = TRequestReader::rsNeedMore;
    for (std::size_t at = 0; at < bytes.size() && status == TRequestReader::rsNeedMore;) {
      const std::string_view piece = std::string_view(bytes).substr(at, 70000);
      const std::size_t taken = reader.Feed(piece, status);
      ASSERT_GT(taken, 0u);
      at += taken;
    }
    ASSERT_EQ(status, TRequestReader::rsDone);
    EXPECT_EQ(reader.BodyBytes(), body.size());
    EXPECT_EQ(reader.BodyBytesInMemory(), c.spooled ? 0u : body.size());
    const TWebRequest request = reader.TakeRequest(5101);
    EXPECT_EQ(request.ContentLength(), static_cast<std::int64_t>(body.size()));
    ASSERT_EQ(request.BodyFile() != nullptr, c.spooled);
    if (c.spooled) {
      EXPECT_TRUE(request.Content().empty());
      EXPECT_EQ(request.BodyFile()->ReadAll(), body);
    } else {
      EXPECT_EQ(request.Content(), body);
    }
  }
}

// Past 64 KiB a body of known length is received into blocks of the reader's own, which never
// hold more than twice what came; the budget's count stays the bytes that came, and the next
// request's bytes after the body are left.
TEST(ParseHTTPRequestTest, ALongBodyIsReceivedIntoTheReadersOwnBlocks) {
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7 % 251);
  const std::string head =
      "POST /soap HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::string next = "GET / HTTP/1.1\r\n\r\n";
  const std::string bytes = head + body + next;
  TRequestReader reader(64 * 1024 * 1024);
  TRequestReader::TStatus status = TRequestReader::rsNeedMore;
  std::size_t at = reader.Feed(std::string_view(bytes).substr(0, head.size() + 1000), status);
  EXPECT_TRUE(reader.BodyRoom().empty()); // 1000 bytes held: fed as they come
  at += reader.Feed(std::string_view(bytes).substr(at, 70000), status);
  // Received directly in pieces smaller than the room, and fed once between (a connection's
  // pending bytes).
  for (int round = 0; status == TRequestReader::rsNeedMore; ++round) {
    const std::size_t held = reader.BodyBytesInMemory();
    ASSERT_EQ(held, at - head.size());
    if (round == 3) {
      at += reader.Feed(std::string_view(bytes).substr(at, 5000), status);
      continue;
    }
    const std::span<char> room = reader.BodyRoom();
    ASSERT_FALSE(room.empty());
    ASSERT_LE(room.size(), held);
    const std::size_t n =
        std::min({room.size(), std::size_t{40000}, head.size() + body.size() - at});
    std::copy_n(bytes.data() + at, n, room.data());
    at += n;
    status = reader.BodyReceived(n);
  }
  ASSERT_EQ(status, TRequestReader::rsDone);
  EXPECT_EQ(at, head.size() + body.size());
  EXPECT_EQ(reader.BodyBytesInMemory(), body.size());
  EXPECT_EQ(reader.Feed(next, status), 0u); // the next request is not this one's
  EXPECT_EQ(reader.TakeRequest(5101).Content(), body);

  // Chunked, spooled and short bodies are fed.
  for (const std::string &other :
       {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" + std::string(70000, 'c'),
        "POST / HTTP/1.1\r\nContent-Type: multipart/related; boundary=B\r\nContent-Length: " +
            std::to_string(SpoolBodyAfterBytes) + "\r\n\r\n" + std::string(70000, 'm'),
        "POST / HTTP/1.1\r\nContent-Length: 64000\r\n\r\n" + std::string(63000, 's')}) {
    TRequestReader fed(64 * 1024 * 1024);
    EXPECT_EQ(fed.Feed(other, status), other.size());
    EXPECT_EQ(status, TRequestReader::rsNeedMore);
    EXPECT_TRUE(fed.BodyRoom().empty()) << other.substr(0, 40);
  }
}

TEST(ParseHTTPRequestTest, AChunkedMultipartBodyGoesToAFileWhateverItsSize) {
  const std::optional<TWebRequest> request =
      ParseHTTPRequest("POST /soap HTTP/1.1\r\nContent-Type: multipart/related; boundary=B\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n3\r\n--B\r\n2\r\n\r\n\r\n0\r\n\r\n",
                       5101, 100);
  ASSERT_TRUE(request.has_value());
  ASSERT_NE(request->BodyFile(), nullptr);
  EXPECT_EQ(request->BodyFile()->ReadAll(), "--B\r\n");
  EXPECT_EQ(request->ContentLength(), 5);
}

TEST(ParseHTTPRequestTest, HeadsOfEverySizeArriveWhole) {
  // The parsed fields live in a per-thread block while it has room and on the heap beyond it;
  // heads small and large, one after another on one thread, each keep every field intact.
  for (const int fields : {1, 3, 40, static_cast<int>(MaxHeaderFields) - 1, 3}) {
    SCOPED_TRACE(fields);
    std::string head = "GET /f HTTP/1.1\r\nHost: h:81\r\n";
    for (int i = 0; i < fields; ++i)
      head += "X-F" + std::to_string(i) + ": " +
              std::string(100 + i, static_cast<char>('a' + i % 26)) + "\r\n";
    const std::optional<TWebRequest> request = ParseHTTPRequest(head + "\r\n", 5101, 100);
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->Headers().size(), static_cast<std::size_t>(fields) + 1);
    EXPECT_EQ(request->Host(), "h");
    EXPECT_EQ(request->HostPort(), 81);
    for (int i = 0; i < fields; ++i) {
      const THeaderField &field = request->Headers()[static_cast<std::size_t>(i) + 1];
      EXPECT_EQ(field.Name, "X-F" + std::to_string(i));
      EXPECT_EQ(field.Value, std::string(100 + i, static_cast<char>('a' + i % 26)));
    }
  }
}

TEST(ParseHTTPRequestTest, RefusesWhatTheFrontEndWouldNotServe) {
  const struct {
    const char *name;
    // Parsed with a body limit of 10, so the 11 digits are one byte too many, whether declared by
    // a length or ended by the end of input.
    std::string bytes;
  } cases[] = {
      {"body shorter than its length", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"},
      {"head not ended", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n01234567890"},
      {"body until close over the limit", "POST / HTTP/1.1\r\n\r\n01234567890"},
      {"method not served", "PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"head over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(65536, 'a') + "\r\n\r\n"},
      {"not HTTP", "hello\r\n\r\n"},
      {"nothing", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal is an empty optional, not an exception, and gives no reason. The case's name in
    // the trace is what tells failures apart.
    EXPECT_FALSE(ParseHTTPRequest(c.bytes, 5101, 10).has_value());
  }
}

namespace {

int ThreadsOfThisProcess() {
  int n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Reads `fd` until `want` bytes came (or it closed or went silent for 5 s).
std::string ReadBytes(int fd, std::size_t want) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0)
      break;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
    if (n <= 0)
      break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

} // namespace

TEST_F(HTTPWebBridgeTest, WaitingConnectionsHoldNoThread) {
  constexpr int Waiting = 300;
  constexpr int MaxWorkers = 4;
  FBridge.SetMaxWorkers(MaxWorkers);
  FBridge.SetIdleThreads(2);
  FBridge.SetKeepAlive(true);
  const int before = ThreadsOfThisProcess();
  Start();
  std::vector<int> fds;
  for (int i = 0; i < Waiting; ++i) {
    const int fd = test::ConnectLoopback(FPort);
    ASSERT_GE(fd, 0);
    // Half send part of a head, half a whole request and stay open between requests.
    if (i % 2 == 0) {
      test::SendAll(fd, "GET / HTTP/1.1\r\nX-Part: ");
    } else {
      test::SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
      ASSERT_FALSE(test::ReadOneReply(fd).empty());
    }
    fds.push_back(fd);
  }
  ASSERT_TRUE(test::WaitUntil([this] { return test::ServerHasReadAll(FPort); }, 20s,
                              "the waiting connections' bytes to be read"));
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), test::UnroutedReply);
  // The workers and the event loop's thread, whatever the number of connections; two more for a
  // sanitizer runtime's own background threads (ThreadSanitizer starts one with the first thread).
  EXPECT_LE(ThreadsOfThisProcess() - before, MaxWorkers + 3);
  // The ones waiting mid-head are still served when their head comes.
  test::SendAll(fds[0], "1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(test::ReadUntilClosed(fds[0]).Bytes.find("200 OK"), std::string::npos);
  for (int fd : fds)
    ::close(fd);
}

TEST_F(HTTPWebBridgeTest, SlowHeadsAndBodiesAreCutAndBriskOnesServed) {
  FBridge.SetReadTimeout(5);
  FBridge.SetHeaderTimeout(1);
  FBridge.SetMinDataRate(1000);
  FBridge.SetDataRateGrace(1);
  Start();
  const std::string port = std::to_string(FPort);
  const struct {
    const char *what;
    std::string head;
    std::string trickle; // sent every 100 ms, each well within ReadTimeout
    bool cut;
  } cases[] = {
      {"a head a line at a time", "GET /echo HTTP/1.1\r\n", "X-More: y\r\n", true},
      {"a body at 100 bytes a second", "POST /echo HTTP/1.1\r\nContent-Length: 3000\r\n\r\n",
       std::string(10, 'b'), true},
      {"a body at 5000 bytes a second", "POST /echo HTTP/1.1\r\nContent-Length: 12000\r\n\r\n",
       std::string(500, 'c'), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = test::ConnectLoopback(FPort);
    ASSERT_GE(fd, 0);
    test::SendAll(fd, c.head);
    bool answered = false;
    std::string got;
    for (int i = 0; i < 40 && !answered; ++i) {
      std::this_thread::sleep_for(100ms);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        got = test::ReadUntilClosed(fd).Bytes;
        answered = true;
      } else {
        ::send(fd, c.trickle.data(), c.trickle.size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
    EXPECT_TRUE(answered);
    if (c.cut)
      EXPECT_EQ(got, "");
    else
      EXPECT_NE(got.find("||12000|ccc"), std::string::npos);
  }
}

TEST_F(HTTPWebBridgeTest, ANewcomerTakesTheSlotOfTheOneWaitingLongest) {
  TLogLines log;
  FBridge.SetLog(log.Sink());
  FBridge.SetMaxConnections(3);
  FBridge.SetKeepAlive(true);
  FBridge.SetKeepAliveTimeout(30);
  Start();
  const auto readAll = [this] { return test::ServerHasReadAll(FPort); };
  const auto waiting = [&] {
    const int fd = test::ConnectLoopback(FPort);
    test::SendAll(fd, "GET / HTTP/1.1\r\nConnection: close\r\n");
    EXPECT_TRUE(test::WaitUntil(readAll, 20s, "a waiting head to be read"));
    return fd;
  };
  const auto isOpen = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  };
  const int oldest = waiting();
  const int busy = test::ConnectLoopback(FPort);
  test::SendAll(busy, "GET /slow HTTP/1.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(FGate.WaitForWaiters(1));
  const int idle = test::ConnectLoopback(FPort);
  test::SendAll(idle, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(test::ReadOneReply(idle).empty());
  std::this_thread::sleep_for(300ms); // its worker gives it back to the event loop

  // Full: an idle connection goes first, though it is younger than the waiting one.
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), test::UnroutedReply);
  EXPECT_TRUE(test::ReadUntilClosed(idle, 2000).Closed);
  EXPECT_TRUE(isOpen(oldest));
  // Full again: the connection whose request has waited longest goes, not a younger one.
  const int younger = waiting();
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"), test::UnroutedReply);
  EXPECT_TRUE(test::ReadUntilClosed(oldest, 2000).Closed);
  test::SendAll(younger, "\r\n");
  EXPECT_EQ(test::ReadUntilClosed(younger).Bytes, test::UnroutedReply);
  ASSERT_FALSE(log.Get().empty());
  EXPECT_NE(log.Get()[0].find("dropped for a new one: 3 connections are open (MaxConnections)"),
            std::string::npos);
  FGate.Release();
  EXPECT_NE(test::ReadUntilClosed(busy).Bytes.find("slow done"), std::string::npos);
  for (int fd : {oldest, busy, idle, younger})
    ::close(fd);
}

TEST_F(HTTPWebBridgeTest, CallsBeyondMaxWorkersWaitForAWorker) {
  FBridge.SetMaxWorkers(1);
  FBridge.SetIdleThreads(1);
  Start();
  const int slow = test::ConnectLoopback(FPort);
  test::SendAll(slow, "GET /slow HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(FGate.WaitForWaiters(1));
  const int next = test::ConnectLoopback(FPort);
  test::SendAll(next, "GET / HTTP/1.1\r\n\r\n");
  pollfd p{next, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0); // queued, not refused
  FGate.Release();
  EXPECT_EQ(test::ReadUntilClosed(next).Bytes, test::UnroutedReply);
  EXPECT_NE(test::ReadUntilClosed(slow).Bytes.find("slow done"), std::string::npos);
  ::close(slow);
  ::close(next);
}

// Workers stop taking connections and posted calls wait while as many calls compute as the
// cores allow, but calls that wait on something (here: the gate) must not hold the others off.
// On one core, more waiting calls than that are all served, and a quick call is answered while
// they wait: requests that come whole (taken by the accepting workers) and requests in two
// pieces (read by the loop and posted).
TEST_F(HTTPWebBridgeTest, CallsThatWaitDoNotStopOthersOnOneCore) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(::sched_getcpu(), &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0); // the front end's threads inherit it
  Start();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  constexpr int Waiting = 6;
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "in two pieces" : "whole");
    FGate.Reset();
    std::vector<int> fds;
    for (int i = 0; i < Waiting; ++i) {
      const int fd = test::ConnectLoopback(FPort);
      ASSERT_GE(fd, 0);
      test::SendAll(fd, split ? "GET /slow HTTP/1.1\r\n" : "GET /slow HTTP/1.1\r\n\r\n");
      fds.push_back(fd);
    }
    if (split) {
      std::this_thread::sleep_for(100ms);
      for (int fd : fds)
        test::SendAll(fd, "\r\n");
    }
    ASSERT_TRUE(FGate.WaitForWaiters(Waiting));
    EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), test::UnroutedReply);
    FGate.Release();
    for (int fd : fds) {
      EXPECT_NE(test::ReadUntilClosed(fd).Bytes.find("slow done"), std::string::npos);
      ::close(fd);
    }
  }
}

// Idle workers accept connections themselves. With one worker, that worker waits for
// connections, yet a request the loop reads whole (one in pieces, or a kept-open connection's
// next request after the worker stopped waiting for it) still reaches it.
TEST_F(HTTPWebBridgeTest, TheOnlyWorkerAcceptsAndStillServesWhatTheLoopReads) {
  FBridge.SetMaxWorkers(1);
  FBridge.SetIdleThreads(1);
  FBridge.SetKeepAlive(true);
  Start();
  const std::string echoed = "POST|/echo|||" + std::to_string(FPort) + "||2|hi";
  const int fd = test::ConnectLoopback(FPort);
  ASSERT_GE(fd, 0);
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", echoed));
  std::this_thread::sleep_for(100ms); // past the worker's wait for the next request
  test::SendAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(test::ReadOneReply(fd), EchoReply("keep-alive", echoed));
  ::close(fd);

  const int split = test::ConnectLoopback(FPort);
  ASSERT_GE(split, 0);
  test::SendAll(split, "POST /echo HTTP/1.1\r\nConnection: close\r\n");
  std::this_thread::sleep_for(100ms);
  test::SendAll(split, "Content-Length: 2\r\n\r\nhi");
  p = {split, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(test::ReadUntilClosed(split).Bytes, EchoReply("close", echoed));
  ::close(split);
}

TEST_F(HTTPWebBridgeTest, RepliesAreBoundedAndAClientThatDoesNotReadIsCut) {
  TLogLines log;
  FBridge.SetLog(log.Sink());
  FBridge.SetMaxReplyMemory(BigReplyBytes + BigReplyBytes / 2);
  FBridge.SetMinDataRate(100000);
  FBridge.SetDataRateGrace(1);
  Start();
  // A client that asks for a big reply and never reads it holds its share of the budget...
  const int stalled = test::ConnectLoopback(FPort);
  ASSERT_GE(stalled, 0);
  const int small = 4096;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  test::SendAll(stalled, "GET /big HTTP/1.1\r\n\r\n");
  const std::string head = "HTTP/1.1 200 OK\r\n";
  ASSERT_EQ(ReadBytes(stalled, head.size()), head);
  // ...so a second big reply does not fit: the fixed fault instead.
  const std::string busy = Exchange("GET /big HTTP/1.1\r\n\r\n");
  EXPECT_EQ(busy.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
  EXPECT_NE(busy.find("Server busy: replies exceed the memory budget"), std::string::npos);
  // It is cut once a window passes with too little read, and its share comes back.
  std::this_thread::sleep_for(3s);
  const test::TRawReply rest = test::ReadUntilClosed(stalled);
  ::close(stalled);
  EXPECT_TRUE(rest.Closed);
  EXPECT_LT(rest.Bytes.size(), BigReplyBytes);
  const test::TRawReply whole = test::Exchange(FPort, "GET /big HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test::SplitReply(whole).Body.size(), BigReplyBytes);
  ASSERT_FALSE(log.Get().empty());
  EXPECT_EQ(log.Get()[0], "Reply refused: replies being sent would exceed MaxReplyMemory (" +
                              std::to_string(BigReplyBytes + BigReplyBytes / 2) + " bytes)");
}

namespace {

struct TReadOutcome {
  TRequestReader::TStatus Status = TRequestReader::rsNeedMore;
  std::size_t Taken = 0;
  bool KeepAlive = false;
  std::optional<TWebRequest> Request;
};

// Feeds `bytes` in pieces as a connection hands them over (what the reader leaves is fed again
// with what follows), then the end when it still wants more.
TReadOutcome ReadInPieces(std::string_view bytes, std::size_t piece) {
  TReadOutcome out;
  TRequestReader reader(100);
  std::string pending;
  for (std::size_t at = 0; at < bytes.size() && out.Status == TRequestReader::rsNeedMore;
       at += piece) {
    pending += bytes.substr(at, piece);
    const std::size_t taken = reader.Feed(pending, out.Status);
    pending.erase(0, taken);
    out.Taken += taken;
  }
  if (out.Status == TRequestReader::rsNeedMore)
    out.Status = reader.FeedEnd();
  if (out.Status == TRequestReader::rsDone) {
    out.KeepAlive = reader.KeepAlive();
    out.Request = reader.TakeRequest(5101);
  }
  return out;
}

// Header lines of distinct names, `count` of them.
std::string ManyFields(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i)
    lines += "F" + std::to_string(i) + ": v\r\n";
  return lines;
}

} // namespace

TEST(HTTPRequestReaderTest, PiecesOfAnySizeGiveTheSameRequest) {
  // Read whole, a plain request takes the short way; in small pieces it goes through the general
  // parser. Both must give the same request, keep-alive and count of bytes, and refuse alike.
  const std::string requests[] = {
      "POST /a?b HTTP/1.1\r\nHost: h:1\r\nContent-Length: 5\r\n\r\nhello",
      "POST /s%41 HTTP/1.1\r\nconnection: Close\r\ncontent-LENGTH: 0003\r\nX-Pad: \t a  b \t\r\n"
      "Empty:\r\nSOAPAction: \"urn:x#Y\"\r\n\r\nxyzGET / HTTP/1.1\r\n\r\n",
      "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
      "GET /x HTTP/1.0\r\nHost: h\r\n\r\n",
      "HEAD / HTTP/1.1\r\nConnection: upgrade\r\n\r\n",
      "GET /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
      // The general parser's only: a repeated name, a Connection list, folding, chunks,
      // bytes past ASCII, a body that ends with the connection, Expect.
      "GET /x HTTP/1.1\r\nConnection: TE, close\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
      "GET /x HTTP/1.0\r\nX-Folded: a\r\n b\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nTrailer: t\r\n\r\n",
      "GET /caf\xc3\xa9 HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n",
      "POST / HTTP/1.1\r\n\r\nuntil the end",
      "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nz",
      "GET / HTTP/1.2\r\n\r\n",
      "GET /s HTTP/1.1\r\nX-A: 1\r\nX-B: 2\r\nx-a: 3\r\n\r\n",
      "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nq\r\n0\r\n\r\n",
      // Refused either way.
      "GET /a\x7f HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\nY: b\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\x01\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",
      "PUT / HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'),
      "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n1",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",
      // Framing and field syntax an attacker varies to make two readers disagree on where a
      // request ends: each row must read (or be refused) alike either way.
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
      "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: \t 3 \r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: 0000000000000000000003\r\n\r\nabcGET / HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 18446744073709551619\r\n\r\nabc",
      "POST / HTTP/1.1\r\nX: a\r\n\tb\r\nContent-Length: 1\r\n\r\na",
      "POST / HTTP/1.1\nContent-Length: 1\n\na",
      "POST / HTTP/1.1\r\nX: a\rb\r\nContent-Length: 1\r\n\r\na",
      std::string("POST / HTTP/1.1\r\nX\0: a\r\nContent-Length: 1\r\n\r\na", 46),
      std::string("POST / HTTP/1.1\r\nX: a\0b\r\nContent-Length: 1\r\n\r\na", 47),
      "POST / HTTP/1.1\r\nContent-Length : 1\r\n\r\na",
      "POST / HTTP/1.1\r\n: a\r\nContent-Length: 1\r\n\r\na",
      "POST /  HTTP/1.1\r\nContent-Length: 1\r\n\r\na",
      "POST http://evil.example/soap?x HTTP/1.1\r\nContent-Length: 1\r\n\r\na",
      "POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\naGET / HTTP/1.0\r\n\r\n",
      "POST / HTTP/1.1\r\nConnection: keep-alive, close\r\nContent-Length: 1\r\n\r\na",
      "POST / HTTP/1.1\r\ncOnTeNt-LeNgTh: 1\r\nCONNECTION: CLOSE\r\n\r\naPOST / HTTP/1.1\r\n\r\n",
      // Heads around the short way's size bound, and one past the parser's.
      "GET / HTTP/1.1\r\nX: " + std::string(8168, 'a') + "\r\n\r\nGET",
      "GET / HTTP/1.1\r\nX: " + std::string(8169, 'a') + "\r\n\r\nGET",
      "GET / HTTP/1.1\r\nX: " + std::string(8170, 'a') + "\r\n\r\nGET",
      "GET / HTTP/1.1\r\nX: " + std::string(MaxHeaderBytes, 'a') + "\r\n\r\n",
      // As many fields as a head may have, and one more.
      "GET / HTTP/1.1\r\n" + ManyFields(MaxHeaderFields) + "\r\nGET",
      "GET / HTTP/1.1\r\n" + ManyFields(MaxHeaderFields + 1) + "\r\nGET",
      "POST / HTTP/1.1\r\n" + ManyFields(MaxHeaderFields - 1) + "Content-Length: 1\r\n\r\na",
      "POST / HTTP/1.1\r\n" + ManyFields(MaxHeaderFields) + "Content-Length: 1\r\n\r\na",
  };
  for (const std::string &bytes : requests) {
    const TReadOutcome whole = ReadInPieces(bytes, bytes.size());
    for (std::size_t piece = 1; piece <= 7; ++piece) {
      SCOPED_TRACE(bytes.substr(0, 60) + " in pieces of " + std::to_string(piece));
      const TReadOutcome pieces = ReadInPieces(bytes, piece);
      ASSERT_EQ(pieces.Status, whole.Status);
      if (whole.Status != TRequestReader::rsDone)
        continue;
      EXPECT_EQ(pieces.Taken, whole.Taken);
      EXPECT_EQ(pieces.KeepAlive, whole.KeepAlive);
      const TWebRequest &a = *pieces.Request, &b = *whole.Request;
      EXPECT_EQ(a.Method(), b.Method());
      EXPECT_EQ(a.URL(), b.URL());
      EXPECT_EQ(a.PathInfo(), b.PathInfo());
      EXPECT_EQ(a.ProtocolVersion(), b.ProtocolVersion());
      EXPECT_EQ(a.Content(), b.Content());
      ASSERT_EQ(a.Headers().size(), b.Headers().size());
      for (std::size_t i = 0; i < a.Headers().size(); ++i) {
        EXPECT_EQ(a.Headers()[i].Name, b.Headers()[i].Name);
        EXPECT_EQ(a.Headers()[i].Value, b.Headers()[i].Value);
      }
    }
  }
  // What the short way reads, seen from outside.
  const TReadOutcome plain = ReadInPieces(requests[1], requests[1].size());
  ASSERT_EQ(plain.Status, TRequestReader::rsDone);
  EXPECT_EQ(plain.Taken, requests[1].find("GET"));
  EXPECT_FALSE(plain.KeepAlive);
  EXPECT_EQ(plain.Request->Content(), "xyz");
  EXPECT_EQ(plain.Request->PathInfo(), "/sA");
  EXPECT_EQ(plain.Request->HeaderValue("x-pad"), "a  b");
  EXPECT_EQ(plain.Request->HeaderValue("SOAPAction"), "\"urn:x#Y\"");
  EXPECT_TRUE(ReadInPieces(requests[2], requests[2].size()).KeepAlive);
  // A head of more fields than the limit is refused, read whole or in pieces.
  const std::size_t last = std::size(requests) - 1;
  for (const std::size_t i : {last - 3, last - 2, last - 1, last}) {
    const bool withinLimit = i == last - 3 || i == last - 1;
    EXPECT_EQ(ReadInPieces(requests[i], requests[i].size()).Status,
              withinLimit ? TRequestReader::rsDone : TRequestReader::rsFailed);
    EXPECT_EQ(ReadInPieces(requests[i], 3).Status,
              withinLimit ? TRequestReader::rsDone : TRequestReader::rsFailed);
  }
  EXPECT_FALSE(ReadInPieces(requests[3], requests[3].size()).KeepAlive);
}
