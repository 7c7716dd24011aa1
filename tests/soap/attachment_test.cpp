/*
 * Pins down how an attachment holds its content, as a file, a stream or a string, and who frees it
 * in the end. Incoming parts sit in a list, are found by the id in an envelope reference and are
 * then taken over by a parameter object. Outgoing results go the other way: they are queued into a
 * list, which must keep the content alive after the result object is gone. The keep flag of a
 * cache file and the ownership of a stream move along with the content, so the tests look at the
 * disk and at the ownership after each hand-over.
 */
#include <skiff/soap/attachment.h>
#include <skiff/soap/invocation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "support/files.h"

using namespace skiff;
namespace fs = std::filesystem;

namespace {

class AttachmentTest : public testing::Test {
protected:
  // Returns the full path, because the tests still need it to look for the file after the
  // attachment that held it is gone.
  std::string MakeFile(const std::string &name, const std::string &bytes) {
    const std::string path = (FDir / name).string();
    test::WriteFile(path, bytes);
    return path;
  }

  // gtest builds a new fixture object for each test, so the directory lasts for one test body and
  // its paths stay usable until that body ends.
  test::TTempDir FDir{"skiff-att"};
};

std::string ReadAllOf(TStream &stream) { return stream.ReadAll(); }

// An attachment whose cache file is a received part (as the reader makes them).
std::unique_ptr<TSOAPAttachmentData> Received(const std::string &id, const std::string &path) {
  auto record = std::make_unique<TSOAPAttachmentData>();
  record->SetId(id);
  record->SetCacheFile(path);
  // Needed because a record keeps its cache file by default. With false, whichever object holds
  // the file last deletes it.
  record->SetKeepCacheFile(false);
  record->SetContentType("image/png");
  record->SetEncoding(u"binary");
  record->Headers() = {"Content-ID=" + id};
  return record;
}

} // namespace

TEST(AttachmentIdTest, MatchesReferencesLikeTheEnvelopeWritesThem) {
  // The rows fit one rule: the id must equal "<" plus the text after the first colon of the
  // reference. "<cid:abc>" leaves "abc>", which makes "<abc>". Without a colon the whole reference
  // is the rest, so "<plain>" needs the id "<<plain>". An empty reference makes "<", which an
  // empty id does not equal.
  const struct {
    const char *id;
    const char *reference;
    bool want;
  } cases[] = {
      {"<abc>", "<cid:abc>", true},
      {"<ABC>", "<CID:abc>", true}, // no regard to case
      {"abc", "<cid:abc>", false},  // the id keeps its angle brackets
      {"<abc>", "<cid:abcd>", false},
      {"<http://x/y>", "<http://x/y>", true}, // a location is compared whole
      {"http://x/y", "<http://x/y>", false},
      {"<x/y>", "<uri:x/y>", true}, // any other scheme: the text after the first colon
      {"<plain>", "<plain>", false},
      {"<<plain>", "<plain>", true}, // no colon: the whole reference after "<"
      {"", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.id) + " vs " + c.reference);
    EXPECT_EQ(AttachmentIdMatches(c.id, c.reference), c.want);
  }
}

TEST_F(AttachmentTest, ResolvesTheFirstMatchingRecord) {
  TSoapDataList list;
  list.Add(Received("<one>", MakeFile("a", "1")));
  list.Add(Received("<two>", MakeFile("b", "2")));
  // Differs from the second id by case alone, so both match "<cid:two>" and the order in the list
  // decides. The result points into the list, not at a copy.
  list.Add(Received("<TWO>", MakeFile("c", "3")));
  EXPECT_EQ(ResolveAttachmentRef(list, "<cid:two>"), &list[1]);
  EXPECT_EQ(ResolveAttachmentRef(list, "<cid:one>"), &list[0]);
  EXPECT_EQ(ResolveAttachmentRef(list, "<cid:three>"), nullptr);
}

TEST_F(AttachmentTest, UnclaimedReceivedPartsAreDeletedAndClaimedOnesMoveToTheParameter) {
  const std::string claimed = MakeFile("claimed", "payload");
  const std::string unclaimed = MakeFile("unclaimed", "junk");
  auto target = std::make_unique<TSOAPAttachment>();
  // An earlier source that the take-over must replace: the read below has to give "payload", not
  // "old".
  target->SetSourceString("old");
  {
    TSoapDataList list;
    list.Add(Received("<p1>", claimed));
    list.Add(Received("<p2>", unclaimed));
    TSOAPAttachmentData *record = ResolveAttachmentRef(list, "<cid:p1>");
    ASSERT_NE(record, nullptr);
    // From here the file's life hangs on the target. The record stays in the list but must no
    // longer delete the file when the list goes.
    TakeOverAttachment(*target, *record);
    EXPECT_EQ(target->CacheFile(), claimed);
    EXPECT_EQ(target->ContentType(), "image/png");
    EXPECT_EQ(target->Encoding(), u"binary");
    EXPECT_EQ(target->Headers(), std::vector<std::string>{"Content-ID=<p1>"});
    EXPECT_EQ(ReadAllOf(*target->SourceStream()), "payload");
  } // the request ends: its list is cleared
  EXPECT_FALSE(fs::exists(unclaimed));
  EXPECT_TRUE(fs::exists(claimed));
  // The duty to delete came over with the file, so freeing the parameter removes it.
  target.reset(); // whoever kept the parameter frees it
  EXPECT_FALSE(fs::exists(claimed));
}

TEST_F(AttachmentTest, QueuedCacheFileOutlivesTheAttachmentUntilTheListIsCleared) {
  const std::string path = MakeFile("cached", "bytes");
  TSoapDataList list;
  {
    TSOAPAttachmentData result; // a result freed with its call, before the body is sent
    result.SetCacheFile(path);
    // Without the hand-over in QueueAttachment, this flag would delete the file at the end of the
    // block, before the body could be read.
    result.SetKeepCacheFile(false);
    result.SetContentType("image/gif");
    // An empty encoding has to reach the record as it is and not turn back into the default
    // "binary".
    result.SetEncoding(u"");
    TSOAPAttachmentData &record = QueueAttachment(list, result, "ID-1");
    EXPECT_EQ(record.Id(), "ID-1");
    // The id is stored bare, and the angle brackets are added in the header line alone.
    EXPECT_EQ(record.Headers(), std::vector<std::string>{"Content-ID: <ID-1>"});
    EXPECT_EQ(record.CacheFile(), path);
    EXPECT_EQ(record.ContentType(), "image/gif");
    EXPECT_EQ(record.Encoding(), u"");
  }
  ASSERT_TRUE(fs::exists(path));
  // Read after the result has been destroyed, so the record cannot lean on anything the result
  // owned.
  EXPECT_EQ(ReadAllOf(*list[0].SourceStream()), "bytes");
  list.Clear();
  EXPECT_FALSE(fs::exists(path));
}

TEST(AttachmentQueueTest, TakesStreamOwnershipOrSourceString) {
  TSoapDataList list;
  TSOAPAttachment owned;
  owned.SetSourceStream(std::make_unique<TMemoryStream>("owned bytes"));
  owned.SetContentType("application/x-a");
  QueueAttachment(list, owned, "A");
  // One stream may have one owner. The record becomes it and the source drops to a reference, or
  // both destructors would free the stream.
  EXPECT_EQ(owned.StreamOwnership(), soReference);
  EXPECT_EQ(list[0].StreamOwnership(), soOwned);
  EXPECT_EQ(ReadAllOf(*list[0].SourceStream()), "owned bytes");
  EXPECT_EQ(list[0].ContentType(), "application/x-a");
  EXPECT_EQ(list[0].Encoding(), u""); // a stream source clears the encoding

  TMemoryStream kept("kept bytes");
  TSOAPAttachment borrowed;
  borrowed.SetSourceStream(&kept);
  QueueAttachment(list, borrowed, "B");
  EXPECT_EQ(list[1].StreamOwnership(), soReference);
  // A borrowed stream is passed on as the same pointer, so the caller has to keep it alive until
  // the queued record has been read.
  EXPECT_EQ(list[1].SourceStream(), &kept);

  TSOAPAttachment text;
  text.SetSourceString("hello");
  QueueAttachment(list, text, "C");
  EXPECT_EQ(ReadAllOf(*list[2].SourceStream()), "hello");
  EXPECT_EQ(list[2].ContentType(), "text/plain");
}

TEST_F(AttachmentTest, SourceSettersFollowTheirDefaults) {
  TSOAPAttachment a;
  EXPECT_EQ(a.ContentType(), "application/binary");
  EXPECT_EQ(a.Encoding(), u"binary");
  EXPECT_EQ(a.SourceStream(), nullptr);

  // Both are blanked to show that the file setter fills them in again, with "8bit" in place of the
  // initial "binary".
  a.SetContentType("");
  a.SetEncoding(u"");
  const std::string file = MakeFile("src", "from file");
  a.SetSourceFile(file);
  EXPECT_EQ(a.ContentType(), "application/binary");
  EXPECT_EQ(a.Encoding(), u"8bit");
  EXPECT_EQ(ReadAllOf(*a.SourceStream()), "from file");
  EXPECT_EQ(a.StreamOwnership(), soOwned);

  a.SetSourceString("text");
  EXPECT_EQ(a.SourceFile(), "");
  EXPECT_EQ(a.ContentType(), "text/plain");
  EXPECT_EQ(ReadAllOf(*a.SourceStream()), "text");
  EXPECT_TRUE(fs::exists(file)); // a source file is never ours to delete

  TMemoryStream stream("abc");
  // Moved off the start on purpose: a new stream source is rewound to 0, so its content is read
  // whole.
  stream.SetPosition(2);
  a.SetSourceStream(&stream);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(a.Encoding(), u"");
  EXPECT_EQ(a.ContentType(), "application/binary");
  EXPECT_EQ(a.StreamOwnership(), soReference);
}

TEST(AttachmentStreamTest, PassingTheCurrentStreamOnlyChangesItsOwnership) {
  // Owns the stream between the two calls, while the attachment merely refers to it.
  std::unique_ptr<TStream> takenBack;
  {
    TSOAPAttachment a;
    a.SetSourceStream(std::make_unique<TMemoryStream>("abc"));
    // Set after the stream, since taking a new stream source resets both the type and the
    // encoding.
    a.SetContentType("image/png");
    a.SetEncoding(u"8bit");
    TStream *stream = a.SourceStream();
    stream->SetPosition(2);

    a.SetSourceStream(stream); // as a reference: the caller owns it now
    // Must follow the call above: until the attachment has given up its ownership, this would make
    // a second owner.
    takenBack.reset(stream);
    EXPECT_EQ(a.StreamOwnership(), soReference);
    EXPECT_EQ(a.SourceStream(), stream);
    EXPECT_EQ(a.ContentType(), "image/png");
    EXPECT_EQ(a.Encoding(), u"8bit");
    // A stream treated as new would have been rewound to 0, so position 2 shows that the setter
    // recognised its own pointer.
    EXPECT_EQ(stream->Position(), 2);

    a.SetSourceStream(std::move(takenBack)); // owned again, nothing else changes
    EXPECT_EQ(a.StreamOwnership(), soOwned);
    EXPECT_EQ(a.SourceStream(), stream);
    EXPECT_EQ(a.ContentType(), "image/png");
    EXPECT_EQ(a.Encoding(), u"8bit");
    EXPECT_EQ(stream->Position(), 2);
  } // the attachment frees the stream it owns; the sanitizer sees a leak or a double free
}

TEST_F(AttachmentTest, DestructionDeletesTheCacheFileUnlessKept) {
  const std::string dropped = MakeFile("dropped", "x");
  const std::string kept = MakeFile("kept", "y");
  {
    TSOAPAttachmentData a;
    a.SetCacheFile(dropped);
    a.SetKeepCacheFile(false);
    TSOAPAttachmentData b;
    b.SetCacheFile(kept); // a record's cache file is kept unless told otherwise
    EXPECT_TRUE(b.KeepCacheFile());
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(kept));
}

TEST(AttachmentIdTest, NewIdsAreBracelessGuids) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewAttachmentId();
    // An assertion that stops the test, because the indexing below needs the full length: 32 hex
    // digits and 4 hyphens make 36.
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');
    EXPECT_EQ(id.find_first_of("{}"), std::string::npos);
    ids.insert(id);
  }
  // The set drops duplicates, so 100 entries mean that no id came twice.
  EXPECT_EQ(ids.size(), 100u);
}

TEST_F(AttachmentTest, RecordsAndTakenOverParametersAreFreeStandingDuringACall) {
  const std::string path = MakeFile("part", "data");
  TSoapDataList list;
  std::unique_ptr<TSOAPAttachment> kept;
  {
    TInvContext context;
    // Makes the context current while the parameter is created, which is how the parameter gets
    // its owner. Declared after the context, so it is undone before the context dies.
    TCurrentInvContextGuard current(&context);
    // The reader creates a parameter object through the class: the call's context owns it.
    auto *param = static_cast<TSOAPAttachment *>(TSOAPAttachment::StaticClassInfo()->Create());
    EXPECT_EQ(param->DataContext(), &context);
    TSOAPAttachmentData &record = list.Add(Received("<a>", path));
    EXPECT_EQ(record.DataContext(), nullptr); // the list owns it, not the call
    // Must also release the parameter from the context. Otherwise the context would free at the
    // end of the block an object that kept owns as well.
    TakeOverAttachment(*param, record);
    EXPECT_EQ(param->DataContext(), nullptr);
    kept.reset(param); // the service kept the parameter beyond its call
  }
  list.Clear();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(ReadAllOf(*kept->SourceStream()), "data");
  kept.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(AttachmentTest, EnvelopeReferencesRoundTrip) {
  TXmlDocument doc;
  TXmlNode root = doc.CreateDocumentElement("r");
  TSoapDataList outgoing;
  TSOAPAttachment result;
  result.SetSourceString("payload");
  const std::string id = WriteAttachmentRef(root.AddChild("return"), result, outgoing);
  EXPECT_EQ(root.Xml(), "<r><return href=\"cid:" + id + "\"/></r>");
  ASSERT_EQ(outgoing.Count(), 1u);
  EXPECT_EQ(outgoing[0].Id(), id);

  // The part as a client sends it back: Content-ID with angle brackets.
  TSoapDataList incoming;
  incoming.Add(Received("<" + id + ">", MakeFile("in", "payload")));
  TSOAPAttachment param;
  // A stale source and header, which reading the reference has to replace rather than add to.
  param.SetSourceFile("/nonexistent");
  param.Headers().push_back("Old: header");
  ASSERT_TRUE(ReadAttachmentRef(root.FirstElementChild(), param, incoming));
  EXPECT_EQ(param.SourceFile(), "");
  EXPECT_EQ(param.Headers(), incoming[0].Headers());
  EXPECT_EQ(ReadAllOf(*param.SourceStream()), "payload");

  TSOAPAttachment missing;
  // A node without an href is no reference: the call reports false and leaves the parameter
  // without a source.
  EXPECT_FALSE(ReadAttachmentRef(root.AddChild("other"), missing, incoming));
  EXPECT_EQ(missing.SourceStream(), nullptr);
}
