// Clients that generate typed stubs from our WSDL documents and compile them: Apache Axis 1.4
// (WSDL2Java, javac) and .NET's client side as Mono runs it (wsdl, mcs). Each must read every
// document we serve without a complaint and call through its stubs with text beyond ASCII.
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "e2e/server_fixture.h"

namespace skiff::test {
namespace {

const std::filesystem::path TestsDir = std::filesystem::path(SKIFF_TEST_DATA_DIR).parent_path();

struct TToolkit {
  const char *Name;   // the test's name too
  const char *Tool;   // a program the toolkit needs; the test skips without it
  const char *Script; // under tests/clients/
  const char *Client; // under tests/e2e/wsdl_client/
};

void PrintTo(const TToolkit &toolkit, std::ostream *out) { *out << toolkit.Name; }

const TToolkit Toolkits[] = {
    {"Axis", "/usr/share/java/axis.jar", "axis_client.sh", "ValueClient.java"},
    {"Mono", "/usr/bin/wsdl", "mono_client.sh", "ValueClient.cs"},
};

class ClientStubsE2ETest : public ServerTest, public ::testing::WithParamInterface<TToolkit> {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(GetParam().Tool))
      GTEST_SKIP() << GetParam().Name << " is not installed (scripts/setup.sh installs it)";
    ServerTest::SetUp();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FServer.Port()); }

  // Runs the toolkit's script in a fresh directory; returns its exit status, `output` what it
  // printed.
  int Run(const std::string &wsdl, const std::string &clientArgs, std::string &output) {
    const std::filesystem::path work = FServer.Dir() / ("work" + std::to_string(++FRuns));
    const std::filesystem::path out = FServer.Dir() / "script.txt";
    const std::string command = "timeout 120 '" +
                                (TestsDir / "clients" / GetParam().Script).string() + "' '" +
                                work.string() + "' '" + Base() + "/wsdl/" + wsdl + "' " +
                                clientArgs + " > '" + out.string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    output = ReadFile(out);
    return rc;
  }

  // The interfaces the listing page links to.
  std::set<std::string> ListedInterfaces() {
    const TSplitReply listing = SplitReply(Send(
        "GET /wsdl HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FServer.Port()) + "\r\n\r\n"));
    std::set<std::string> names;
    const std::regex link("/wsdl/(I[A-Za-z0-9_]+)\"");
    for (auto it = std::sregex_iterator(listing.Body.begin(), listing.Body.end(), link);
         it != std::sregex_iterator(); ++it)
      names.insert((*it)[1]);
    return names;
  }

  int FRuns = 0;
};

TEST_P(ClientStubsE2ETest, EveryServedWSDLGeneratesAndCompiles) {
  const std::set<std::string> interfaces = ListedInterfaces();
  // skiff1's five: the value service, the data module and provider interfaces, the publisher.
  ASSERT_EQ(interfaces.size(), 5u);
  for (const std::string &intf : interfaces) {
    SCOPED_TRACE(intf);
    std::string output;
    EXPECT_EQ(Run(intf, "", output), 0) << output;
  }
}

// Text beyond ASCII both ways, with XML's specials and a character beyond U+FFFF; the server
// holds exactly what the client meant, read back by a plain call.
TEST_P(ClientStubsE2ETest, CallsThroughTheStubsKeepEveryCharacter) {
  const std::string text = "Zo\xC3\xAB \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 "
                           "<&> \"q\" 'a' \xC3\xA9t\xC3\xA9";
  const std::filesystem::path in = FServer.Dir() / "in.txt";
  const std::filesystem::path out = FServer.Dir() / "out.txt";
  WriteFile(in, text);
  std::string output;
  ASSERT_EQ(Run("IMyInterface",
                "'" + (TestsDir / "e2e" / "wsdl_client" / GetParam().Client).string() + "' '" +
                    in.string() + "' '" + out.string() + "'",
                output),
            0)
      << output;
  EXPECT_EQ(ReadFile(out), text);

  const std::string call =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const TSplitReply reply =
      SplitReply(Send("POST /soap/IMyInterface HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      "text/xml\r\nContent-Length: " +
                      std::to_string(call.size()) + "\r\n\r\n" + call));
  EXPECT_NE(reply.Body.find("Zo\xC3\xAB \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 "
                            "&lt;&amp;&gt; \"q\" 'a' \xC3\xA9t\xC3\xA9</return>"),
            std::string::npos)
      << reply.Body;
}

INSTANTIATE_TEST_SUITE_P(Toolkits, ClientStubsE2ETest, ::testing::ValuesIn(Toolkits),
                         [](const auto &toolkit) { return std::string(toolkit.param.Name); });

} // namespace
} // namespace skiff::test
