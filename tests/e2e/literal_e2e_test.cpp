// skiff1's interfaces on the document/literal binding: off by default (nothing changes on the
// wire), and with [SOAP] LiteralBinding=1 every listed interface's literal WSDL taken by JAX-WS's
// wsimport and by Mono's wsdl without a complaint, the value service called through zeep.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "e2e/server_fixture.h"

namespace skiff::test {
namespace {

const std::filesystem::path TestsDir = std::filesystem::path(SKIFF_TEST_DATA_DIR).parent_path();

std::string Request(const std::string &method, const std::string &path, int port,
                    const std::string &body = {}, const std::string &action = {}) {
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (method == "POST")
    request += "Content-Type: text/xml\r\nSOAPAction: \"" + action +
               "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

const std::string RpcSetValue =
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"><SOAP-ENV:Body><NS1:SetValue xmlns:NS1="urn:uIntf-IMyInterface"><aValue xsi:type="xsd:string">x</aValue></NS1:SetValue></SOAP-ENV:Body></SOAP-ENV:Envelope>)";

class LiteralOffE2ETest : public ServerTest {};

// Off, /soap/literal/... is just another path of the rpc binding and /wsdl/literal/... no page.
TEST_F(LiteralOffE2ETest, Skiff1IsUnchanged) {
  const int port = FServer.Port();
  const TSplitReply rpc = SplitReply(Send(
      Request("POST", "/soap/IMyInterface", port, RpcSetValue, "urn:uIntf-IMyInterface#SetValue")));
  const TSplitReply literalPath = SplitReply(Send(Request(
      "POST", "/soap/literal/IMyInterface", port, RpcSetValue, "urn:uIntf-IMyInterface#SetValue")));
  EXPECT_EQ(rpc.Status, 200);
  EXPECT_EQ(literalPath.Status, 200);
  EXPECT_EQ(literalPath.Body, rpc.Body);
  EXPECT_NE(rpc.Body.find("SOAP-ENV:encodingStyle"), std::string::npos);
  // The publisher's answer for a page it does not have, as for any other such path.
  const TSplitReply wsdl = SplitReply(Send(Request("GET", "/wsdl/literal/IMyInterface", port)));
  const TSplitReply other = SplitReply(Send(Request("GET", "/wsdl/other/IMyInterface", port)));
  EXPECT_EQ(wsdl.Status, other.Status);
  EXPECT_EQ(wsdl.Body, other.Body);
  EXPECT_EQ(wsdl.Body.find("definitions"), std::string::npos);
  const TSplitReply listing = SplitReply(Send(Request("GET", "/wsdl", port)));
  EXPECT_EQ(listing.Body.find("/wsdl/literal/"), std::string::npos);
}

class LiteralOnE2ETest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FServer.Start()) << FServer.Stderr(); }
  void TearDown() override { EXPECT_EQ(FServer.Stop(), 0) << FServer.Stderr(); }
  TRawReply Send(std::string_view request) { return Exchange(FServer.Port(), request, 10000); }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FServer.Port()); }

  std::set<std::string> LiteralInterfaces() {
    const TSplitReply listing = SplitReply(Send(Request("GET", "/wsdl", FServer.Port())));
    std::set<std::string> names;
    const std::regex link("/wsdl/literal/(I[A-Za-z0-9_]+)\"");
    for (auto it = std::sregex_iterator(listing.Body.begin(), listing.Body.end(), link);
         it != std::sregex_iterator(); ++it)
      names.insert((*it)[1]);
    return names;
  }

  // Runs a shell command in a fresh directory; its exit status, `output` what it printed.
  int Run(const std::string &command, std::string &output) {
    const std::filesystem::path work = FServer.Dir() / ("work" + std::to_string(++FRuns));
    std::filesystem::create_directories(work);
    const std::filesystem::path out = FServer.Dir() / "run.txt";
    const int rc = std::system(
        ("cd '" + work.string() + "' && timeout 180 " + command + " > '" + out.string() + "' 2>&1")
            .c_str());
    output = ReadFile(out);
    return rc;
  }

  TServerProcess FServer{"[SOAP]\nLiteralBinding=1\n"};
  int FRuns = 0;
};

TEST_F(LiteralOnE2ETest, EveryLiteralWSDLGeneratesJaxWsAndMonoClients) {
  const std::set<std::string> interfaces = LiteralInterfaces();
  ASSERT_EQ(interfaces.size(), 5u); // skiff1's five, each linked as literal too
  const bool jaxws = std::filesystem::exists("/usr/share/java/jaxws-tools.jar");
  const bool mono = std::filesystem::exists("/usr/bin/wsdl");
  if (!jaxws || !mono)
    GTEST_SKIP() << "JAX-WS or Mono is not installed (scripts/setup.sh installs them)";
  for (const std::string &intf : interfaces) {
    SCOPED_TRACE(intf);
    const std::string url = Base() + "/wsdl/literal/" + intf;
    std::string output;
    // wsimport compiles what it generates.
    EXPECT_EQ(
        Run("java -cp /usr/share/java/jaxws-tools.jar com.sun.tools.ws.WsImport -quiet -d . '" +
                url + "'",
            output),
        0)
        << output;
    EXPECT_EQ(Run("'" + (TestsDir / "clients" / "mono_client.sh").string() + "' mono '" + url + "'",
                  output),
              0)
        << output;
  }
}

TEST_F(LiteralOnE2ETest, ZeepCallsTheValueService) {
  const std::string script = "import zeep\n"
                             "c = zeep.Client('" +
                             Base() +
                             "/wsdl/literal/IMyInterface')\n"
                             "c.service.SetValue('Zo\\u00eb <&>')\n"
                             "print(c.service.GetValue())\n";
  const std::filesystem::path file = FServer.Dir() / "zeep_value.py";
  WriteFile(file, script);
  std::string output;
  ASSERT_EQ(Run("/usr/bin/python3 '" + file.string() + "'", output), 0) << output;
  EXPECT_EQ(output, "Zo\xC3\xAB <&>\n");
}

} // namespace
} // namespace skiff::test
