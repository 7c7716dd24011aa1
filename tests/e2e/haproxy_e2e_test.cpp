// The load-balancing recipe of deploy/haproxy: two skiff1 instances prepared by its script,
// behind HAProxy run with its configuration, all on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "e2e/server_fixture.h"
#include "support/loopback_client.h"

namespace skiff::test {
namespace {

const std::string Recipe = SKIFF_DEPLOY_DIR "/haproxy";
// `openssl passwd -6 -salt skiffsalt 's3cret pass'`
const std::string AdminHash = "$6$skiffsalt$s7siwaroszUt4iYlHwE6samWql98u2GkVkT4ksWHX8exfwndUG4e7r"
                              "yK/NEkbwjZbNPDSp2NQwQceE0SQURUd0";

std::string Call(int port, const std::string &method, const std::string &inner) {
  const std::string body =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body><NS1:" +
      method + " xmlns:NS1=\"urn:uIntf-IMyInterface\">" + inner + "</NS1:" + method +
      "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return Exchange(port, "POST /soap/IMyInterface HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: text/xml\r\nSOAPAction: \"urn:uIntf-IMyInterface#" +
                            method + "\"\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body)
      .Bytes;
}

std::string SetValue(int port, const std::string &value) {
  return Call(port, "SetValue", "<aValue xsi:type=\"xsd:string\">" + value + "</aValue>");
}

// The text of the return element of a GetValue reply.
std::string GetValue(int port) {
  const std::string reply = Call(port, "GetValue", "");
  const std::size_t open = reply.find("<return");
  if (open == std::string::npos)
    return "(no return element in: " + reply + ")";
  const std::size_t start = reply.find('>', open) + 1;
  return reply.substr(start, reply.find("</return>", start) - start);
}

int RunShell(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// HAProxy in the foreground as a child of the test, stopped (and waited for) on destruction.
class THAProxy {
public:
  THAProxy(const std::filesystem::path &dir, const std::vector<std::string> &env) {
    const std::string config = Recipe + "/haproxy.cfg";
    std::vector<std::string> argStore = {"haproxy", "-db", "-f", config};
    std::vector<char *> argv;
    for (std::string &a : argStore)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    for (char **e = environ; *e != nullptr; ++e)
      envStore.emplace_back(*e); // the first of two entries of a name wins
    std::vector<char *> envp;
    for (std::string &e : envStore)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    FLog = dir / "haproxy.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawnp(&FPid, "haproxy", &actions, nullptr, argv.data(), envp.data()) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~THAProxy() {
    if (FPid <= 0)
      return;
    ::kill(FPid, SIGTERM);
    if (!WaitUntil([this] { return ::waitpid(FPid, nullptr, WNOHANG) != 0; },
                   std::chrono::seconds(10), "haproxy to exit")) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  THAProxy(const THAProxy &) = delete;
  THAProxy &operator=(const THAProxy &) = delete;

  bool Running() const { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }
  std::string Log() const { return ReadFile(FLog); }

private:
  pid_t FPid = -1;
  std::filesystem::path FLog;
};

TEST(HAProxyE2ETest, TwoInstancesServeThroughTheBalancer) {
  TServerProcess first, second;
  const int balancerPort = FreeLoopbackPort();
  const std::string balancer = "http://127.0.0.1:" + std::to_string(balancerPort);
  for (TServerProcess *instance : {&first, &second}) {
    ASSERT_EQ(RunShell("SKIFF_ADMIN_USER=admin SKIFF_ADMIN_HASH='" + AdminHash + "' '" + Recipe +
                       "/skiff-instance.sh' '" + instance->Dir().string() + "' " +
                       std::to_string(instance->Port()) + " " + balancer + " </dev/null"),
              0);
    ASSERT_TRUE(instance->Start()) << instance->Stderr();
  }

  THAProxy haproxy(first.Dir(), {"SKIFF_BALANCER=127.0.0.1:" + std::to_string(balancerPort),
                                 "SKIFF_INSTANCE1=127.0.0.1:" + std::to_string(first.Port()),
                                 "SKIFF_INSTANCE2=127.0.0.1:" + std::to_string(second.Port())});
  ASSERT_TRUE(WaitUntilAccepting(balancerPort, 10000)) << haproxy.Log();

  // Round robin hands one call to each instance, and each keeps the value it was given.
  EXPECT_NE(SetValue(balancerPort, "first").find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(SetValue(balancerPort, "second").find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_EQ((std::set<std::string>{GetValue(first.Port()), GetValue(second.Port())}),
            (std::set<std::string>{"first", "second"}));

  // Whichever instance answers, its WSDL sends clients back through the balancer.
  for (int i = 0; i < 2; ++i) {
    const std::string wsdl = Exchange(balancerPort, "GET /wsdl/IMyInterface HTTP/1.1\r\n"
                                                    "Host: 127.0.0.1\r\nConnection: close\r\n\r\n")
                                 .Bytes;
    EXPECT_NE(wsdl.find("location=\"" + balancer + "/soap/IMyInterface\""), std::string::npos)
        << wsdl;
  }

  // Through the balancer every client is a loopback client: an anonymous Add is refused and
  // both stores stay as they were; the credentials the script wrote are taken.
  const auto store = [](TServerProcess &instance) {
    return ReadFile(instance.Dir() / "skiff1_WSDLADMIN.INI");
  };
  const std::string firstStore = store(first), secondStore = store(second);
  const std::string add = "GET /wsdl/admin/IMyInterface?PortName=Evil&address="
                          "http%3A%2F%2Fevil.example%2Fsoap&COMMAND_ADD=Add HTTP/1.1\r\n"
                          "Host: 127.0.0.1\r\nConnection: close\r\n";
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(SplitReply(Exchange(balancerPort, add + "\r\n")).Status, 401);
  EXPECT_EQ(store(first), firstStore);
  EXPECT_EQ(store(second), secondStore);
  EXPECT_EQ(SplitReply(Exchange(balancerPort,
                                add + "Authorization: Basic YWRtaW46czNjcmV0IHBhc3M=\r\n\r\n"))
                .Status,
            200);
  EXPECT_NE(store(first) + store(second), firstStore + secondStore);
  // The health checks wrote nothing either (they send a Host).
  EXPECT_EQ((store(first) + store(second)).find("http://:"), std::string::npos);
  EXPECT_TRUE(haproxy.Running()) << haproxy.Log();
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
}

// What a command writes to its standard output.
std::string OutputOf(const std::string &command) {
  std::string output;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
      output += buf;
    ::pclose(pipe);
  }
  return output;
}

// A WhoAmI call with a PasswordText token, sent by curl over HTTPS (the certificate checked);
// answers the reply body and, on its last line, the status.
std::string SecureWhoAmI(const std::filesystem::path &dir, const std::string &url,
                         const std::string &password) {
  const std::string body =
      "<?xml version=\"1.0\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
      "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><soap:Header><wsse:Security "
      "soap:mustUnderstand=\"1\"><wsse:UsernameToken><wsse:Username>alice</wsse:Username>"
      "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
      "oasis-200401-wss-username-token-profile-1.0#PasswordText\">" +
      password +
      "</wsse:Password></wsse:UsernameToken></wsse:Security></soap:Header><soap:Body>"
      "<NS1:WhoAmI xmlns:NS1=\"urn:uPeople-ISecure\"/></soap:Body></soap:Envelope>";
  WriteFile(dir / "call.xml", body);
  return OutputOf("curl -s --cacert '" + (dir / "cert.pem").string() +
                  "' -H 'Content-Type: text/xml' -H 'SOAPAction: \"urn:uPeople-ISecure#WhoAmI\"' "
                  "--data-binary '@" +
                  (dir / "call.xml").string() + "' -w '\\n%{http_code}' '" + url + "'");
}

TEST(HAProxyE2ETest, PasswordsTravelOverTLSThroughTheBalancer) {
  TServerProcess first("", true, SKIFF_PEOPLE_EXAMPLE), second("", true, SKIFF_PEOPLE_EXAMPLE);
  const std::filesystem::path &dir = first.Dir();
  // A certificate for the balancer's loopback address, made for this run.
  ASSERT_EQ(RunShell("cd '" + dir.string() +
                     "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                     "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem "
                     "2>/dev/null && cat cert.pem key.pem > balancer.pem"),
            0);
  const int plainPort = FreeLoopbackPort();
  const int tlsPort = FreeLoopbackPort();
  const std::string balancer = "https://127.0.0.1:" + std::to_string(tlsPort);
  for (TServerProcess *instance : {&first, &second}) {
    // The published address is the balancer's HTTPS one, as skiff-instance.sh writes it.
    WriteFile(instance->Dir() / "people_WSDLADMIN.INI",
              "[ISecure]\nISecurePort=" + balancer + "/soap/ISecure\n");
    ASSERT_TRUE(instance->Start()) << instance->Stderr();
  }
  THAProxy haproxy(dir, {"SKIFF_BALANCER=127.0.0.1:" + std::to_string(plainPort),
                         "SKIFF_BALANCER_TLS=127.0.0.1:" + std::to_string(tlsPort),
                         "SKIFF_BALANCER_CERT=" + (dir / "balancer.pem").string(),
                         "SKIFF_INSTANCE1=127.0.0.1:" + std::to_string(first.Port()),
                         "SKIFF_INSTANCE2=127.0.0.1:" + std::to_string(second.Port())});
  ASSERT_TRUE(WaitUntilAccepting(tlsPort, 10000)) << haproxy.Log();

  const std::string wsdl = OutputOf("curl -s --cacert '" + (dir / "cert.pem").string() + "' '" +
                                    balancer + "/wsdl/ISecure'");
  EXPECT_NE(wsdl.find("location=\"" + balancer + "/soap/ISecure\""), std::string::npos) << wsdl;
  // Round robin: one call reaches each instance, and each checks the token itself.
  for (int i = 0; i < 2; ++i) {
    const std::string reply = SecureWhoAmI(dir, balancer + "/soap/ISecure", "wonderland");
    EXPECT_NE(reply.find(">alice</return>"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\n200")) << reply;
  }
  const std::string refused = SecureWhoAmI(dir, balancer + "/soap/ISecure", "wonderlan");
  EXPECT_NE(refused.find(">wsse:FailedAuthentication</faultcode>"), std::string::npos) << refused;
  EXPECT_TRUE(refused.ends_with("\n500")) << refused;
  EXPECT_TRUE(haproxy.Running()) << haproxy.Log();
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
}

} // namespace
} // namespace skiff::test
