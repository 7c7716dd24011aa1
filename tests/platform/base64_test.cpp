/*
 * Checks Base64Encode and Base64Decode against fixed pairs and then against each other, with a
 * round trip long enough to include line breaks.
 */
#include <skiff/platform/base64.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace skiff;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

} // namespace

TEST(Base64Test, EncodesWithPaddingAndALineBreakEverySeventySixCharacters) {
  const struct {
    std::vector<std::uint8_t> bytes;
    const char *want;
  } cases[] = {
      {{}, ""},
      {{0, 1, 2}, "AAEC"},
      {Bytes("f"), "Zg=="},
      {Bytes("fo"), "Zm8="},
      {Bytes("foo"), "Zm9v"},
      {{0xFB, 0xFF}, "+/8="},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Base64Encode(c.bytes), c.want);
  }
  const std::vector<std::uint8_t> bytes57(57, 0);
  // 57 bytes make 19 groups of 4 characters, exactly one full line, and the break is written even
  // though nothing follows.
  EXPECT_EQ(Base64Encode(bytes57), std::string(76, 'A') + "\r\n");
  const std::vector<std::uint8_t> bytes58(58, 0);
  EXPECT_EQ(Base64Encode(bytes58), std::string(76, 'A') + "\r\nAA==");
}

TEST(Base64Test, DecodesSkippingForeignCharactersAndStoppingAtPadding) {
  const struct {
    const char *text;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {"AAEC", {0, 1, 2}},
      {"Zg==", Bytes("f")},
      {"Zm8=", Bytes("fo")},
      {" Zm\r\n9v\t", Bytes("foo")},
      {"Zm9v!Zg==", Bytes("foof")},
      {"Zm9", Bytes("fo")},    // a partial last group gives what it holds
      {"Zm9vZ", Bytes("foo")}, // a lone trailing character gives nothing
      {"Zg==Zm8=", Bytes("ffo")},
      {"", {}},
  };
  // Padding ends a group, not the input: Zg==Zm8= gives f and then fo. A lone last character holds
  // 6 bits, too few for a byte.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Decode(std::string_view(c.text)), c.want);
  }
  EXPECT_EQ(Base64Decode(std::u16string_view(u"Zm9v\u00E9")), Bytes("foo"));
  std::vector<std::uint8_t> all(300);
  // Multiplying by 7 modulo 256 reaches each byte value within the first 256 steps.
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}
