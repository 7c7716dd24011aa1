#include "platform/convert.h"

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
  EXPECT_EQ(TryStrToInt64("$8000000000000000"), std::nullopt);
  EXPECT_EQ(TrimBlanks(std::string_view("\t a b \n")), "a b");
  try {
    StrToInt("12a");
    FAIL() << "no exception";
  } catch (const EConvertError &e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}
