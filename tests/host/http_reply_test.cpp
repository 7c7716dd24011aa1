#include <skiff/host/http_reply.h>

#include <gtest/gtest.h>

using namespace skiff;

TEST(HttpReplyTest, HandledReplyWithContent) {
  TWebResponse response;
  response.SetContentType("text/xml");
  response.SetContent("<a/>");
  // The version text is copied whole after the header's name, which is why the expected line holds
  // two colons.
  response.SetContentVersion("MIME-Version: 1.0");
  response.SetCustomHeader("X-One", "1");
  EXPECT_EQ(BuildReply(response, false), "HTTP/1.1 200 OK\r\n"
                                         "Connection: close\r\n"
                                         "Content-Type: text/xml\r\n"
                                         "Content-Length: 4\r\n"
                                         "Content-Version: MIME-Version: 1.0\r\n"
                                         "X-One: 1\r\n"
                                         "Server: Skiff/1.0\r\n"
                                         "\r\n"
                                         "<a/>");
  // Building the reply is what sets this mark; the test makes no other call that could.
  EXPECT_TRUE(response.Sent());
}

TEST(HttpReplyTest, BodyStreamWinsAndIsReadFromItsStart) {
  TWebResponse response;
  response.SetStatusCode(500);
  // The stream must replace this text altogether: the expected length is 5 for "fault", not 7 for
  // "ignored".
  response.SetContent("ignored");
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteText("fault"); // position left at the end
  response.SetBodyStream(std::move(stream));
  EXPECT_EQ(BuildReply(response, false), "HTTP/1.1 500 Internal Server Error\r\n"
                                         "Connection: close\r\n"
                                         "Content-Type: text/html\r\n"
                                         "Content-Length: 5\r\n"
                                         "Server: Skiff/1.0\r\n"
                                         "\r\n"
                                         "fault");
}

TEST(HttpReplyTest, ALargeBodyStreamIsHandedOutInsteadOfCopied) {
  for (const std::int64_t size : {StreamReplyAfterBytes - 1, StreamReplyAfterBytes}) {
    SCOPED_TRACE(size);
    const std::string bytes(static_cast<std::size_t>(size), 'b');
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: x/y\r\n"
                             "Content-Length: " +
                             std::to_string(size) + "\r\nServer: Skiff/1.0\r\n\r\n";
    for (const bool omitBody : {false, true}) {
      TWebResponse response;
      response.SetContentType("x/y");
      auto stream = std::make_unique<TMemoryStream>(bytes);
      stream->SetPosition(size); // read from the start all the same
      response.SetBodyStream(std::move(stream));
      std::unique_ptr<TStream> largeBody;
      const std::string reply = BuildReply(response, omitBody, rcClose, &largeBody);
      EXPECT_TRUE(response.Sent());
      if (size < StreamReplyAfterBytes) {
        EXPECT_EQ(reply, omitBody ? head : head + bytes);
        EXPECT_EQ(largeBody, nullptr);
      } else {
        EXPECT_EQ(reply, head);
        ASSERT_EQ(largeBody != nullptr, !omitBody);
        if (largeBody) {
          EXPECT_EQ(largeBody->ReadToEnd(), bytes);
        }
      }
    }
  }
}

TEST(HttpReplyTest, ALargeContentIsHandedOutToGoWithTheHead) {
  for (const std::size_t size : {ContentApartAfterBytes - 1, ContentApartAfterBytes}) {
    SCOPED_TRACE(size);
    const std::string bytes(size, 'c');
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: x/y\r\n"
                             "Content-Length: " +
                             std::to_string(size) + "\r\nServer: Skiff/1.0\r\n\r\n";
    for (const bool omitBody : {false, true}) {
      TWebResponse response;
      response.SetContentType("x/y");
      response.SetContent(bytes);
      std::string largeContent;
      const std::string reply = BuildReply(response, omitBody, rcKeepAlive, nullptr, &largeContent);
      EXPECT_TRUE(response.Sent());
      const bool apart = size >= ContentApartAfterBytes && !omitBody;
      EXPECT_EQ(reply, omitBody || apart ? head : head + bytes);
      EXPECT_EQ(largeContent, apart ? bytes : "");
    }
  }
}

TEST(HttpReplyTest, HandledReplyWithoutBodyGetsTheStatusLine) {
  TWebResponse response;
  // An empty content type drops the Content-Type line. With no content either, the status text
  // becomes a small HTML body, and no Content-Length is written for it.
  response.SetContentType("");
  EXPECT_EQ(BuildReply(response, false), "HTTP/1.1 200 OK\r\n"
                                         "Connection: close\r\n"
                                         "Server: Skiff/1.0\r\n"
                                         "\r\n"
                                         "<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n");
  TWebResponse head;
  // With the flag true the length still describes the 3 bytes that are held back.
  head.SetContent("abc");
  EXPECT_EQ(BuildReply(head, true), "HTTP/1.1 200 OK\r\n"
                                    "Connection: close\r\n"
                                    "Content-Type: text/html\r\n"
                                    "Content-Length: 3\r\n"
                                    "Server: Skiff/1.0\r\n"
                                    "\r\n");
}

TEST(HttpReplyTest, UnhandledReplyNeverWritesTheStream) {
  TWebResponse untouched;
  EXPECT_EQ(BuildUnhandledReply(untouched, false), "HTTP/1.1 200 OK\r\n"
                                                   "Connection: close\r\n"
                                                   "Content-Type: text/html\r\n"
                                                   "Server: Skiff/1.0\r\n"
                                                   "\r\n");
  TWebResponse withStream;
  withStream.SetBodyStream(std::make_unique<TMemoryStream>("never"));
  // Equal to the reply of a response without a stream, so neither the stream's bytes nor its
  // length leak into the headers.
  EXPECT_EQ(BuildUnhandledReply(withStream, false), BuildUnhandledReply(untouched, false));
  EXPECT_FALSE(withStream.Sent());
}

TEST(HttpReplyTest, ErrorReplyCarriesTheMessage) {
  TWebResponse response;
  response.SetContentType("text/xml");
  response.SetContent("discarded");
  response.SetCustomHeader("X-Gone", "1");
  // The content type survives, while the earlier content and custom header are dropped. The length
  // is that of the message, 8 bytes.
  EXPECT_EQ(BuildErrorReply(response, "Boom <b>", false), "HTTP/1.1 500 Internal Server Error\r\n"
                                                          "Connection: close\r\n"
                                                          "Content-Type: text/xml\r\n"
                                                          "Content-Length: 8\r\n"
                                                          "Server: Skiff/1.0\r\n"
                                                          "\r\n"
                                                          "Boom <b>");
}
