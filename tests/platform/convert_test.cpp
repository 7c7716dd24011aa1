/*
 * Pins what the text-to-integer functions accept, which range they enforce and how failure is
 * reported. The Try forms return an empty optional, while StrToInt throws with the offending text
 * in its message.
 */
#include <skiff/platform/convert.h>

#include <gtest/gtest.h>

using namespace skiff;

TEST(ConvertTest, IntegersTakeSignDecimalAndHexForms) {
  EXPECT_EQ(TryStrToInt("-2147483648"), -2147483648LL);
  EXPECT_EQ(TryStrToInt("$7FFFFFFF"), 2147483647);
  EXPECT_EQ(TryStrToInt("0xff"), 255);
  EXPECT_EQ(TryStrToInt("2147483648"), std::nullopt);
  EXPECT_EQ(TryStrToInt(" 1"), std::nullopt); // blanks are the caller's business
  EXPECT_EQ(TryStrToInt("+-1"), std::nullopt);
  EXPECT_EQ(TryStrToInt64("-9223372036854775808"), INT64_MIN);
  // Hex digits are read as a magnitude, so this is one past the largest positive value and does
  // not wrap to the minimum.
  EXPECT_EQ(TryStrToInt64("$8000000000000000"), std::nullopt);
  EXPECT_EQ(TrimBlanks(std::string_view("\t a b \n")), "a b");
  try {
    StrToInt("12a");
    FAIL() << "no exception";
  } catch (const EConvertError &e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}

// The lenient syntax serves settings and Host-header ports; the strict one every other caller.
TEST(ConvertTest, StrictAndLenientIntegerSyntax) {
  // Strict hex must fit the signed range after its sign is applied, so $80000000 fails but
  // -$80000000 is the minimum. Lenient hex takes any 32-bit pattern: $FFFFFFFF is -1, and negating
  // that gives 1. Decimal never wraps in either syntax.
  const struct {
    const char *text;
    std::optional<std::int32_t> strict;
    std::optional<std::int32_t> lenient;
  } cases[] = {
      {"8080", 8080, 8080},
      {"  +80", std::nullopt, 80},
      {"\t80", std::nullopt, std::nullopt}, // only spaces lead
      {"80 ", std::nullopt, std::nullopt},
      {"x1F90", std::nullopt, 8080},
      {"X1f90", std::nullopt, 8080},
      {"0X1f90", 8080, 8080},
      {"$7FFFFFFF", 2147483647, 2147483647},
      {"$80000000", std::nullopt, -2147483647 - 1},
      {"$FFFFFFFF", std::nullopt, -1},
      {"-$FFFFFFFF", std::nullopt, 1},
      {"-$80000000", -2147483647 - 1, -2147483647 - 1},
      {"$100000000", std::nullopt, std::nullopt},
      {"2147483648", std::nullopt, std::nullopt},
      {"-2147483649", std::nullopt, std::nullopt},
      {"99999999999", std::nullopt, std::nullopt},
      {"x", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"$-1", std::nullopt, std::nullopt},
      {"- 1", std::nullopt, std::nullopt},
      {"80x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TryStrToInt(c.text), c.strict);
    EXPECT_EQ(TryStrToInt(c.text, TIntSyntax::Lenient), c.lenient);
  }
}
