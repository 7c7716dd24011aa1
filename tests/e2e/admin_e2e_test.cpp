// Protected administration, "?wsdl" and the message trace, against the running server.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "e2e/server_fixture.h"

namespace skiff::test {
namespace {

// `openssl passwd -6 -salt skiffsalt 's3cret pass'`
const std::string AdminHash = "$6$skiffsalt$s7siwaroszUt4iYlHwE6samWql98u2GkVkT4ksWHX8exfwndUG4e7r"
                              "yK/NEkbwjZbNPDSp2NQwQceE0SQURUd0";
const std::string GoodCredentials = "Authorization: Basic YWRtaW46czNjcmV0IHBhc3M=\r\n";
const std::string Forbidden =
    "<html><head></head><body><h1>Forbidden (403)</h1><P>Access Forbidden</P></body></html>\r\n";
const std::string AddP2 = "/wsdl/admin/IMyInterface?PortName=P2&address=http%3A%2F%2Fh%2Fsoap&"
                          "COMMAND_ADD=Add";

// One server per test, started with `ini` after [Main] Port.
class AdminE2ETest : public ::testing::Test {
protected:
  void Start(const std::string &ini) {
    FServer = std::make_unique<TServerProcess>(ini);
    ASSERT_TRUE(FServer->Start()) << FServer->Stderr();
  }
  void TearDown() override {
    if (FServer) {
      EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr();
    }
  }
  TSplitReply Request(const std::string &method, const std::string &target,
                      const std::string &headers = "", const std::string &body = "") {
    std::string request = method + " " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FServer->Port()) +
                          "\r\n" + headers;
    if (method == "POST")
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return SplitReply(Exchange(FServer->Port(), request + "\r\n" + body, 10000));
  }
  TSplitReply Get(const std::string &target, const std::string &headers = "") {
    return Request("GET", target, headers);
  }
  std::filesystem::path AdminFile() const { return FServer->Dir() / "skiff1_WSDLADMIN.INI"; }
  std::string AdminText() const { return ReadFile(AdminFile()); }

  std::unique_ptr<TServerProcess> FServer;
};

TEST_F(AdminE2ETest, WritesNeedTheConfiguredCredentials) {
  Start("[Admin]\nUser=admin\nPasswordHash=" + AdminHash + "\n");
  // Reading stays open; without credentials not even the defaults are written.
  EXPECT_EQ(Get("/wsdl").Status, 200);
  EXPECT_EQ(Get("/wsdl/admin/IMyInterface").Status, 200);
  EXPECT_EQ(Get("/wsdl/IMyInterface").Status, 200);
  EXPECT_FALSE(std::filesystem::exists(AdminFile()));
  // A read never checks credentials, so it never writes; the first change writes the defaults.
  Get("/wsdl", GoodCredentials);
  EXPECT_FALSE(std::filesystem::exists(AdminFile()));
  Get("/wsdl/admin/IMyInterface?PortName=none&COMMAND_REMOVE=Remove", GoodCredentials);
  const std::string before = AdminText();
  ASSERT_NE(before.find("[IMyInterface]\n"), std::string::npos);

  for (const std::string &headers :
       {std::string(), std::string("Authorization: Basic YWRtaW46d3Jvbmc=\r\n")}) {
    SCOPED_TRACE(headers);
    TSplitReply refused = Get(AddP2, headers);
    EXPECT_EQ(refused.Status, 401);
    EXPECT_NE(refused.Head.find("\r\nWWW-Authenticate: Basic realm=\"skiff1 administration\", "
                                "charset=\"UTF-8\"\r\n"),
              std::string::npos)
        << refused.Head;
    EXPECT_EQ(refused.Body, "<html><head></head><body><h1>Unauthorized (401)</h1><P>Credentials "
                            "Required</P></body></html>\r\n");
    EXPECT_EQ(
        Get("/wsdl/admin/IMyInterface?PortName=IMyInterfacePort&COMMAND_REMOVE=Remove", headers)
            .Status,
        401);
    EXPECT_EQ(AdminText(), before);
  }

  TSplitReply added = Get(AddP2, GoodCredentials);
  EXPECT_EQ(added.Status, 200);
  EXPECT_NE(AdminText().find("P2=http://h/soap\n"), std::string::npos);
  EXPECT_NE(Get("/wsdl/IMyInterface").Body.find("<soap:address location=\"http://h/soap\"/>"),
            std::string::npos);
  Get("/wsdl/admin/IMyInterface?PortName=P2&COMMAND_REMOVE=Remove", GoodCredentials);
  EXPECT_EQ(AdminText(), before);
}

TEST_F(AdminE2ETest, AMalformedHashRefusesEveryWriteAndIsLogged) {
  Start("[Admin]\nUser=admin\nPasswordHash=s3cret pass\n");
  EXPECT_NE(FServer->EventLog().find("[Admin] needs User= and PasswordHash= in the salted SHA-512 "
                                     "crypt form $6$salt$hash; every change through the "
                                     "administration pages is refused"),
            std::string::npos)
      << FServer->EventLog();
  EXPECT_EQ(FServer->EventLog().find("s3cret"), std::string::npos); // never the setting itself
  for (const std::string &headers :
       {std::string(), GoodCredentials,
        std::string("Authorization: Basic YWRtaW46czNjcmV0IHBhc3M=\r\n")}) {
    TSplitReply refused = Get(AddP2, headers);
    EXPECT_EQ(refused.Status, 403);
    EXPECT_EQ(refused.Body, Forbidden);
  }
  EXPECT_FALSE(std::filesystem::exists(AdminFile()));
}

TEST_F(AdminE2ETest, AdministrationOffGivesTheForbiddenPageAndWritesNothing) {
  Start("[Admin]\nEnabled=0\n");
  for (const std::string &target : {std::string("/wsdl/admin"), AddP2}) {
    SCOPED_TRACE(target);
    TSplitReply reply = Get(target);
    EXPECT_EQ(reply.Status, 403);
    EXPECT_NE(reply.Head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(reply.Body, Forbidden);
  }
  TSplitReply listing = Get("/wsdl");
  EXPECT_EQ(listing.Status, 200);
  EXPECT_EQ(listing.Body.find("Administrator"), std::string::npos);
  EXPECT_EQ(Get("/wsdl/IMyInterface").Status, 200);
  EXPECT_FALSE(std::filesystem::exists(AdminFile()));
}

// Past the bounds, and for form bytes that are not UTF-8, the error page; the file untouched.
TEST_F(AdminE2ETest, TheStoreIsBounded) {
  Start("");
  Get("/wsdl");
  const std::string before = AdminText();
  const struct {
    std::string target;
    std::string message;
  } cases[] = {
      {"/wsdl/admin/IMyInterface?PortName=Zo%EB&address=x&COMMAND_ADD=Add",
       "Error: Port name is not UTF-8 text/Exception</h1></body></html>"},
      {"/wsdl/admin/IMyInterface?PortName=" + std::string(2049, 'n') + "&address=x&COMMAND_ADD=Add",
       "Error: Port name is longer than 2048 bytes/Exception</h1></body></html>"},
      {"/wsdl/admin/IMyInterface?PortName=P&address=" + std::string(2049, 'a') + "&COMMAND_ADD=Add",
       "Error: Address is longer than 2048 bytes/Exception</h1></body></html>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    TSplitReply reply = Get(c.target);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_TRUE(reply.Body.ends_with(c.message)) << reply.Body;
    EXPECT_EQ(AdminText(), before);
  }
  for (int i = 1; i < 64; ++i) // the default port is the first
    ASSERT_EQ(Get("/wsdl/admin/IMyInterface?PortName=P" + std::to_string(i) +
                  "&address=a&COMMAND_ADD=Add")
                  .Status,
              200);
  const std::string full = AdminText();
  TSplitReply reply = Get("/wsdl/admin/IMyInterface?PortName=P64&address=a&COMMAND_ADD=Add");
  EXPECT_TRUE(reply.Body.ends_with(
      "Error: Interface IMyInterface already has 64 ports/Exception</h1></body></html>"))
      << reply.Body;
  EXPECT_EQ(AdminText(), full);
}

TEST_F(AdminE2ETest, SoapPathWithWsdlQueryAnswersTheDocument) {
  Start("");
  const TSplitReply published = Get("/wsdl/IMyInterface");
  ASSERT_EQ(published.Status, 200);
  for (const char *target :
       {"/soap/IMyInterface?wsdl", "/soap/IMyInterface?WSDL", "/soap/imyinterface?Wsdl"}) {
    SCOPED_TRACE(target);
    TSplitReply reply = Get(target);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Head.find("\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"),
              std::string::npos);
    EXPECT_EQ(reply.Body, published.Body);
  }
  // A port added through the pages is in both.
  Get(AddP2);
  EXPECT_EQ(Get("/soap/IMyInterface?wsdl").Body, Get("/wsdl/IMyInterface").Body);
  EXPECT_NE(Get("/soap/IMyInterface?wsdl").Body.find("<port name=\"P2\""), std::string::npos);

  // Other GETs stay as they were: no document for another query or an unknown interface.
  for (const char *target :
       {"/soap/IMyInterface", "/soap/IMyInterface?wsdlx", "/soap/NoSuch?wsdl"}) {
    SCOPED_TRACE(target);
    TSplitReply reply = Get(target);
    EXPECT_EQ(reply.Body.find("<definitions"), std::string::npos) << reply.Body;
  }
  EXPECT_EQ(Get("/soap/IMyInterface?wsdlx").Body, Get("/soap/IMyInterface").Body);
}

std::string SetValueCall(const std::string &value) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body><NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\">"
         "<aValue xsi:type=\"xsd:string\">" +
         value + "</aValue></NS1:SetValue></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

TEST_F(AdminE2ETest, TraceRecordsEveryCallCutAtTheLimit) {
  Start("[Log]\nTrace=1\nTraceFile=calls.trace\nTraceMaxBytes=120\n");
  const std::string call = SetValueCall(std::string(300, 'v'));
  TSplitReply reply = Request("POST", "/soap/IMyInterface",
                              "SOAPAction: \"urn:uIntf-IMyInterface#SetValue\"\r\n"
                              "Content-Type: text/xml\r\n",
                              call);
  ASSERT_EQ(reply.Status, 200);
  Get("/wsdl/NoSuch");
  const std::string trace = ReadFile(FServer->Dir() / "calls.trace");
  const std::size_t newline = trace.find('\n');
  ASSERT_NE(newline, std::string::npos) << trace;
  const std::string record = trace.substr(0, newline);
  EXPECT_TRUE(record.starts_with("{\"time\":\"20")) << record;
  const std::string expected =
      "\",\"client\":\"127.0.0.1\",\"method\":\"POST\",\"path\":\"/soap/IMyInterface\","
      "\"soapAction\":\"\\\"urn:uIntf-IMyInterface#SetValue\\\"\",\"status\":200,"
      "\"durationMs\":";
  EXPECT_NE(record.find(expected), std::string::npos) << record;
  // Both bodies are cut at 120 bytes (only their quotes needed escaping); their sizes say how
  // long they were.
  auto quoted = [](std::string text) {
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 2))
      text.insert(at, 1, '\\');
    return text;
  };
  EXPECT_NE(record.find(",\"requestBytes\":" + std::to_string(call.size()) + ",\"request\":\"" +
                        quoted(call.substr(0, 120)) + "\","),
            std::string::npos)
      << record;
  EXPECT_NE(record.find(",\"responseBytes\":" + std::to_string(reply.Body.size()) +
                        ",\"response\":\"" + quoted(reply.Body.substr(0, 120)) + "\"}"),
            std::string::npos)
      << record;
  EXPECT_TRUE(record.ends_with("\"}")) << record;
  // The second request has its own record.
  const std::string second = trace.substr(newline + 1);
  EXPECT_NE(second.find("\"method\":\"GET\",\"path\":\"/wsdl/NoSuch\",\"soapAction\":\"\","
                        "\"status\":200,"),
            std::string::npos)
      << second;
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2);
}

TEST_F(AdminE2ETest, NoTraceByDefault) {
  Start("");
  ASSERT_EQ(Get("/wsdl").Status, 200);
  for (const auto &entry : std::filesystem::directory_iterator(FServer->Dir()))
    EXPECT_EQ(entry.path().filename().string().find("TRACE"), std::string::npos) << entry.path();
}

} // namespace
} // namespace skiff::test
