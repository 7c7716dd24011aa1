#include <skiff/host/message_trace.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include <skiff/platform/stream.h>

#include "support/files.h"

using namespace skiff;

namespace {

// 2026-12-15T16:30:01.007Z
const std::chrono::system_clock::time_point Started =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{16} +
    std::chrono::minutes{30} + std::chrono::seconds{1} + std::chrono::milliseconds{7};

TEST(MessageTraceTest, RecordIsOneJsonLineWithBodiesCut) {
  TWebRequest request("POST", "/soap/X?y", "HTTP/1.1",
                      {{"SOAPAction", "\"urn:a#B\""}, {"Host", "h"}},
                      std::string("caf\xC3\xA9\n\"\\\x01\xFF tail", 15), 5101);
  request.SetRemoteAddr("::1");
  TWebResponse response;
  response.SetStatusCode(500);
  response.SetBodyStream(std::make_unique<TMemoryStream>("0123456789"));
  response.BodyStream()->SetPosition(4);

  const std::string record = TMessageTrace::FormatRecord(
      request, response, Started, std::chrono::microseconds{1500}, /*maxBytes=*/11);
  // Valid UTF-8 passes as it is, other bytes and controls are escaped; both bodies end at 11.
  EXPECT_EQ(record, "{\"time\":\"2026-12-15T16:30:01.007Z\",\"client\":\"::1\",\"method\":\"POST\","
                    "\"path\":\"/soap/X\",\"soapAction\":\"\\\"urn:a#B\\\"\",\"status\":500,"
                    "\"durationMs\":1.500,\"requestBytes\":15,\"request\":\"caf\xC3\xA9\\n\\\"\\\\"
                    "\\u0001\\u00ff \",\"responseBytes\":10,\"response\":\"0123456789\"}\n");
  // The body stream is left where the front end expects it.
  EXPECT_EQ(response.BodyStream()->Position(), 4);

  // A cut through a UTF-8 sequence leaves its first byte escaped; Content is the body without
  // a stream.
  TWebResponse plain;
  plain.SetContent("\xC3\xA9\xC3\xA9");
  const std::string cut =
      TMessageTrace::FormatRecord(request, plain, Started, std::chrono::seconds{0}, 3);
  EXPECT_NE(cut.find(",\"responseBytes\":4,\"response\":\"\xC3\xA9\\u00c3\"}"), std::string::npos)
      << cut;
}

TEST(MessageTraceTest, BytesThatAreNoUtf8AreEscaped) {
  const struct {
    std::string body;
    std::string written;
  } cases[] = {
      {"\xE0\x80\x80", "\\u00e0\\u0080\\u0080"},            // overlong
      {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},            // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"}, // past U+10FFFF
      {"\xF5\x80\x80\x80", "\\u00f5\\u0080\\u0080\\u0080"},
      {"\xEF\xBF\xBD\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"}, // valid: as it is
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.written);
    TWebRequest request("POST", "/", "HTTP/1.1", {}, c.body, 5101);
    const std::string record =
        TMessageTrace::FormatRecord(request, TWebResponse(), Started, std::chrono::seconds{0}, 100);
    EXPECT_NE(record.find("\"request\":\"" + c.written + "\""), std::string::npos) << record;
  }
}

TEST(MessageTraceTest, PasswordsAndTokensNeverReachTheTrace) {
  const std::string body =
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Header><o:Security "
      "xmlns:o=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
      "\"><o:UsernameToken><o:Username>alice</o:Username><o:Password>wonderland</o:Password>"
      "</o:UsernameToken></o:Security></e:Header><e:Body><WhoAmI/></e:Body></e:Envelope>";
  TWebRequest request("POST", "/soap/ISecure", "HTTP/1.1", {}, body, 5101);
  for (const std::size_t maxBytes : {body.size(), std::size_t{200}}) {
    SCOPED_TRACE(maxBytes);
    const std::string record = TMessageTrace::FormatRecord(request, TWebResponse(), Started,
                                                           std::chrono::seconds{0}, maxBytes);
    EXPECT_EQ(record.find("wonderland"), std::string::npos) << record;
    EXPECT_EQ(record.find("alice"), std::string::npos) << record;
    EXPECT_NE(record.find("<o:Security xmlns:o=\\\"http://docs.oasis-open.org/wss/2004/01/"
                          "oasis-200401-wss-wssecurity-secext-1.0.xsd\\\">..."),
              std::string::npos)
        << record;
  }
}

TEST(MessageTraceTest, TheFileIsBoundedByRotation) {
  test::TTempDir dir{"skiff-trace"};
  const std::string file = (dir / "trace.log").string();
  TWebRequest request("POST", "/", "HTTP/1.1", {}, std::string(100, 'x'), 5101);
  const std::size_t line =
      TMessageTrace::FormatRecord(request, TWebResponse(), Started, std::chrono::seconds{0}, 1000)
          .size();
  const std::uint64_t bound = line * 5 / 2; // two records fit, a third does not
  TMessageTrace trace(file, 1000, bound);
  for (int i = 0; i < 7; ++i)
    trace.Record(request, TWebResponse(), Started, std::chrono::seconds{0});
  EXPECT_EQ(std::filesystem::file_size(file), line);            // the seventh
  EXPECT_EQ(std::filesystem::file_size(file + ".1"), 2 * line); // the fifth and sixth
  EXPECT_FALSE(std::filesystem::exists(file + ".2"));
}

} // namespace
