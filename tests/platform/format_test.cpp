#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

#include <gtest/gtest.h>

using namespace skiff;

TEST(FormatTest, FillsPlaceholders) {
  EXPECT_EQ(Format("Service \"%s\" failed: %d", "Skiff 1", 5), "Service \"Skiff 1\" failed: 5");
  EXPECT_EQ(Format("OLE error %.8x", static_cast<unsigned>(0x8000FFFF)), "OLE error 8000ffff");
  EXPECT_EQ(Format("%.8x", 0x1F), "0000001f");
  EXPECT_EQ(Format("100%% of %s", "x"), "100% of x");
  EXPECT_EQ(Format("missing %s"), "missing %s");
  EXPECT_EQ(Format("%x", -1), "ffffffff");
}

TEST(TextTest, Utf8RoundTripAndMalformedInput) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
  std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");             // truncated
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80x"), u"\uFFFD\uFFFDx"); // overlong
  EXPECT_EQ(Utf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD");     // lone surrogate
  EXPECT_TRUE(SameTextIgnoreCase("GetValue", "getVALUE"));
  EXPECT_FALSE(SameTextIgnoreCase("GetValue", "GetValu"));
}
