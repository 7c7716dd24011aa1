// The publisher's pages and documents from the running server, over HTTP, and once in a real
// headless browser.
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/server_fixture.h"

namespace skiff::test {
namespace {

// Requests the publisher's pages from a running server and compares them, and the settings file
// the server writes, with expected text. Get fetches a page, Base gives the address that generated
// links start with, and AdminText reads the settings file from disk, so a test can see both what
// was answered and what was stored. The file appears with the first request, which is why several
// tests fetch the listing before they take a snapshot or add ports. The last two tests run outside
// programs against the same server and are skipped when those are not installed.
class WSDLPublishE2ETest : public ServerTest {
protected:
  TSplitReply Get(const std::string &target, std::string host = "") {
    // With the default host the addresses in the pages equal Base(). A fixed host such as
    // localhost:5101 makes them match the stored documents, whatever port the server listens on.
    if (host.empty())
      host = "127.0.0.1:" + std::to_string(FServer.Port());
    return SplitReply(Send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FServer.Port()); }
  std::filesystem::path AdminFile() const { return FServer.Dir() / "skiff1_WSDLADMIN.INI"; }
  std::string AdminText() const { return ReadFile(AdminFile()); }
};

std::string DataFile(const char *name) {
  return ReadFile(std::filesystem::path(SKIFF_TEST_DATA_DIR) / name);
}

TEST_F(WSDLPublishE2ETest, ListingAndDefaultSettingsFile) {
  TSplitReply listing = Get("/wsdl");
  EXPECT_EQ(listing.Status, 200);
  EXPECT_NE(listing.Head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(Get("/wsdl/").Body, listing.Body);
  EXPECT_NE(listing.Body.find("<td class=\"TblRow\"><a href=\"" + Base() +
                              "/wsdl/IMyInterface\">IMyInterface</a></td>"),
            std::string::npos)
      << listing.Body;
  EXPECT_NE(listing.Body.find("<title>skiff1</title>"), std::string::npos);

  // Created beside the executable by the first request: the published interfaces in order,
  // the publisher's own last.
  const std::string soap = Base() + "/soap/";
  // Compared as a whole, so the order of the sections, the blank line between them and the absence
  // of one at the end all count. The addresses are built from the host of the first request.
  EXPECT_EQ(AdminText(), "[IMyInterface]\nIMyInterfacePort=" + soap +
                             "IMyInterface\n\n"
                             "[IAppServer]\nIAppServerPort=" +
                             soap +
                             "IAppServer\n\n"
                             "[IAppServerSOAP]\nIAppServerSOAPPort=" +
                             soap +
                             "IAppServerSOAP\n\n"
                             "[IMySOAPDM]\nIMySOAPDMPort=" +
                             soap +
                             "IMySOAPDM\n\n"
                             "[IWSDLPublish]\nIWSDLPublishPort=" +
                             soap + "IWSDLPublish\n");
}

TEST_F(WSDLPublishE2ETest, WSDLDocumentsAndOddPaths) {
  TSplitReply wsdl = Get("/wsdl/IMyInterface", "localhost:5101");
  EXPECT_EQ(wsdl.Status, 200);
  EXPECT_NE(wsdl.Head.find("\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
  EXPECT_EQ(wsdl.Body, DataFile("wsdl_IMyInterface.xml"));
  EXPECT_EQ(Get("/wsdl/IWSDLPublish", "localhost:5101").Body, DataFile("wsdl_IWSDLPublish.xml"));

  // Routed here, but none of the four pages: the publisher leaves the reply empty, without a
  // content type, and the front end writes its body for a reply without content.
  TSplitReply upper = Get("/WSDL");
  EXPECT_EQ(upper.Status, 200);
  EXPECT_EQ(upper.Body, "<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n");
  EXPECT_EQ(upper.Head.find("Content-Type"), std::string::npos) << upper.Head;

  TSplitReply missing = Get("/wsdl/NoSuchInterface");
  EXPECT_EQ(missing.Status, 200);
  EXPECT_EQ(missing.Body, "<html><head></head><body><h1>Error Encountered</h1><P>Interface "
                          "NoSuchInterface not found</P></body></html>\r\n");

  // The interface is found in any letter case, and so is its section of the settings file;
  // without a section the port is named after the path.
  EXPECT_NE(Get("/wsdl/imyinterface").Body.find("<port name=\"IMyInterfacePort\""),
            std::string::npos);
  std::ofstream(AdminFile(), std::ios::binary | std::ios::trunc) << "[Other]\nA=b\n";
  TSplitReply lower = Get("/wsdl/imyinterface");
  EXPECT_NE(lower.Body.find("<port name=\"imyinterfacePort\" binding=\"tns:IMyInterfacebinding\">"
                            "\r\n      <soap:address location=\"" +
                            Base() + "/soap/imyinterface\"/>"),
            std::string::npos)
      << lower.Body;
}

TEST_F(WSDLPublishE2ETest, PortsAreAddedAndRemovedThroughThePortPage) {
  // Creates the settings file with its default port, so that P2 becomes the second one.
  Get("/wsdl");
  // The address is percent-encoded because it is a value inside a query: %3A stands for a colon
  // and %2F for a slash. Page and document must show it decoded.
  TSplitReply page = Get("/wsdl/admin/IMyInterface?PortName=P2&address=http%3A%2F%2Fexample.org%3A"
                         "8080%2Fsoap%2FIMyInterface&COMMAND_ADD=Add");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("<tr>\r\n<td class=\"TblRow\">P2</td>\r\n<td class=\"TblRow\">"
                           "http://example.org:8080/soap/IMyInterface</td>\r\n</tr>\r\n</table>"),
            std::string::npos)
      << page.Body;
  TSplitReply wsdl = Get("/wsdl/IMyInterface");
  // The new port follows the default one and is the last in the service; the default port stays as
  // it was.
  EXPECT_NE(
      wsdl.Body.find("    <port name=\"IMyInterfacePort\" binding=\"tns:IMyInterfacebinding\">"
                     "\r\n      <soap:address location=\"" +
                     Base() +
                     "/soap/IMyInterface\"/>\r\n    </port>\r\n"
                     "    <port name=\"P2\" binding=\"tns:IMyInterfacebinding\">\r\n"
                     "      <soap:address location=\"http://example.org:8080/soap/"
                     "IMyInterface\"/>\r\n    </port>\r\n  </service>"),
      std::string::npos)
      << wsdl.Body;

  // A command without a port name changes nothing.
  const std::string before = AdminText();
  Get("/wsdl/admin/IMyInterface?address=x&COMMAND_ADD=Add");
  EXPECT_EQ(AdminText(), before);

  // Removing needs only the port name. The document and the file are both checked, since the port
  // has to vanish from each.
  Get("/wsdl/admin/IMyInterface?PortName=P2&COMMAND_REMOVE=Remove");
  EXPECT_EQ(Get("/wsdl/IMyInterface").Body.find("\"P2\""), std::string::npos);
  EXPECT_EQ(AdminText().find("P2="), std::string::npos);
}

TEST_F(WSDLPublishE2ETest, BadQueriesAndInjectionLeaveTheFileUnchanged) {
  Get("/wsdl");
  // A single snapshot serves all three requests below: none of them may change the file, so one
  // comparison at the end is enough.
  const std::string before = AdminText();
  TSplitReply malformed = Get("/wsdl/admin/IMyInterface?PortName=%G1&COMMAND_ADD=Add");
  EXPECT_EQ(malformed.Status, 200);
  // The position counts from 1 within the query: "PortName=" takes characters 1 to 9, so the
  // percent sign is number 10.
  EXPECT_TRUE(malformed.Body.ends_with(
      "<body><h1>Error: Invalid URL encoded character (%G1) at position 10/Exception</h1>"
      "</body></html>"))
      << malformed.Body;

  // The port name decodes to three lines, the second being [IWSDLPublish]. Written to the file as
  // they are, they would open another section, so the name is refused. The message shows the
  // decoded text with its line breaks.
  TSplitReply injected = Get("/wsdl/admin/IMyInterface?PortName=X%0D%0A%5BIWSDLPublish%5D%0D%0A"
                             "Evil&address=http%3A%2F%2Fevil&COMMAND_ADD=Add");
  EXPECT_NE(injected.Body.find("<body><h1>Error: Port name X\r\n[IWSDLPublish]\r\nEvil cannot be "
                               "stored in the settings file/Exception</h1></body></html>"),
            std::string::npos)
      << injected.Body;
  // The same rule for the interface name in the path, which would become the section name: a
  // closing bracket and a line break cannot be stored there.
  TSplitReply section = Get("/wsdl/admin/Evil%5D%0A?PortName=P&address=x&COMMAND_ADD=Add");
  EXPECT_NE(section.Body.find("Error: Interface name Evil]"), std::string::npos);
  EXPECT_EQ(AdminText(), before);
}

// Eight clients add six ports each, 48 in all, to the same section. If two overlapping updates
// overwrote one another, at least one entry would be missing at the end.
TEST_F(WSDLPublishE2ETest, ConcurrentAddsAreAllKept) {
  Get("/wsdl");
  constexpr int Clients = 8;
  constexpr int PerClient = 6;
  std::vector<std::thread> clients;
  // Each thread writes only its own element, so the counters need no lock, and they are read after
  // the joins.
  std::vector<int> failures(Clients, 0);
  for (int c = 0; c < Clients; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < PerClient; ++i)
        if (Get("/wsdl/admin/IMyInterface?PortName=C" + std::to_string(c) + "_" +
                std::to_string(i) + "&address=a&COMMAND_ADD=Add")
                .Status != 200)
          ++failures[c];
    });
  for (std::thread &client : clients)
    client.join();
  const std::string text = AdminText();
  for (int c = 0; c < Clients; ++c) {
    EXPECT_EQ(failures[c], 0);
    for (int i = 0; i < PerClient; ++i)
      EXPECT_NE(text.find("C" + std::to_string(c) + "_" + std::to_string(i) + "=a\n"),
                std::string::npos);
  }
}

// Open the listing, follow the link to a WSDL document, press Administrator, add a port through
// the form, and find it in the next WSDL document: in headless Chromium driven by playwright.
TEST_F(WSDLPublishE2ETest, BrowserAddsAPortThroughTheForm) {
  // The script lies beside the test data directory, under e2e/wsdl_browser of the same parent.
  const std::filesystem::path dir =
      std::filesystem::path(SKIFF_TEST_DATA_DIR).parent_path() / "e2e" / "wsdl_browser";
  if (!std::filesystem::exists("/usr/bin/chromium") ||
      !std::filesystem::exists(dir / "node_modules" / "playwright-core"))
    GTEST_SKIP() << "chromium or playwright-core is not installed (scripts/setup.sh installs them)";
  const std::string output = (FServer.Dir() / "browser.txt").string();
  // Paths are in single quotes so that spaces in them survive the shell. Error output goes into
  // the same file, because std::system returns only a status and the text is needed to explain a
  // failure.
  const std::string command = "timeout 120 node '" + (dir / "wsdl_browser.mjs").string() + "' " +
                              Base() + " IMyInterface > '" + output + "' 2>&1";
  // timeout ends a hanging browser after 120 seconds and then exits with a status other than zero,
  // so a hang fails the test instead of blocking the run.
  const int rc = std::system(command.c_str());
  const std::string text = ReadFile(output);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(text, "OK\n");
}

// A standard WSDL-driven rpc/encoded client builds its stubs from the document and calls the
// service through them.
TEST_F(WSDLPublishE2ETest, SoapLiteCallsThroughTheGeneratedStubs) {
  // Loads the module and runs an empty program; the status is not zero when either perl or the
  // module is missing.
  if (std::system("perl -MSOAP::Lite -e 1 > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "SOAP::Lite is not installed (scripts/setup.sh installs it)";
  const std::filesystem::path script = std::filesystem::path(SKIFF_TEST_DATA_DIR).parent_path() /
                                       "e2e" / "wsdl_client" / "soap_lite_client.pl";
  const std::string output = (FServer.Dir() / "client.txt").string();
  const std::string command = "timeout 60 perl '" + script.string() + "' " + Base() +
                              "/wsdl/IMyInterface 'set through stubs' > '" + output + "' 2>&1";
  const int rc = std::system(command.c_str());
  const std::string text = ReadFile(output);
  EXPECT_EQ(rc, 0) << text;
  // The output must be exactly the value passed on the command line and a line end, so a warning
  // printed by the client fails the test too.
  EXPECT_EQ(text, "set through stubs\n");
}

// With [SOAP] LocalEncodingSchema=1 zeep reads a WSDL with arrays on a network without the
// SOAP encoding's public address: every fetch but loopback goes to a proxy that is not there.
TEST(WSDLLocalEncodingSchemaE2ETest, ZeepReadsTheServersOwnEncodingSchema) {
  if (std::system("/usr/bin/python3 -c 'import zeep' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "zeep is not installed (scripts/setup.sh installs it)";
  TServerProcess server("[SOAP]\nLocalEncodingSchema=1\n");
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::filesystem::path script = server.Dir() / "client.py";
  WriteFile(script, "import sys, zeep\n"
                    "client = zeep.Client(sys.argv[1])\n"
                    "print(len(client.service.GetPortTypeList()))\n");
  const std::string output = (server.Dir() / "client.txt").string();
  const std::string command = "http_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1 timeout 60 "
                              "/usr/bin/python3 '" +
                              script.string() +
                              "' http://127.0.0.1:" + std::to_string(server.Port()) +
                              "/wsdl/IWSDLPublish > '" + output + "' 2>&1";
  const int rc = std::system(command.c_str());
  const std::string text = ReadFile(output);
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(text, "6\n"); // skiff1's interfaces, the publisher among them
  EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

} // namespace
} // namespace skiff::test
