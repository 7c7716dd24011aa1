#include <skiff/web/web_request.h>

#include <gtest/gtest.h>

#include <skiff/platform/exception.h>

#include "support/raises.h"

using namespace skiff;

namespace {

// The default `localPort` of 7001 is the value that the host tests expect when no port is named.
TWebRequest Request(std::string method, std::string target, std::vector<THeaderField> headers = {},
                    std::string content = {}, int localPort = 7001) {
  return TWebRequest(std::move(method), std::move(target), "HTTP/1.1", std::move(headers),
                     std::move(content), localPort);
}

} // namespace

TEST(WebRequestTest, MethodAndMethodType) {
  const struct {
    const char *method;
    const char *upper;
    TMethodType type;
  } cases[] = {
      {"GET", "GET", mtGet},    {"get", "GET", mtGet}, {"Post", "POST", mtPost},
      {"HEAD", "HEAD", mtHead}, {"put", "PUT", mtPut}, {"DELETE", "DELETE", mtAny},
      {"PUST", "PUST", mtAny},  {"got", "GOT", mtAny}, {"", "", mtAny},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    TWebRequest r = Request(c.method, "/");
    EXPECT_EQ(r.Method(), c.upper);
    EXPECT_EQ(r.MethodType(), c.type);
  }
}

TEST(WebRequestTest, PathInfoAndQueryFromTarget) {
  const struct {
    const char *target;
    const char *path;
    const char *query;
  } cases[] = {
      {"/wsdl%2FIMyInterface", "/wsdl/IMyInterface", ""},
      {"/a+b%20c?x=1&y=%41", "/a+b c", "x=1&y=%41"},
      {"/a?b?c", "/a", "b?c"},
      {"*", "*", ""},
      {"/x%00y", "/xy", ""}, // a zero byte is dropped with its escape
      {"/x%zzy", "/xy", ""}, // so is a broken escape and the two characters after "%"
      {"/x%4", "/x", ""},
      {"http://example.org:81/p/q?z", "/p/q", "z"},
      {"HTTP://example.org", "/", ""},
      {"/soap/IMyInterface-longer-than-a-short-string",
       "/soap/IMyInterface-longer-than-a-short-string", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    TWebRequest r = Request("GET", c.target);
    EXPECT_EQ(r.PathInfo(), c.path);
    EXPECT_EQ(r.Query(), c.query);
    EXPECT_EQ(r.URL(), c.target);
    EXPECT_EQ(r.ScriptName(), "");
    // A request handed on keeps its path, held once or apart from the target.
    const TWebRequest moved(std::move(r));
    EXPECT_EQ(moved.PathInfo(), c.path);
  }
}

TEST(WebRequestTest, QueryFieldsAreCutAndDecoded) {
  // Cutting comes before decoding: the %26 in `q` is not yet an "&" when the pieces are split, so
  // it survives as data. In the fields a plus becomes a space and "%%" a single percent sign. The
  // doubled "&&" leaves an empty entry.
  TWebRequest r = Request("GET", "/x?PortName=P2&address=http%3A%2F%2Fh%3A1%2Fs+x&q=%22a%26b%22&"
                                 "p=100%%&&last=");
  const std::vector<std::string> want = {
      "PortName=P2", "address=http://h:1/s x", "q=\"a&b\"", "p=100%", "", "last="};
  EXPECT_EQ(r.QueryFields(), want);
  EXPECT_EQ(r.QueryFieldValue("portname"), "P2");
  EXPECT_EQ(r.QueryFieldValue("ADDRESS"), "http://h:1/s x");
  EXPECT_EQ(r.QueryFieldValue("missing"), "");

  // "&" inside double quotes does not cut; an empty last piece is not listed.
  EXPECT_EQ(Request("GET", "/x?a=\"1&2\"&b").QueryFields(),
            (std::vector<std::string>{"a=\"1&2\"", "b"}));
  EXPECT_EQ(Request("GET", "/x?a&").QueryFields(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(Request("GET", "/x").QueryFields().empty());
}

TEST(WebRequestTest, MalformedQueryEscapesRaise) {
  // The position counts from 1 within the piece, not within the whole query: in "ok&a=%G1" the
  // percent sign is third in "a=%G1", though sixth overall.
  const struct {
    const char *target;
    const char *message;
  } cases[] = {
      {"/x?a=%4", "Error decoding URL style (%XX) encoded string at position 3"},
      {"/x?abc%", "Error decoding URL style (%XX) encoded string at position 4"},
      {"/x?ok&a=%G1", "Invalid URL encoded character (%G1) at position 3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    // Built outside the checked call, so the test also shows that constructing the request does
    // not raise on a bad query.
    TWebRequest r = Request("GET", c.target);
    EXPECT_EQ(test::MessageOf<Exception>([&] { r.QueryFields(); }), c.message);
  }
}

TEST(WebRequestTest, HostAndHostPort) {
  const struct {
    std::vector<THeaderField> headers;
    const char *target;
    const char *host;
    int port;
  } cases[] = {
      {{{"Host", "example.org:8080"}}, "/", "example.org", 8080},
      {{{"host", "example.org"}}, "/", "example.org", 7001}, // the connection's local port
      {{{"Host", "example.org:abc"}}, "/", "example.org", -1},
      {{{"Host", "h:1:2"}}, "/", "h", -1},
      {{{"Host", " example.org:8080\t"}}, "/", "example.org", 8080},
      {{{"Hosts", "x"}, {"HOST", "a"}, {"Host", "b"}}, "/", "a", 7001}, // the first one counts
      {{}, "http://other.net:99/x", "other.net", 99},
      {{{"Host", "h"}}, "http://other.net:99/x", "h", 7001},
      {{}, "/", "", 7001},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    TWebRequest r = Request("GET", c.target, c.headers);
    EXPECT_EQ(r.Host(), c.host);
    EXPECT_EQ(r.HostPort(), c.port);
  }
}

TEST(WebRequestTest, HeaderLookupIgnoresCaseAndTrims) {
  // Two headers differ only in case, and the first one listed wins. HTTP_SOAPACTION is found
  // because a header of that literal name was sent.
  TWebRequest r = Request("POST", "/",
                          {{"soapaction", "  \"urn:x#Get\" "},
                           {"Content-Type", "text/xml; charset=utf-8"},
                           {"SOAPAction", "second"},
                           {"HTTP_SOAPACTION", "fallback"}},
                          "abc");
  EXPECT_EQ(r.HeaderValue("SOAPAction"), "\"urn:x#Get\"");
  EXPECT_EQ(r.GetFieldByName("SOAPACTION"), "\"urn:x#Get\"");
  EXPECT_EQ(r.HeaderValue("HTTP_SOAPACTION"), "fallback");
  EXPECT_EQ(r.HeaderValue("HTTP_CONTENT_TYPE"), ""); // no CGI-style names
  EXPECT_EQ(r.HeaderValue("X-Missing"), "");
  EXPECT_EQ(r.ContentType(), "text/xml; charset=utf-8");
  EXPECT_EQ(r.Content(), "abc");
  // No Content-Length header was passed, so the 3 comes from the body "abc".
  EXPECT_EQ(r.ContentLength(), 3);
}

TEST(WebResponseTest, DefaultsAndStatusText) {
  TWebResponse response;
  EXPECT_EQ(response.StatusCode(), 200);
  EXPECT_EQ(response.ReasonString(), "OK");
  EXPECT_EQ(response.ContentType(), "text/html");
  EXPECT_EQ(response.Content(), "");
  EXPECT_EQ(response.BodyStream(), nullptr);
  EXPECT_FALSE(response.Sent());
  // Changing the status code replaces the reason text as well.
  response.SetStatusCode(500);
  EXPECT_EQ(response.ReasonString(), "Internal Server Error");
  response.SetStatusCode(403);
  EXPECT_EQ(response.ReasonString(), "Forbidden");
  response.SetCustomHeader("X-A", "1");
  // Names compare without case, so this overwrites the first header in place: two entries remain,
  // and the first now holds "2".
  response.SetCustomHeader("x-a", "2");
  response.SetCustomHeader("X-B", "3");
  // Stops the test on a wrong count, since the next line indexes the list.
  ASSERT_EQ(response.CustomHeaders().size(), 2u);
  EXPECT_EQ(response.CustomHeaders()[0].Value, "2");
}
