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

// Names are compared a word at a time: a difference at any offset, in either string width, is
// seen, and only ASCII letters fold ('@' and '`' differ by the same bit as 'A' and 'a').
TEST(TextTest, CaseBlindComparisonAtEveryOffset) {
  const std::string base = "Content-Type-And-More"; // longer than two words
  for (std::size_t size = 1; size <= base.size(); ++size) {
    const std::string a = base.substr(0, size);
    for (std::size_t at = 0; at < size; ++at) {
      SCOPED_TRACE(a + " at " + std::to_string(at));
      std::string other = a;
      const char c = other[at];
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      other[at] = letter ? static_cast<char>(c ^ 0x20) : '@';
      EXPECT_EQ(SameTextIgnoreCase(a, other), letter);
      EXPECT_EQ(SameTextIgnoreCase(Utf8ToUtf16(a), Utf8ToUtf16(other)), letter);
      other[at] = '`';
      std::string at40 = a;
      at40[at] = '@';
      EXPECT_FALSE(SameTextIgnoreCase(at40, other));
      EXPECT_FALSE(SameTextIgnoreCase(Utf8ToUtf16(at40), Utf8ToUtf16(other)));
    }
    EXPECT_TRUE(SameTextIgnoreCase(a, a));
    EXPECT_FALSE(SameTextIgnoreCase(a, a + "x"));
  }
}

// 8-bit values skip UTF-16 only when that changes nothing: the short cut must read exactly what
// the detour reads, also where the ASCII run is skipped a word at a time.
TEST(TextTest, WellFormedUtf8ReadsAsTheUtf16DetourDoes) {
  const struct {
    std::string Text;
    bool WellFormed;
  } cases[] = {
      {"", true},
      {"plain ascii longer than one word", true},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"01234567\x80tail", false},     // stray continuation after a whole word
      {"0123456789abcde\xC3", false},  // cut at the end
      {"\xC0\x80", false},             // overlong
      {"\xE0\x80\x80", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false}, // five-byte form
      {"\xE2\x82x", false},            // continuation missing
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(IsWellFormedUtf8(c.Text), c.WellFormed);
    EXPECT_EQ(WellFormedUtf8(c.Text), Utf16ToUtf8(Utf8ToUtf16(c.Text)));
  }
}
