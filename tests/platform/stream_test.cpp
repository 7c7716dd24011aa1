#include <skiff/platform/stream.h>

#include <gtest/gtest.h>

#include <memory>

#include <skiff/platform/exception.h>

#include "support/raises.h"

namespace skiff {
namespace {

// Owned and borrowed bytes must read and seek alike: the multipart reader takes either.
TEST(StreamTest, MemoryAndByteViewStreamsReadAndSeekAlike) {
  const std::string bytes = "abcdefgh";
  std::unique_ptr<TStream> streams[] = {std::make_unique<TMemoryStream>(bytes),
                                        std::make_unique<TByteViewStream>(bytes)};
  for (auto &stream : streams) {
    char buffer[16];
    EXPECT_EQ(stream->Size(), 8);
    ASSERT_EQ(stream->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(stream->Seek(2, soCurrent), 5);
    EXPECT_EQ(stream->ReadToEnd(), "fgh");
    EXPECT_EQ(stream->Seek(-2, soEnd), 6);
    ASSERT_EQ(stream->Read(buffer, 16), 2u);
    EXPECT_EQ(std::string(buffer, 2), "gh");
    EXPECT_EQ(stream->Seek(20, soBeginning), 20); // past the end: nothing to read
    EXPECT_EQ(stream->Read(buffer, 16), 0u);
    EXPECT_EQ(test::MessageOf<Exception>([&] { stream->Seek(-9, soEnd); }),
              "Stream position before its start");
    EXPECT_EQ(stream->Position(), 20); // a refused seek leaves the position
    EXPECT_EQ(stream->ReadAll(), bytes);
  }
  EXPECT_EQ(test::MessageOf<Exception>([&] { streams[1]->Write("x", 1); }), "method not supported");
}

TEST(StreamTest, MemoryStreamWritesOverAndPastItsEnd) {
  TMemoryStream stream("abc");
  stream.Seek(1, soBeginning);
  stream.WriteText("XY");
  EXPECT_EQ(stream.Data(), "aXY");
  stream.Seek(5, soBeginning);
  stream.WriteText("z");
  EXPECT_EQ(stream.Data(), std::string("aXY\0\0z", 6)); // the gap is zeros
}

} // namespace
} // namespace skiff
