#include <skiff/soap/mime_handler.h>
#include <skiff/web/web_request.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "support/files.h"
#include "support/raises.h"

using namespace skiff;
namespace fs = std::filesystem;

namespace {

// Stands in the written root part twice, in angle brackets as Content-ID and bare as
// Content-Location, and again in the start parameter of the content type.
constexpr const char *Root = "http://skiff.example.org/rootpart.xml";

class MimeHandlerTest : public testing::Test {
protected:
  // Files anywhere below the directory: received parts lie in a private directory inside it.
  std::size_t FilesInDir() const { return FTemp.FileCount(); }
  // Whether `path` is a received part's file below the directory.
  bool IsPartFile(const std::string &path) const {
    // rfind with position 0 can match only at the very start, so both calls are prefix tests. The
    // first accepts any depth below FDir, the second looks at the last path component alone.
    return path.rfind(FDir, 0) == 0 &&
           fs::path(path).filename().string().rfind("CorvaneSoapAttachment", 0) == 0;
  }

  // Must stay declared before FDir, which is initialised from its path; members are initialised in
  // order of declaration.
  test::TTempDir FTemp{"skiff-mime"};
  // Ends in a slash, so a name can be appended directly, as in FDir + "missing/", and the prefix
  // test cannot match a sibling directory whose name merely begins the same way.
  std::string FDir = FTemp.Path().string() + "/";
};

// Expected state of one received part. An absent Content-Type or transfer encoding is expected as
// an empty string, and id may come from Content-Location when the part has no Content-ID.
struct TWantPart {
  const char *id;
  const char *contentType;
  // UTF-16, unlike the other texts, because the record's Encoding() is compared with u"" literals.
  const char16_t *encoding;
  std::string bytes;
};

} // namespace

// Parameter names match without regard to case and must match whole, so xboundary does not count.
// Inside quotes a ";" or the text boundary=no is plain data, and \" yields a bare quote. An empty
// result stands both for a type that is not multipart/related and for a missing boundary.
TEST(MimeBoundaryTest, BoundaryFromContentType) {
  const struct {
    const char *contentType;
    const char *want;
  } cases[] = {
      {"multipart/related; boundary=XYZ; type=text/xml", "XYZ"},
      {"Multipart/Related; boundary=\"XYZ\"", "XYZ"},
      {"multipart/related; boundary=XYZ", "XYZ"},
      {"multipart/related; boundary=;x", ";x"}, // a ";" right after "=" does not cut
      {"multipart/related; BOUNDARY=XYZ", "XYZ"},
      {"multipart/related;Boundary = XYZ ;type=text/xml", "XYZ"},
      {"multipart/related; type=\"text/xml\"; start=\"<a;boundary=no>\"; boundary=\"=_a b;c\"",
       "=_a b;c"},
      {"multipart/related; boundary=\"q\\\"x\"", "q\"x"},
      {"multipart/related; xboundary=XYZ", ""},
      {"multipart/related; type=text/xml", ""},
      {"multipart/related", ""},
      {"text/xml; boundary=XYZ", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(BoundaryFromContentType(c.contentType), c.want);
  }
  // The writer's own content type is fixed text; its boundary must agree with the delimiters
  // expected in the writer tests below.
  EXPECT_EQ(MultipartContentType(), "multipart/related; boundary=MIME_boundaryQ7X9532143182121; "
                                    "start=\"<http://skiff.example.org/rootpart.xml>\"");
}

TEST_F(MimeHandlerTest, ReadsRequestBodiesIntoEnvelopeAndParts) {
  const std::string binary("\x00\x01\r\n--B\r\n\xFF", 10);
  std::string manyLines; // several copy chunks, and one line longer than a line read
  for (int i = 0; i < 3000; ++i)
    manyLines += "line " + std::to_string(i) + "\r\n";
  manyLines += std::string(25000, 'x');
  const struct {
    const char *name;
    std::string contentType;
    std::string body;
    std::string envelope;
    std::vector<TWantPart> parts;
  } cases[] = {
      {"all parts with Content-Length",
       "multipart/related; boundary=B; type=text/xml",
       "\r\n--B\r\nContent-Type: text/xml\r\nContent-Length: 5\r\n\r\n<e/>\n"
       "\r\n--B\r\ncontent-id: <p1>\r\ncontent-type: image/png\r\n"
       "Content-Transfer-Encoding: binary\r\ncontent-length: 10\r\n\r\n" +
           binary +
           "\r\n--B\r\nContent-Location: http://x/y\r\nContent-Length: 3\r\n\r\nabc"
           "\r\n--B--\r\n",
       "<e/>\n",
       {{"<p1>", "image/png", u"binary", binary}, {"http://x/y", "", u"", "abc"}}},
      {"without Content-Length the CR LF before the delimiter is the delimiter's",
       "multipart/related; boundary=B",
       "--B\r\nContent-Type: text/xml\r\n\r\n<e/>\r\n--B\r\nContent-ID: <a>\r\n\r\nline1\r\nline2"
       "\r\n--b--\r\n",
       "<e/>",
       {{"<a>", "", u"", "line1\r\nline2"}}},
      {"an empty part, and one whose content ends in a line break of its own",
       "multipart/related; boundary=B",
       "--B\r\nA: 1\r\n\r\n<e/>\r\n--B\r\nContent-ID: <empty>\r\n\r\n\r\n--B\r\nContent-ID: "
       "<crlf>\r\n\r\n"
       "abc\r\n\r\n--B--",
       "<e/>",
       {{"<empty>", "", u"", ""}, {"<crlf>", "", u"", "abc\r\n"}}},
      {"blank lines before the first delimiter; the boundary given alone",
       "B",
       "\r\n\r\n--B\r\nContent-Type: text/xml\r\n\r\n<e/>\r\n--B--",
       "<e/>",
       {}},
      {"a part with Content-Length after one without",
       "multipart/related; boundary=B",
       "--B\r\nA: 1\r\n\r\nenv\r\n--B\r\nContent-ID: <1>\r\nContent-Length: 2\r\n\r\nxy"
       "\r\n--B\r\nContent-ID: <2>\r\n\r\nz\r\n--B--\r\n",
       "env",
       {{"<1>", "", u"", "xy"}, {"<2>", "", u"", "z"}}},
      {"the closing delimiter does not end the reading",
       "multipart/related; boundary=B",
       "--B\r\nA: 1\r\n\r\nenv\r\n--B--\r\nContent-ID: <late>\r\n\r\nz\r\n--B--\r\n",
       "env",
       {{"<late>", "", u"", "z"}}},
      {"a long part without Content-Length",
       "multipart/related; boundary=B",
       "--B\r\nA: 1\r\n\r\nenv\r\n--B\r\nContent-ID: <long>\r\n\r\n" + manyLines + "\r\n--B--",
       "env",
       {{"<long>", "", u"", manyLines}}},
      {"no boundary: nothing is read",
       "multipart/related; type=text/xml",
       "--B\r\nContent-Length: 3\r\n\r\nenv\r\n--B--",
       "",
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TSoapDataList list;
    EXPECT_EQ(ReadMultipartBody(c.body, c.contentType, FDir, list), c.envelope);
    ASSERT_EQ(list.Count(), c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list[i].Id(), c.parts[i].id);
      EXPECT_EQ(list[i].ContentType(), c.parts[i].contentType);
      EXPECT_EQ(list[i].Encoding(), c.parts[i].encoding);
      EXPECT_TRUE(IsPartFile(list[i].CacheFile())) << list[i].CacheFile();
      EXPECT_EQ(test::ReadFile(list[i].CacheFile()), c.parts[i].bytes);
    }
  }
  EXPECT_EQ(FilesInDir(), 0u); // every part went with its list
}

TEST_F(MimeHandlerTest, DelimiterLines) {
  const struct {
    const char *line; // the last line of the body, after the root part's content
    bool delimiter;
  } cases[] = {
      {"--B\r\n", true},   {"--b--", true},   {"--B--\r\n", true}, {"B", true},
      {"b\r\n", true},     {"--B", false},    {"--B-\r\n", false}, {"B--\r\n", false},
      {" --B\r\n", false}, {"--B--x", false}, {"--BB\r\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    TSoapDataList list;
    const std::string body = std::string("--B\r\nA: 1\r\n\r\nenv\r\n") + c.line;
    try {
      EXPECT_EQ(ReadMultipartBody(body, "multipart/related; boundary=B", FDir, list), "env");
      EXPECT_TRUE(c.delimiter);
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message(), "Error reading from Mime Request Stream");
      EXPECT_FALSE(c.delimiter);
    }
  }
}

// Header entries are stored as name=value by replacing the first colon and blank: "X-Extra: 1: 2"
// becomes "X-Extra=1: 2", with the later one untouched. A line without that pair, such as
// "X-Odd:no-blank", is kept as it stands.
TEST_F(MimeHandlerTest, KeepsHeaderEntriesAndRootHeaders) {
  const std::string body = "--B\r\nContent-Type: text/xml\r\nX-Odd:no-blank\r\n\r\nenv\r\n"
                           "--B\r\nContent-ID: <a>\r\nX-Extra: 1: 2\r\n\r\nv\r\n--B--";
  TWebRequestStream source(body);
  TMemoryStream envelope;
  TSoapDataList list;
  std::vector<std::string> rootHeaders;
  TMimeAttachmentHandler handler;
  // The boundary is given alone here, where other tests pass a whole content type. Root headers go
  // to the separate vector and never into the list, which holds attachments only.
  handler.ReadMultipart(source, envelope, FDir, list, &rootHeaders, "B");
  EXPECT_EQ(rootHeaders, (std::vector<std::string>{"Content-Type=text/xml", "X-Odd:no-blank"}));
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list[0].Headers(), (std::vector<std::string>{"Content-ID=<a>", "X-Extra=1: 2"}));
  EXPECT_EQ(handler.LastLine(), "--B--");
}

// A failure keeps the parts finished before it and drops the one in progress, so the number of
// records and the number of files must agree after each error.
TEST_F(MimeHandlerTest, ReadingErrors) {
  const struct {
    const char *name;
    std::string body;
    const char *message;
    std::size_t partsKept;
  } cases[] = {
      {"Content-Length beyond the body",
       "--B\r\nContent-Length: 3\r\n\r\nenv\r\n--B\r\nContent-Length: 99\r\n\r\nshort\r\n--B--",
       "Insufficient data for Content-Length", 0},
      {"body ends inside a part", "--B\r\nX: 1\r\n\r\nenv\r\n--B\r\nContent-ID: <a>\r\n\r\nopen",
       "Error reading from Mime Request Stream", 0},
      {"Content-Length not a number", "--B\r\nContent-Length: 1O\r\n\r\nenv",
       "'1O' is not a valid integer value", 0},
      {"error after a good part",
       "--B\r\nX: 1\r\n\r\nenv\r\n--B\r\nContent-ID: <a>\r\n\r\nok\r\n--B\r\nContent-ID: "
       "<b>\r\n\r\nopen",
       "Error reading from Mime Request Stream", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TSoapDataList list;
    EXPECT_EQ(test::MessageOf<Exception>(
                  [&] { ReadMultipartBody(c.body, "multipart/related; boundary=B", FDir, list); }),
              c.message);
    EXPECT_EQ(list.Count(), c.partsKept);
    EXPECT_EQ(FilesInDir(), c.partsKept); // the part being read when it failed is gone
  }
  // This body is well formed; the only thing wrong is the directory, which does not exist.
  TSoapDataList list;
  EXPECT_EQ(test::MessageOf<Exception>([&] {
              ReadMultipartBody(
                  "--B\r\nX: 1\r\n\r\nenv\r\n--B\r\nContent-ID: <a>\r\n\r\nv\r\n--B--",
                  "multipart/related; boundary=B", FDir + "missing/", list);
            }),
            "No access to temporary file");
}

TEST_F(MimeHandlerTest, PartsAndHeaderBlocksHaveALimit) {
  const std::string root = "--B\r\nX: 1\r\n\r\nenv\r\n";
  const auto parts = [&](int count) {
    std::string body = root;
    for (int i = 1; i < count; ++i)
      body += "--B\r\nContent-Length: 1\r\n\r\nx\r\n";
    return body + "--B--\r\n";
  };
  // A part with `lines` header lines of `lineBytes` bytes each, line end included.
  const auto headerBlock = [&](int lines, std::size_t lineBytes) {
    std::string body = root + "--B\r\n";
    for (int i = 0; i < lines; ++i)
      body += "X-" + std::to_string(i % 10) + ": " + std::string(lineBytes - 7, 'h') + "\r\n";
    return body + "\r\nx\r\n--B--\r\n";
  };
  const char *headerTooLarge = "Part header too large in the multipart request";
  const struct {
    const char *name;
    std::string body;
    const char *message; // nullptr: read
    std::size_t records;
  } cases[] = {
      {"1000 parts", parts(1000), nullptr, 999},
      {"1001 parts", parts(1001), "Too many parts in the multipart request", 999},
      {"100 header lines", headerBlock(100, 10), nullptr, 1},
      {"101 header lines", headerBlock(101, 10), headerTooLarge, 0},
      {"64 KiB of header lines", headerBlock(8, 8192), nullptr, 1},
      {"a byte more", headerBlock(8, 8192).insert(root.size() + 6, "h"), headerTooLarge, 0},
      {"101 lines in the root part", "--B\r\n" + headerBlock(101, 10).substr(root.size() + 5),
       headerTooLarge, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TSoapDataList list;
    std::string message;
    try {
      EXPECT_EQ(ReadMultipartBody(c.body, "multipart/related; boundary=B", FDir, list), "env");
    } catch (const Exception &e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.message ? c.message : "");
    EXPECT_EQ(list.Count(), c.records);
    list.Clear();
    EXPECT_EQ(FilesInDir(), 0u);
  }
}

// Numbering starts at 0 inside a new directory for the request, so the hundred files of the same
// names one level up neither shift the numbers nor get overwritten.
TEST_F(MimeHandlerTest, TemporaryFilesAreNewPrivateAndNumberedFromZero) {
  // Files of the old flat naming, as a killed server left them, are neither probed nor touched.
  const std::string taken = FDir + "CorvaneSoapAttachment0";
  test::WriteFile(taken, "someone else's");
  for (int i = 1; i < 100; ++i)
    test::WriteFile(FDir + "CorvaneSoapAttachment" + std::to_string(i), "stale");
  TSoapDataList list;
  ReadMultipartBody("--B\r\nX: 1\r\n\r\nenv\r\n--B\r\nContent-Length: 1\r\n\r\na\r\n"
                    "--B\r\nContent-Length: 1\r\n\r\nb\r\n--B--",
                    "multipart/related; boundary=B", FDir, list);
  ASSERT_EQ(list.Count(), 2u);
  // Taken from the first record; the second must lie in the same directory, which itself sits
  // directly below FDir.
  const fs::path privateDir = fs::path(list[0].CacheFile()).parent_path();
  EXPECT_EQ(privateDir.parent_path().string() + "/", FDir);
  EXPECT_EQ(list[0].CacheFile(), (privateDir / "CorvaneSoapAttachment0").string());
  EXPECT_EQ(list[1].CacheFile(), (privateDir / "CorvaneSoapAttachment1").string());
  EXPECT_EQ(test::ReadFile(taken), "someone else's");
  // The mask keeps the permission bits and drops the file type. The directory must be open to its
  // owner alone, and so must the file, without execute permission.
  struct stat st {};
  ASSERT_EQ(::stat(privateDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(list[0].CacheFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MimeHandlerTest, ConcurrentRequestsNeverShareAFile) {
  constexpr int threads = 4, rounds = 25;
  std::vector<std::thread> workers;
  std::vector<std::string> failures(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        const std::string payload = "thread " + std::to_string(t) + " round " + std::to_string(r);
        TSoapDataList list;
        ReadMultipartBody("--B\r\nX: 1\r\n\r\nenv\r\n--B\r\nContent-ID: <a>\r\n\r\n" + payload +
                              "\r\n--B--",
                          "multipart/related; boundary=B", FDir, list);
        if (list.Count() != 1 || test::ReadFile(list[0].CacheFile()) != payload)
          failures[t] = payload;
      }
    });
  }
  for (auto &w : workers)
    w.join();
  for (const std::string &f : failures)
    EXPECT_EQ(f, "");
  EXPECT_EQ(FilesInDir(), 0u);
}

// ReadLine returns at most 10240 bytes and keeps the line end in its result. A blank line is
// therefore "\r\n", and an empty string can mean the end of the data.
TEST(WebRequestStreamTest, LinesNeverSplitACrLf) {
  const std::string longLine(10239, 'a');
  // 10239 bytes plus the CR fill one read exactly and leave the LF outside. The 10245 b's have no
  // line end and come back as 10240 and 5.
  const std::string body = longLine + "\r\nnext\r\n" + std::string(10245, 'b');
  TWebRequestStream stream(body);
  EXPECT_EQ(stream.ReadLine(), longLine); // 10240 bytes read end in CR: the CR LF waits
  EXPECT_EQ(stream.Position(), 10239);
  EXPECT_EQ(stream.ReadLine(), "\r\n");
  EXPECT_EQ(stream.ReadLine(), "next\r\n");
  EXPECT_EQ(stream.ReadLine(), std::string(10240, 'b'));
  EXPECT_EQ(stream.ReadLine(), "bbbbb");
  EXPECT_EQ(stream.ReadLine(), "");
  EXPECT_EQ(test::MessageOf<Exception>([&] { stream.Write("x", 1); }), "method not supported");
}

// Members join into one range of positions: abc at 0 to 2, DEF at 3 to 5, nothing for the empty
// text, gh at 6 and 7. Reading an aggregate without members is an error, whereas reading past the
// end returns 0.
TEST(AggregatedStreamTest, ReadsMembersInTurnFromAnyPosition) {
  TAggregatedStream stream;
  char buffer[16];
  EXPECT_EQ(test::MessageOf<Exception>([&] { stream.Read(buffer, 1); }),
            "TAggregateStream Error: no internal streams");
  TMemoryStream borrowed("DEF");
  stream.AddText("abc");
  stream.AddStream(borrowed);
  stream.AddText("");
  stream.AddText("gh");
  EXPECT_EQ(stream.Size(), 8);
  EXPECT_EQ(stream.ReadAll(), "abcDEFgh");
  stream.Seek(2, soBeginning);
  // Starts on the last byte of the first member and must go on into the second within a single
  // call.
  ASSERT_EQ(stream.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "cDEF");
  EXPECT_EQ(stream.Position(), 6);
  // One byte before the end is position 7. Asking for 16 bytes there gives a short count, not an
  // error.
  stream.Seek(-1, soEnd);
  ASSERT_EQ(stream.Read(buffer, 16), 1u);
  EXPECT_EQ(buffer[0], 'h');
  stream.Seek(20, soBeginning); // past the end: nothing to read
  EXPECT_EQ(stream.Read(buffer, 16), 0u);
  EXPECT_EQ(test::MessageOf<Exception>([&] { stream.Write("x", 1); }), "method not supported");
}

// An empty list still produces a root part and a closing delimiter, with no line end after the
// latter. Passing false leaves the charset out of the root's Content-Type.
TEST(MultipartWriterTest, WithoutAttachmentsStillMultipart) {
  TSoapDataList none;
  TMultipartBody body = BuildMultipartBody("<env/>", none, false);
  const std::string want = std::string("\r\n--MIME_boundaryQ7X9532143182121\r\n"
                                       "Content-Type: text/xml\r\n"
                                       "Content-ID: <") +
                           Root + ">\r\nContent-Location: " + Root +
                           "\r\n"
                           "Content-Length: 6\r\n"
                           "\r\n"
                           "<env/>\r\n"
                           "\r\n--MIME_boundaryQ7X9532143182121--";
  EXPECT_EQ(body.Stream->ReadAll(), want);
  // Counts the whole body with delimiters and headers, unlike the 6 inside the root part, which
  // covers "<env/>" alone.
  EXPECT_EQ(body.ContentLength, static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(body.ContentType, MultipartContentType());
}

// Checks the order within a part: Content-ID, then the record's own headers, then length, type
// and, only where one was set, the transfer encoding. The text part shows text/plain although no
// type was set on it.
TEST(MultipartWriterTest, AttachmentPartsByteForByte) {
  TSoapDataList list;
  TSOAPAttachment png;
  png.SetSourceStream(std::make_unique<TMemoryStream>(std::string("\x89PNG\0", 5)));
  png.SetContentType("image/png");
  QueueAttachment(list, png, "I1");
  TSOAPAttachment text;
  text.SetSourceString("hi");
  text.SetEncoding(u"8bit");
  text.Headers().push_back("X-Not-Copied: 1"); // a record starts with its own headers
  QueueAttachment(list, text, "I2");
  // Added to the queued record, so it is written, while the header put on the attachment before
  // queuing is not.
  list[1].Headers().push_back("X-Note: yes");
  TMultipartBody body = BuildMultipartBody("<env/>", list, true);
  list.Clear(); // the body owns the streams now
  // The envelope and the PNG bytes are followed by an extra CR LF before the next delimiter, the
  // last part is not. Content-Length leaves that CR LF out, so a reader using the length gets the
  // exact content.
  const std::string want = std::string("\r\n--MIME_boundaryQ7X9532143182121\r\n"
                                       "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                       "Content-ID: <") +
                           Root + ">\r\nContent-Location: " + Root +
                           "\r\n"
                           "Content-Length: 6\r\n"
                           "\r\n"
                           "<env/>\r\n"
                           "\r\n--MIME_boundaryQ7X9532143182121\r\n"
                           "Content-ID: <I1>\r\n"
                           "Content-Length: 5\r\n"
                           "Content-Type: image/png\r\n"
                           "\r\n" +
                           std::string("\x89PNG\0", 5) +
                           "\r\n"
                           "\r\n--MIME_boundaryQ7X9532143182121\r\n"
                           "Content-ID: <I2>\r\n"
                           "X-Note: yes\r\n"
                           "Content-Length: 2\r\n"
                           "Content-Type: text/plain\r\n"
                           "Content-transfer-encoding: 8bit\r\n"
                           "\r\n"
                           "hi"
                           "\r\n--MIME_boundaryQ7X9532143182121--";
  // Read in small pieces so reads cross member boundaries.
  std::string got;
  // Seven bytes are shorter than a delimiter line, so many reads start or end in the middle of
  // one. The loop stops when Read returns 0.
  char piece[7];
  body.Stream->SetPosition(0);
  while (std::size_t n = body.Stream->Read(piece, sizeof piece))
    got.append(piece, n);
  EXPECT_EQ(got, want);
  EXPECT_EQ(body.ContentLength, static_cast<std::int64_t>(want.size()));
}

// The reader must undo what the writer did, including the extra CR LF after the root part, which
// it has to skip as a blank line before the delimiter.
TEST_F(MimeHandlerTest, WrittenResponseReadsBackAsARequest) {
  TSoapDataList out;
  TSOAPAttachment a;
  // Twelve bytes that end in CR LF and hold a line starting with two dashes: neither may be taken
  // for part structure.
  a.SetSourceStream(std::make_unique<TMemoryStream>(std::string("one\r\n--two\r\n", 12)));
  QueueAttachment(out, a, "X");
  // The accented letter takes two bytes in UTF-8, so the envelope is 13 bytes for 12 characters. A
  // length counted in characters would lose the final ">" on reading back.
  TMultipartBody body = BuildMultipartBody("<env>\u00e9</env>", out, false);
  TSoapDataList in;
  const std::string envelope =
      ReadMultipartBody(body.Stream->ReadAll(), body.ContentType, FDir, in);
  EXPECT_EQ(envelope, "<env>\u00e9</env>");
  ASSERT_EQ(in.Count(), 1u);
  EXPECT_EQ(in[0].Id(), "<X>");
  // The id is stored with its angle brackets, and matching must see past both the brackets and the
  // cid: prefix.
  EXPECT_TRUE(AttachmentIdMatches(in[0].Id(), "<cid:X>"));
  EXPECT_EQ(test::ReadFile(in[0].CacheFile()), std::string("one\r\n--two\r\n", 12));
}

// Shows the order of calls on the interface: start, add root headers, finish, then take the
// stream. Root headers can still be added after the start, and the callback does not run when
// there are no attachments.
TEST(MultipartHandlerTest, InterfaceHandsOverTheBody) {
  TRef<IMultipartHandler> handler = NewMultipartHandler("multipart/related");
  TSoapDataList none;
  TMemoryStream envelope("<e/>");
  int sent = 0;
  handler->SetOnSendAttachment([&](TStream &, TSOAPAttachment &) { ++sent; });
  handler->StartMultipart(envelope, none);
  EXPECT_EQ(handler->GetBoundary(), "MIME_boundaryQ7X9532143182121");
  handler->AddRootHeader("Content-Type: text/xml");
  handler->FinishMultipart();
  std::unique_ptr<TStream> body = handler->TakeMultipartStream();
  // The handler goes before the body is read, so the taken stream must not depend on it.
  handler.Reset();
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->ReadAll().ends_with("<e/>\r\n\r\n--MIME_boundaryQ7X9532143182121--"));
  EXPECT_EQ(sent, 0);
}

TEST_F(MimeHandlerTest, ReadsAWebRequestThroughTheInterface) {
  const std::string contentType = "multipart/related; boundary=\"B\"; type=text/xml";
  TWebRequest request("POST", "/soap/IMyInterface", "HTTP/1.1", {{"Content-Type", contentType}},
                      "--B\r\nContent-Type: text/xml\r\n\r\n<e/>\r\n--B\r\n"
                      "Content-ID: <a>\r\n\r\nbytes\r\n--B--\r\n",
                      8080);
  TWebRequestStream source(request);
  TMemoryStream envelope;
  TSoapDataList list;
  TRef<IMultipartHandler> handler = NewMultipartHandler(request.ContentType());
  handler->ReadMultipart(source, envelope, FDir, list, nullptr, request.ContentType());
  EXPECT_EQ(envelope.Data(), "<e/>");
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(test::ReadFile(list[0].CacheFile()), "bytes");
}
