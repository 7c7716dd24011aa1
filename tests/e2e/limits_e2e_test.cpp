// End-to-end runs of skiff1 under hostile and demanding clients: trickling and withheld bodies,
// a stop during long calls, hang-ups, the listening address and keep-alive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sys/socket.h>
#include <thread>

#include "e2e/server_fixture.h"

using namespace skiff::test;
using namespace std::chrono_literals;

namespace {

std::string Envelope(const std::string &inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string SoapPost(const std::string &method, const std::string &envelope) {
  return "POST /soap/IMyInterface HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
         "SOAPAction: \"urn:uIntf-IMyInterface#" +
         method + "\"\r\nContent-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" +
         envelope;
}

const std::string GetValueRequest =
    SoapPost("GetValue", Envelope("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>"));

// Resident memory of a process in bytes, from /proc.
std::int64_t ResidentBytes(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmRSS:");
  if (at == std::string::npos)
    return -1;
  return std::stoll(status.substr(at + 6)) * 1024;
}

} // namespace

TEST(LimitsE2ETest, TrickleAttackHarmsNoOtherClient) {
  // Trickling clients fill every connection slot: a normal client takes the place of the one
  // that waited longest, and the tricklers are cut for their rate, never served.
  constexpr int Slots = 8;
  TServerProcess server("MaxConnections=" + std::to_string(Slots) +
                        "\nRequestTimeout=4\nDataRateGrace=2\n");
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<int> tricklers;
  for (int i = 0; i < Slots; ++i) {
    const int fd = ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n");
    tricklers.push_back(fd);
  }
  // Every slot taken: the server has read each trickler's head.
  ASSERT_TRUE(WaitUntil([&] { return ServerHasReadAll(server.Port()); }, 30s,
                        "the tricklers' heads to be read"));
  for (int fd : tricklers)
    ::send(fd, "x", 1, MSG_NOSIGNAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n", 5000).Bytes, UnroutedReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (int fd : tricklers) {
    ::send(fd, "x", 1, MSG_NOSIGNAL);
    const TRawReply cut = ReadUntilClosed(fd, 10000);
    EXPECT_TRUE(cut.Closed);
    EXPECT_EQ(cut.Bytes, "");
    ::close(fd);
  }
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.EventLog();
  EXPECT_NE(log.find("dropped for a new one: 8 connections are open (MaxConnections)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("body slower than MinDataRate"), std::string::npos) << log;
}

TEST(LimitsE2ETest, SlowBodyAttackHarmsNoOtherClient) {
  // Ten clients each withhold the last byte of a 16 MiB body; the budget holds four of them.
  constexpr std::int64_t MiB = 1024 * 1024;
  constexpr std::int64_t Budget = 64 * MiB;
  constexpr std::int64_t BodyBytes = 16 * MiB;
  TServerProcess server("MaxBodyMemory=" + std::to_string(Budget) + "\n");
#if defined(__SANITIZE_ADDRESS__)
  // The refused bodies are freed as they are refused; AddressSanitizer's quarantine would keep
  // them resident and hide what the server holds.
  const char *asan = std::getenv("ASAN_OPTIONS");
  server.SetEnv("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                    ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
  ASSERT_TRUE(server.Start()) << server.Stderr();
  ASSERT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n").Bytes, UnroutedReply);
  const std::int64_t before = ResidentBytes(server.Pid());
  ASSERT_GT(before, 0);

  const std::string head =
      "POST /soap/IMyInterface HTTP/1.1\r\nContent-Length: " + std::to_string(BodyBytes) +
      "\r\n\r\n";
  const std::string body(static_cast<std::size_t>(BodyBytes - 1), 'a');
  std::vector<int> attackers;
  int refused = 0;
  for (int i = 0; i < 10; ++i) {
    const int fd = ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, head);
    // Bodies count as they come: the body that would pass the budget is refused as it does.
    const bool sent = SendAll(fd, body);
    ASSERT_TRUE(
        WaitUntil([&] { return ServerHasReadAll(server.Port()); }, 60s, "the body to be read"));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 300) > 0) {
      EXPECT_EQ(ReadUntilClosed(fd, 5000).Bytes.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0),
                0u);
      ++refused;
      ::close(fd);
      continue;
    }
    EXPECT_TRUE(sent);
    attackers.push_back(fd);
  }
  EXPECT_EQ(refused, 6);
  // The held bodies are in the server's memory once it has read them.
  EXPECT_TRUE(WaitUntil([&] { return ServerHasReadAll(server.Port()); }, 60s,
                        "the held bodies to be read"));
#if !defined(__SANITIZE_THREAD__)
  const std::int64_t during = ResidentBytes(server.Pid());
  // Without the budget the ten bodies alone would add 160 MiB. (ThreadSanitizer's shadow memory
  // multiplies every byte the server touches, so there the figure says nothing.)
  EXPECT_LT(during - before, Budget + 40 * MiB) << "RSS before " << before << ", during " << during;
#endif
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n").Bytes, UnroutedReply);
  for (int fd : attackers)
    ::close(fd);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServiceE2ETest, StopDuringLongCallsEndsTheProcessInTime) {
  // Calls that sleep in their method: a stop cannot cut them short as it cuts a blocked send, so
  // it gives up on them after TerminateWaitTime, whatever the machine's speed.
  TServerProcess server("TerminateWaitTime=200\n", true, SKIFF_HEADER_SERVICE);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string pause =
      Envelope("<NS1:Pause xmlns:NS1=\"urn:uHeaders-IPause\"><Milliseconds>60000</Milliseconds>"
               "</NS1:Pause>");
  const std::string request = "POST /soap/IPause HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                              "text/xml\r\nSOAPAction: \"urn:uHeaders-IPause#Pause\"\r\n"
                              "Content-Length: " +
                              std::to_string(pause.size()) + "\r\n\r\n" + pause;
  std::vector<int> callers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, request);
    callers.push_back(fd);
  }
  ASSERT_TRUE(
      WaitUntil([&] { return ServerHasReadAll(server.Port()); }, 30s, "the calls to be read"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Stop(), 0);
  // TerminateWaitTime, the signal poll and the exit itself, far less than the calls' minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  for (int fd : callers)
    ::close(fd);
  EXPECT_EQ(server.EventLog(),
            "svrHeaderService: Service failed on stop: Terminate Thread Timeout\n"
            "svrHeaderService: Stop: connections still busy after TerminateWaitTime are abandoned; "
            "the process ends\n");
}

TEST(ServiceE2ETest, HangUpIsLoggedAndIgnored) {
  TServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  ::kill(server.Pid(), SIGHUP);
  EXPECT_TRUE(
      WaitUntil([&] { return server.EventLog().find("SIGHUP ignored") != std::string::npos; }, 20s,
                "the hang-up in the event log"));
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n").Bytes, UnroutedReply);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.EventLog(), "svrSkiff1: SIGHUP ignored: settings are read only at start; "
                               "restart the service to apply changes\n");
}

TEST(ServiceE2ETest, BindOnTheIpv6Loopback) {
  TServerProcess server("Bind=::1\n");
  server.Launch();
  int fd = -1;
  ASSERT_TRUE(WaitUntil([&] { return (fd = ConnectLoopbackV6(server.Port())) >= 0; }, 15s,
                        "[::1] to accept"))
      << server.Stderr();
  SendAll(fd, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadUntilClosed(fd).Bytes, UnroutedReply);
  ::close(fd);
  EXPECT_LT(ConnectLoopback(server.Port()), 0); // not on IPv4
  EXPECT_EQ(server.Stop(), 0);
}

namespace {
// What a command writes to its standard output and error.
std::string OutputOf(const std::string &command) {
  std::string output;
  if (FILE *pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
      output += buf;
    ::pclose(pipe);
  }
  return output;
}
} // namespace

TEST(ServiceE2ETest, KeepAliveServesAZeepSessionOnOneConnection) {
  // zeep over one requests session: the WSDL and every call share a connection when keep-alive
  // is on, and each takes its own when it is off.
  const std::string script =
      "import sys, urllib3, requests, zeep\n"
      "from zeep.transports import Transport\n"
      "opened = [0]\n"
      "new_conn = urllib3.connection.HTTPConnection._new_conn\n"
      "def counting(self):\n"
      "    opened[0] += 1\n"
      "    return new_conn(self)\n"
      "urllib3.connection.HTTPConnection._new_conn = counting\n"
      "client = zeep.Client('http://127.0.0.1:%s/wsdl/IMyInterface' % sys.argv[1],\n"
      "                     transport=Transport(session=requests.Session(), timeout=20,\n"
      "                                     operation_timeout=20))\n"
      "for i in range(10):\n"
      "    client.service.SetValue('value %d' % i)\n"
      "    assert client.service.GetValue() == 'value %d' % i\n"
      "print('calls=20 connections=%d' % opened[0])\n";
  for (const bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive);
    TServerProcess server(keepAlive ? "KeepAlive=1\n" : "");
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::filesystem::path path = server.Dir() / "client.py";
    std::ofstream(path) << script;
    EXPECT_EQ(OutputOf("/usr/bin/python3 " + path.string() + " " + std::to_string(server.Port())),
              keepAlive ? "calls=20 connections=1\n" : "calls=20 connections=21\n");
    EXPECT_EQ(server.Stop(), 0);
  }
}

TEST(ServiceE2ETest, KeepAliveServesAGsoapClientOnOneConnection) {
#ifndef SKIFF_GSOAP_CLIENT
  GTEST_SKIP() << "gSOAP's stub generator and library (gsoap, libgsoap-dev) are not installed";
#else
  // gSOAP asks for keep-alive on every call and reconnects whenever a reply closes.
  for (const bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive);
    TServerProcess server(keepAlive ? "KeepAlive=1\n" : "");
    ASSERT_TRUE(server.Start()) << server.Stderr();
    EXPECT_EQ(
        OutputOf(std::string(SKIFF_GSOAP_CLIENT) + " " + std::to_string(server.Port()) + " 10"),
        keepAlive ? "calls=20 connections=1\n" : "calls=20 connections=20\n");
    EXPECT_EQ(server.Stop(), 0);
  }
#endif
}

TEST(LimitsE2ETest, MaxDecodedBytesBoundsWhatOneRequestDecodes) {
  // [Main] MaxDecodedBytes reaches the converter: a text of 40 KB decodes to 80 KB, past it.
  TServerProcess server("MaxDecodedBytes=65536\n");
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const auto setValue = [&](std::size_t length) {
    return Exchange(server.Port(),
                    SoapPost("SetValue",
                             Envelope("<NS1:SetValue xmlns:NS1=\"urn:uIntf-"
                                      "IMyInterface\"><aValue xsi:type=\"xsd:string\">" +
                                      std::string(length, 'v') + "</aValue></NS1:SetValue>")))
        .Bytes;
  };
  const std::string refused = setValue(40000);
  EXPECT_NE(refused.find("<faultstring>Request values exceed the decoding budget</faultstring>"),
            std::string::npos)
      << refused;
  const std::string served = setValue(10000);
  EXPECT_EQ(served.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served;
  EXPECT_NE(served.find("SetValueResponse"), std::string::npos) << served;
  EXPECT_EQ(server.Stop(), 0);
}
