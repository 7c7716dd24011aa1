#include <skiff/soap/type_translator.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <skiff/platform/text.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/xs_types.h>

#include "support/raises.h"
#include "support/time_zone.h"

using namespace skiff;

namespace {

// Gives UTF-8, so results compare with plain literals and stay readable in a failure report.
std::string Narrow(const std::u16string &s) { return Utf16ToUtf8(s); }

// Expected values come from the library's own encoder, whose day counts are pinned to plain
// numbers in DateTimesUseTheDayCountForm.
double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms, "test").Value;
}

} // namespace

// Fifteen digits are used when they read back to the same value, more when they do not. That is
// why the smallest denormal keeps all of 4.94065645841247E-324 though a shorter text would do,
// while 1.0 / 3 needs sixteen digits. Plain notation runs from 0.0001 up to below 1E15, and
// negative zero loses its sign.
TEST(TypeTranslatorTest, FormatsFloatsWithFifteenDigitsOrTheShortestExactTextAndTheExponentSwitch) {
  const struct {
    double value;
    const char *want;
  } cases[] = {
      {1.5, "1.5"},
      {100, "100"},
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {0.00012345, "0.00012345"},
      {1e15, "1E15"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {9999999999999999.0, "1E16"},                   // rounds up to sixteen digits
      {12345678901234567.0, "1.2345678901234568E16"}, // 15 digits would not read back
      {-2.5e-10, "-2.5E-10"},
      {1e100, "1E100"},
      {-1.25e-300, "-1.25E-300"},
      {123.456, "123.456"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {1.0000000000000002, "1.0000000000000002"},
      {3.14, "3.14"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Narrow(FormatXmlFloat(c.value)), c.want);
  }
}

// A single is written shortest: no digits beyond those that tell it from its neighbours.
TEST(TypeTranslatorTest, FormatsSinglesAsTheShortestTextThatReadsBack) {
  const struct {
    float value;
    const char *want;
  } cases[] = {
      {0.1f, "0.1"},
      {1.5f, "1.5"},
      {1.0f / 3, "0.33333334"},
      {16777216.0f, "16777216"},
      {std::nextafter(1.0f, 2.0f), "1.0000001"},
      {std::numeric_limits<float>::min(), "1.1754944E-38"},
      {std::numeric_limits<float>::max(), "3.4028235E38"},
      {-std::numeric_limits<float>::max(), "-3.4028235E38"},
      {std::numeric_limits<float>::denorm_min(), "1E-45"},
      {0.0f, "0"},
      {std::numeric_limits<float>::infinity(), "INF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Narrow(FormatXmlSingle(c.value)), c.want);
  }
}

// The special names are read in any case, but "infinity" and "+INF" are refused. Too small a
// number becomes zero while too large a one fails: 1e-400 gives 0, 1e400 raises. Hexadecimal is
// for integers, so 0x10 is no float.
TEST(TypeTranslatorTest, ParsesFloatsAndRejectsWhatIsNoDecimalNumber) {
  const struct {
    const char16_t *text;
    double want;
  } good[] = {
      {u"1.5", 1.5},        {u"-1.5", -1.5},
      {u"+2", 2},           {u"5.", 5},
      {u".25", 0.25},       {u"1E-5", 1e-5},
      {u"1e+3", 1000},      {u"-2.5E-10", -2.5e-10},
      {u"0.1", 0.1},        {u"1e-400", 0},
      {u"007", 7},          {u"inf", INFINITY},
      {u"Inf", INFINITY},   {u"INF", INFINITY},
      {u"-inf", -INFINITY}, {u"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto &c : good) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(ParseXmlFloat(c.text), c.want);
  }
  // NaN is not equal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(ParseXmlFloat(u"NaN")));
  EXPECT_TRUE(std::isnan(ParseXmlFloat(u"nan")));

  // The message quotes the text as it was given, with characters outside ASCII in UTF-8.
  const struct {
    const char16_t *text;
    const char *message;
  } bad[] = {
      {u"", "'' is not a valid floating point value"},
      {u"+INF", "'+INF' is not a valid floating point value"},
      {u"1,5", "'1,5' is not a valid floating point value"},
      {u" 1.5", "' 1.5' is not a valid floating point value"}, // the caller strips blanks
      {u"1e", "'1e' is not a valid floating point value"},
      {u".", "'.' is not a valid floating point value"},
      {u"0x10", "'0x10' is not a valid floating point value"},
      {u"1e400", "'1e400' is not a valid floating point value"},
      {u"infinity", "'infinity' is not a valid floating point value"},
      {u"1\u00E9", "'1\xC3\xA9' is not a valid floating point value"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { ParseXmlFloat(c.text); }), c.message);
  }
}

// Beyond the double range, where the first significant digit stands against the point decides
// between zero (too small) and a failure (too large); leading zeros of the fraction count.
TEST(TypeTranslatorTest, FloatsBeyondTheRangeUnderflowToZeroOrFail) {
  // 1000e-330 is 1e-327 and 0.0000000001e-320 is 1e-330, both below half of the smallest denormal.
  // The last exponent has twenty digits and does not fit a 64-bit integer, yet it must still count
  // as very small.
  const char16_t *zeros[] = {u"1000e-330", u"0.0000000001e-320", u"-1e-400",
                             u"1e-99999999999999999999"};
  for (const char16_t *text : zeros) {
    SCOPED_TRACE(Narrow(text));
    const double value = ParseXmlFloat(text);
    EXPECT_EQ(value, 0);
    // Zero and negative zero compare equal, so the sign needs a check of its own. It survives
    // underflow: -1e-400 gives negative zero.
    EXPECT_EQ(std::signbit(value), text[0] == u'-');
  }
  // 0.001e312 is 1e309 and 00019e307 is 1.9e308, both above the largest double of about 1.8e308.
  // Judging by the written exponent alone would pass the second one.
  const struct {
    const char16_t *text;
    const char *message;
  } bad[] = {
      {u"0.001e312", "'0.001e312' is not a valid floating point value"},
      {u"00019e307", "'00019e307' is not a valid floating point value"},
      {u"1e99999999999999999999", "'1e99999999999999999999' is not a valid floating point value"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { ParseXmlFloat(c.text); }), c.message);
  }
  // The counterpart to the failures: the exponent 310 looks too large, but the three places behind
  // the point bring the number down to 1e307.
  EXPECT_EQ(ParseXmlFloat(u"0.001e310"), 1e307);
}

// Blanks around the number are dropped, and a sign may stand before a $ or 0x prefix, so "-$10" is
// -16. A sign after the prefix is refused, as in "0x-1".
TEST(TypeTranslatorTest, ParsesIntegersOfBothWidths) {
  const struct {
    const char16_t *text;
    std::int64_t want;
  } good32[] = {
      {u"  42  ", 42},
      {u"-1", -1},
      {u"+7", 7},
      {u"$FF", 255},
      {u"0x10", 16},
      {u"-$10", -16},
      {u"0X7fffffff", 2147483647},
      {u"2147483647", 2147483647},
      {u"-2147483648", -2147483648LL},
      {u"\t\r\n5", 5},
  };
  for (const auto &c : good32) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(ParseXmlInt(c.text), c.want);
  }
  EXPECT_EQ(ParseXmlInt64(u" 9223372036854775807 "), 9223372036854775807LL);
  EXPECT_EQ(ParseXmlInt64(u"-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // The same text is refused by the 32-bit reader below, which ends at 2147483647.
  EXPECT_EQ(ParseXmlInt64(u"4294967295"), 4294967295LL);

  // The message quotes the text after the blanks are dropped, so three blanks are reported as an
  // empty text.
  const struct {
    const char16_t *text;
    const char *message;
  } bad[] = {
      {u"", "'' is not a valid integer value"},
      {u"   ", "'' is not a valid integer value"},
      {u"2147483648", "'2147483648' is not a valid integer value"},
      {u"4294967295", "'4294967295' is not a valid integer value"},
      {u"1.0", "'1.0' is not a valid integer value"},
      {u"1 2", "'1 2' is not a valid integer value"},
      {u"--1", "'--1' is not a valid integer value"},
      {u"$", "'$' is not a valid integer value"},
      {u"0x-1", "'0x-1' is not a valid integer value"},
      {u"abc", "'abc' is not a valid integer value"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { ParseXmlInt(c.text); }), c.message);
  }
  // One above the largest 64-bit value: it must fail and not wrap to the negative end.
  EXPECT_EQ(test::MessageOf<EConvertError>([] { ParseXmlInt64(u"9223372036854775808"); }),
            "'9223372036854775808' is not a valid integer value");
}

// A tie goes to the even neighbour, so 1.5 and 2.5 both give 2. 2.4999 and 2.5001 are no ties and
// go to the nearer side.
TEST(TypeTranslatorTest, RoundsHalvesToTheEvenNeighbour) {
  const struct {
    double value;
    std::int64_t want;
  } cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},    {-0.5, 0},  {-1.5, -2},
               {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {1e18, 1000000000000000000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RoundHalfEven(c.value), c.want);
  }
  // 9.3e18 is above the 64-bit limit of about 9.22e18. A value with no 64-bit result gives an
  // empty optional, and the caller decides what error that is.
  EXPECT_EQ(RoundHalfEven(9.3e18), std::nullopt);
  EXPECT_EQ(RoundHalfEven(NAN), std::nullopt);
  EXPECT_EQ(RoundHalfEven(-INFINITY), std::nullopt);
}

TEST(TypeTranslatorTest, DateTimesUseTheDayCountForm) {
  // Day zero is 30 December 1899, and the value is the number of days from there with the time of
  // day as the fraction.
  EXPECT_EQ(Date(1899, 12, 30), 0.0);
  // Two days after day zero, plus half a day for noon.
  EXPECT_EQ(Date(1900, 1, 1, 12), 2.5);
  EXPECT_EQ(Date(1899, 12, 29, 6), -1.25); // before day zero the fraction is subtracted
  EXPECT_EQ(Date(2024, 3, 5), 45356.0);
  // The last millisecond of a leap day: an inexact fraction must not round the time into 1 March.
  const TDateTimeFields f = DecodeDateTime(TDateTime{Date(2024, 2, 29, 23, 59, 58, 999)});
  EXPECT_EQ(f.Year, 2024);
  EXPECT_EQ(f.Month, 2);
  EXPECT_EQ(f.Day, 29);
  EXPECT_EQ(f.Hour, 23);
  EXPECT_EQ(f.Minute, 59);
  EXPECT_EQ(f.Second, 58);
  EXPECT_EQ(f.Millisecond, 999);
  // The whole part gives the day, one before day zero, and the fraction 0.25 gives 06:00 on that
  // day. Read as a plain offset, -1.25 would be 18:00 on 28 December.
  const TDateTimeFields g = DecodeDateTime(TDateTime{-1.25});
  EXPECT_EQ(g.Day, 29);
  EXPECT_EQ(g.Hour, 6);
}

// Adds nothing to the base; it gives the tests about zones a suite of their own.
class TypeTranslatorZoneTest : public ::testing::Test {};

// The value already is local time, so the clock reading in the text is the same in every zone and
// just the suffix changes.
TEST_F(TypeTranslatorZoneTest, WritesLocalTimeWithTheCurrentOffset) {
  const double value = Date(2024, 3, 5, 14, 7, 9, 120);
  {
    test::TZoneGuard zone("UTC");
    EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{value})), "2024-03-05T14:07:09.120Z");
  }
  {
    // A fixed rule so the test does not depend on today's daylight saving.
    test::TZoneGuard zone("CET-1");
    EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{value})), "2024-03-05T14:07:09.120+01:00");
  }
  {
    // Zone rules in this form count hours to the west as positive, so 3:30 here is written as
    // -03:30, and the CET-1 above as +01:00.
    test::TZoneGuard zone("<-0330>3:30");
    EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{value})), "2024-03-05T14:07:09.120-03:30");
  }
  {
    test::TZoneGuard zone("UTC");
    // The ends of the four-digit year range: year 1 is padded to 0001, and the last millisecond of
    // 9999 must not spill over.
    EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{Date(1, 1, 1)})), "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{Date(9999, 12, 31, 23, 59, 59, 999)})),
              "9999-12-31T23:59:59.999Z");
    // A date before day zero, where the value is negative and the fraction still counts forward
    // from midnight.
    EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{Date(1850, 6, 1, 18, 30)})),
              "1850-06-01T18:30:00.000Z");
  }
}

TEST_F(TypeTranslatorZoneTest, OffsetFollowsTheZoneDatabaseNow) {
  // Berlin's offset today is +01:00 or +02:00 depending on the season; compare with the C library.
  test::TZoneGuard zone("Europe/Berlin");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A positive tm_isdst means that daylight saving is in force at this moment, which adds an hour
  // to Berlin's standard offset.
  const std::string want = local.tm_isdst > 0 ? "+02:00" : "+01:00";
  const std::string text = Narrow(FormatXmlDateTime(TDateTime{Date(2024, 1, 15, 10)}));
  EXPECT_EQ(text, "2024-01-15T10:00:00.000" + want); // today's offset, even for a winter date

  // Set while the Berlin guard is still alive. The guards are destroyed in reverse order, so this
  // one ends first.
  test::TZoneGuard newYork("America/New_York");
  // Filled again because local still holds Berlin's answer.
  localtime_r(&now, &local);
  const std::string wantNy = local.tm_isdst > 0 ? "-04:00" : "-05:00";
  EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{Date(2024, 7, 15, 10)})),
            "2024-07-15T10:00:00.000" + wantNy);
}

// Text without an offset counts as UTC, so the bare date 2024-03-05 becomes 01:00 local time in
// CET-1. With an offset the time goes to UTC first and then to the local zone: 14:07 at -05:00 is
// 19:07 UTC and 20:07 in CET-1. Fractions are rounded to milliseconds, so .12351 gives 124, and
// what follows the seconds without being a fraction or an offset is ignored.
TEST_F(TypeTranslatorZoneTest, ReadsTextAsUtcOrWithItsOffsetIntoLocalTime) {
  const struct {
    const char *zone;
    const char16_t *text;
    double want;
  } cases[] = {
      {"CET-1", u"2024-03-05T14:07:09.5Z", Date(2024, 3, 5, 15, 7, 9, 500)},
      {"CET-1", u"2024-03-05", Date(2024, 3, 5, 1)},
      {"CET-1", u"2024-03-05T14:07:09+01:00", Date(2024, 3, 5, 14, 7, 9)},
      {"CET-1", u"2024-03-05T14:07:09.123-05:00", Date(2024, 3, 5, 20, 7, 9, 123)},
      {"UTC", u"2024-03-05T14:07:09.1234", Date(2024, 3, 5, 14, 7, 9, 123)},
      {"UTC", u"2024-03-05T14:07:09.12351", Date(2024, 3, 5, 14, 7, 9, 124)},
      {"UTC", u"2024-03-05T23:59:59.9999Z", Date(2024, 3, 6)}, // rounds into the next day
      {"UTC", u"2024-03-05T14:07:09.01", Date(2024, 3, 5, 14, 7, 9, 10)},
      {"UTC", u"2024-03-05T14:07:09", Date(2024, 3, 5, 14, 7, 9)},
      {"UTC", u"2024-03-05T14:07:09Z", Date(2024, 3, 5, 14, 7, 9)},
      {"UTC", u"2024-03-05T14:07:09-12:59", Date(2024, 3, 6, 3, 6, 9)},
      {"UTC", u"2024-03-05T00:30:00+01:00", Date(2024, 3, 4, 23, 30)},
      {"UTC", u"2024-03-05T14:07:09junk", Date(2024, 3, 5, 14, 7, 9)},
      {"UTC", u"2024/03/05T14-07-09", Date(2024, 3, 5, 14, 7, 9)}, // separators not examined
      {"UTC", u"12024-03-05T00:00:00", Date(12024, 3, 5)},
      {"<-0330>3:30", u"2024-03-05T12:00:00Z", Date(2024, 3, 5, 8, 30)},
      {"<-0330>3:30", u"2024-01-01T01:00:00Z", Date(2023, 12, 31, 21, 30)},
      {"UTC", u"1899-12-29T06:00:00", -1.25},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + Narrow(c.text));
    // One guard for each case, because the rows change the zone the text is read into.
    test::TZoneGuard zone(c.zone);
    EXPECT_EQ(ParseXmlDateTime(c.text).Value, c.want);
  }
}

// Writing appends today's offset and reading takes today's offset off again, so the two cancel
// whatever the season of the stored date. If one side went by the date's own season, this would be
// an hour out for part of the year.
TEST_F(TypeTranslatorZoneTest, WrittenDateTimesReadBackInEveryZone) {
  for (const char *zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    test::TZoneGuard guard(zone);
    const double value = Date(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(ParseXmlDateTime(FormatXmlDateTime(TDateTime{value})).Value, value);
  }
}

TEST(TypeTranslatorTest, MalformedDateTimesRaiseTheirMessages) {
  test::TZoneGuard zone("UTC");
  const struct {
    const char16_t *text;
    const char *message;
  } cases[] = {
      {u"2024-03", "Invalid date string: 2024-03"},
      {u"2024-3-5T00:00:00", "Invalid date string: 2024-3-5"},
      {u"2024-0a-05", "Invalid date string: 2024-0a-05"},
      {u"", "Invalid date string: "},
      {u"2024-03-05T14:07", "Invalid time string: 14:07"},
      {u"2024-03-05T14:07:0x", "Invalid time string: 14:07:0x"},
      {u"2024-03-05T14:07:09.", "Invalid time string: 14:07:09."},
      {u"2024-03-05T14:07:09.Z", "Invalid time string: 14:07:09.Z"},
      {u"2024-03-05T14:07:09+01:", "Invalid time string: 14:07:09+01:"},
      {u"2024-03-05T14:07:09.5+01", "Invalid time string: 14:07:09.5+01"},
      {u"2024-03-05T14:07:09+0a:00", "Hour Offset portion of time invalid"},
      {u"2024-03-05T14:07:09+01:0", "Hour Offset portion of time invalid"},
      {u"2024-03-05T14:07:09+15:00", "Invalid hour offset: 15"},
      {u"2024-03-05T14:07:09+14:30", "Invalid hour offset: 14"},
      {u"2024-03-05T14:07:09-01:60", "Invalid minute: 60"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::MessageOf<EXSDateTimeException>([&] { ParseXmlDateTime(c.text); }), c.message);
  }
}

// These texts have the right shape but name no real day or time, so they raise EConvertError and
// the message quotes the whole text. A caller that handles both kinds of bad input has to expect
// both exception types.
TEST(TypeTranslatorTest, CalendarInvalidDateTimesRaiseAConversionError) {
  test::TZoneGuard zone("UTC");
  const struct {
    const char16_t *text;
    const char *message;
  } cases[] = {
      {u"2024-02-30T00:00:00", "'2024-02-30T00:00:00' is not a valid date and time"},
      {u"2023-02-29", "'2023-02-29' is not a valid date and time"},
      {u"2024-13-01", "'2024-13-01' is not a valid date and time"},
      {u"2024-00-10", "'2024-00-10' is not a valid date and time"},
      {u"0000-01-01", "'0000-01-01' is not a valid date and time"},
      {u"-2024-01-01", "'-2024-01-01' is not a valid date and time"},
      {u"2024-03-05T24:00:00", "'2024-03-05T24:00:00' is not a valid date and time"},
      {u"2024-03-05T12:60:00", "'2024-03-05T12:60:00' is not a valid date and time"},
      {u"2024-03-05T12:00:60", "'2024-03-05T12:00:60' is not a valid date and time"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { ParseXmlDateTime(c.text); }), c.message);
  }
  // The counterpart to 2023-02-29: the day is accepted in a leap year.
  EXPECT_EQ(ParseXmlDateTime(u"2024-02-29").Value, Date(2024, 2, 29));
  // Writing has the same refusal for a value that is no date, and quotes the number in its place.
  EXPECT_EQ(test::MessageOf<EConvertError>([] { FormatXmlDateTime(TDateTime{NAN}); }),
            "'NaN' is not a valid date and time");
}

// Numbers must not follow the process locale. Runs only where a locale with a decimal comma is
// installed.
TEST(TypeTranslatorTest, TextFormsIgnoreACommaDecimalLocale) {
  // The names of locales differ between systems, so several spellings and languages are tried. The
  // first one that can be set and has a decimal comma is taken.
  const char *candidates[] = {"de_DE.UTF-8", "de_DE.utf8",  "fr_FR.UTF-8", "fr_FR.utf8",
                              "nl_NL.UTF-8", "ru_RU.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8",
                              "pt_BR.UTF-8", "de_DE",       "fr_FR"};
  const char *found = nullptr;
  for (const char *name : candidates)
    if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
      found = name;
      break;
    }
  if (!found) {
    // The search may have left some other locale set, one without a comma, so it is undone before
    // the test is skipped.
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  // Sets the C++ global locale too, so that conversions through streams would pick up the comma as
  // well as those through the C library.
  std::locale::global(std::locale(found));
  test::TZoneGuard zone("UTC");
  EXPECT_EQ(Narrow(FormatXmlFloat(1.5)), "1.5");
  EXPECT_EQ(Narrow(FormatXmlFloat(-2.5e-10)), "-2.5E-10");
  EXPECT_EQ(ParseXmlFloat(u"1.5"), 1.5);
  EXPECT_EQ(test::MessageOf<EConvertError>([] { ParseXmlFloat(u"1,5"); }),
            "'1,5' is not a valid floating point value");
  // Such a locale may also group thousands, so a long integer is checked in both directions for a
  // separator creeping in.
  EXPECT_EQ(ParseXmlInt(u"1234567"), 1234567);
  EXPECT_EQ(Narrow(FormatXmlInt(1234567)), "1234567");
  EXPECT_EQ(Narrow(FormatXmlDateTime(TDateTime{Date(2024, 3, 5, 14, 7, 9, 120)})),
            "2024-03-05T14:07:09.120Z");
  // Reached even when a check above fails, because EXPECT does not leave the function. An early
  // return added before this point would leave the comma locale set for the tests that follow.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
}

// ---- Conversions by type descriptor ---------------------------------------------------------

namespace skiff {
// Stored in one byte, which lets a test below put 0xFF there, a value that has no name.
enum TTestColor : std::uint8_t { tcRed, tcGreen, tcDarkBlue };
// The names stand in the order of the values. Text is matched against the whole name, prefix
// included.
SKIFF_ENUM(TTestColor, "uTest", "tcRed", "tcGreen", "tcDarkBlue");
} // namespace skiff

namespace {

const TTypeTranslator &Translator() { return TypeTranslator(); }

// Reads `text` into a T that starts as `initial`, checks the stored value and writes it back.
template <class T>
void CheckRoundTrip(const char16_t *text, T want, const char *wantText, T initial = T()) {
  SCOPED_TRACE(Narrow(text));
  T value = initial;
  // The false says that the element is not marked nil. The call must return true even when it
  // leaves the storage alone, as it does for an empty character.
  EXPECT_TRUE(Translator().TextToNative(TypeInfoOf<T>(), text, false, &value));
  EXPECT_EQ(value, want);
  EXPECT_EQ(Narrow(Translator().NativeToText(TypeInfoOf<T>(), &value)), wantText);
}

// Expects the conversion to fail and returns the message. Choose an initial value that the text
// could not produce, or a partial write would go unnoticed.
template <class T> std::string ReadError(const char16_t *text, T initial) {
  T value = initial;
  // Catches the common base class, because number errors and date errors come as different
  // exception types.
  std::string message = test::MessageOf<Exception>(
      [&] { Translator().TextToNative(TypeInfoOf<T>(), text, false, &value); });
  EXPECT_EQ(value, initial) << "storage changed by a failed conversion";
  return message;
}

// Writes the value and reads the text back into fresh storage of the same type.
template <class T> void CheckWrittenReadsBack(T value) {
  const std::u16string text = Translator().NativeToText(TypeInfoOf<T>(), &value);
  T back{};
  Translator().TextToNative(TypeInfoOf<T>(), text, false, &back);
  // Compares bits, since == would accept negative zero for zero. A long double has ten bytes of
  // value here, and the rest of its storage is padding whose contents mean nothing.
  EXPECT_TRUE(std::memcmp(&back, &value, std::is_same_v<T, long double> ? 10 : sizeof(T)) == 0)
      << Narrow(text);
}

} // namespace

// Every finite value reads back bit for bit: neighbours of simple values, the extremes, and
// values spread over the whole range from a fixed seed.
TEST(TypeTranslatorTest, FormattedFloatsReadBackExactly) {
  // The neighbours made by nextafter differ from a simple value in the last bit, so they come back
  // wrong if too few digits are written.
  std::vector<double> doubles = {1.5,
                                 0.1,
                                 1e-5,
                                 3.141592653589793,
                                 -2.5e-10,
                                 1e300,
                                 std::nextafter(1.0, 2.0),
                                 std::nextafter(0.1, 1.0),
                                 std::nextafter(1e15, 0.0),
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::denorm_min()};
  std::vector<float> singles = {0.1f, std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::denorm_min()};
  // A fixed start makes each run test the same values, so a failure can be repeated. Each step
  // multiplies and adds, and unsigned arithmetic wraps at 64 bits.
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    double d = 0;
    // Taking the bits as a double spreads the values over all exponents. Patterns that turn out as
    // NaN or infinity are dropped by the check below.
    std::memcpy(&d, &seed, sizeof d);
    if (std::isfinite(d))
      doubles.push_back(d);
    float f = 0;
    // Uses the upper half, because the low bits of such a generator repeat after few steps.
    const auto bits = static_cast<std::uint32_t>(seed >> 32);
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f))
      singles.push_back(f);
  }
  for (double v : doubles) {
    SCOPED_TRACE(v);
    // Doubles go through the free functions and the translator. The other types have just the
    // translator's path.
    EXPECT_EQ(ParseXmlFloat(FormatXmlFloat(v)), v);
    CheckWrittenReadsBack<double>(v);
  }
  for (float v : singles) {
    SCOPED_TRACE(v);
    CheckWrittenReadsBack<float>(v);
  }
  for (long double v : {0.1L, 1.0L / 3, std::numeric_limits<long double>::min(),
                        std::numeric_limits<long double>::max(), std::nextafter(1.0L, 2.0L)}) {
    SCOPED_TRACE(static_cast<double>(v));
    CheckWrittenReadsBack<long double>(v);
  }
  // The shift binds before the or, so the third value is 2 to the power 53 plus 1, the first whole
  // number a double cannot hold. It would come back changed if these 64-bit types were converted
  // through double.
  for (std::int64_t v : {INT64_MAX, INT64_MIN, std::int64_t{1} << 53 | 1, std::int64_t{-1}}) {
    SCOPED_TRACE(v);
    CheckWrittenReadsBack<TComp>(TComp{v});
    CheckWrittenReadsBack<TCurrency>(TCurrency{v});
  }
}

// A narrow type reads the text as a wider integer and keeps the low bits: 300 is 256 + 44 and is
// stored as 44, and 40000 becomes 40000 - 65536 = -25536. No error is raised for this.
TEST(TypeTranslatorTest, IntegersKeepTheLowBitsOfTheirWidth) {
  const struct {
    const char16_t *text;
    std::int8_t want;
    const char *wantText;
  } sbyte[] = {{u"-1", -1, "-1"}, {u"127", 127, "127"}, {u"128", -128, "-128"}, {u"300", 44, "44"}};
  for (const auto &c : sbyte)
    CheckRoundTrip<std::int8_t>(c.text, c.want, c.wantText);
  const struct {
    const char16_t *text;
    std::uint8_t want;
    const char *wantText;
  } ubyte[] = {
      {u"300", 44, "44"}, {u"255", 255, "255"}, {u"-1", 255, "255"}, {u" $7f ", 127, "127"}};
  for (const auto &c : ubyte)
    CheckRoundTrip<std::uint8_t>(c.text, c.want, c.wantText);
  const struct {
    const char16_t *text;
    std::int16_t want;
    const char *wantText;
  } sword[] = {{u"-32768", -32768, "-32768"}, {u"40000", -25536, "-25536"}};
  for (const auto &c : sword)
    CheckRoundTrip<std::int16_t>(c.text, c.want, c.wantText);
  const struct {
    const char16_t *text;
    // For this type -1 has all sixteen bits set and reads as 65535, while 65536 has none of them
    // set and gives 0.
    std::uint16_t want;
    const char *wantText;
  } uword[] = {{u"-1", 65535, "65535"}, {u"65536", 0, "0"}, {u"0x10", 16, "16"}};
  for (const auto &c : uword)
    CheckRoundTrip<std::uint16_t>(c.text, c.want, c.wantText);
  const struct {
    const char16_t *text;
    std::int32_t want;
    const char *wantText;
  } slong[] = {{u"  42  ", 42, "42"}, {u"-2147483648", INT32_MIN, "-2147483648"}};
  for (const auto &c : slong)
    CheckRoundTrip<std::int32_t>(c.text, c.want, c.wantText);
  // Unsigned 32-bit values are written unsigned; the signed reading of their bits reads too.
  const struct {
    const char16_t *text;
    // The accepted texts run from -2147483648 to 4294967295, so two texts can give one value: -1
    // and 4294967295 have the same bits.
    std::uint32_t want;
    const char *wantText;
  } ulongs[] = {{u"-1", 4294967295u, "4294967295"},
                {u"4294967295", 4294967295u, "4294967295"},
                {u"-2147483648", 2147483648u, "2147483648"},
                {u"2147483647", 2147483647u, "2147483647"}};
  for (const auto &c : ulongs)
    CheckRoundTrip<std::uint32_t>(c.text, c.want, c.wantText);
  CheckRoundTrip<std::int64_t>(u" 9223372036854775807", INT64_MAX, "9223372036854775807");
  CheckRoundTrip<std::int64_t>(u"-4294967296", -4294967296LL, "-4294967296");

  EXPECT_EQ(ReadError<std::int32_t>(u"", 7), "'' is not a valid integer value");
  // One above the largest unsigned 32-bit value. Bits are not cut off here as they are for the
  // narrow types.
  EXPECT_EQ(ReadError<std::uint32_t>(u"4294967296", 7),
            "'4294967296' is not a valid integer value");
  // The cut to eight bits comes after the reading, so a text beyond 32 bits is an error even for
  // the smallest type.
  EXPECT_EQ(ReadError<std::int8_t>(u"-2147483649", 7),
            "'-2147483649' is not a valid integer value");
  EXPECT_EQ(ReadError<std::uint8_t>(u"1.5", 7), "'1.5' is not a valid integer value");
  EXPECT_EQ(ReadError<std::int64_t>(u"x", 7), "'x' is not a valid integer value");
}

TEST(TypeTranslatorTest, FloatVarietiesConvertBothWays) {
  CheckRoundTrip<double>(u" 1.5 ", 1.5, "1.5");
  CheckRoundTrip<double>(u"1e-5", 1e-5, "1E-5");
  CheckRoundTrip<double>(u"-inf", -INFINITY, "-INF");
  CheckRoundTrip<float>(u"0.1", 0.1f, "0.1");
  CheckRoundTrip<long double>(u"2.5", 2.5L, "2.5");
  // Currency keeps four decimals; halves go to the even neighbour.
  const struct {
    const char16_t *text;
    std::int64_t want;
    const char *wantText;
  } currency[] = {
      {u"12.34567", 123457, "12.3457"},
      {u"0.00005", 0, "0"},
      {u"0.00015", 2, "0.0002"},
      {u"-0.00025", -2, "-0.0002"},
      {u"1.5", 15000, "1.5"},
      {u"-7", -70000, "-7"},
      {u"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
      {u"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},
      {u"1.5e-4", 2, "0.0002"},
      {u"5e-5", 0, "0"},
      {u"5e-10", 0, "0"},
      {u"0.00005000001", 1, "0.0001"},
      {u"1E3", 10000000, "1000"},
      {u"+.5", 5000, "0.5"},
  };
  for (const auto &c : currency)
    CheckRoundTrip<TCurrency>(c.text, TCurrency{c.want}, c.wantText);
  const struct {
    const char16_t *text;
    std::int64_t want;
    const char *wantText;
  } comp[] = {{u"2.5", 2, "2"},
              {u"3.5", 4, "4"},
              {u"-2.5", -2, "-2"},
              {u"1234567890123456789", 1234567890123456789, "1.234567890123456789E18"},
              {u"1.23456789012346E18", 1234567890123460000, "1.23456789012346E18"},
              {u"-9223372036854775808", INT64_MIN, "-9.223372036854775808E18"}};
  for (const auto &c : comp)
    CheckRoundTrip<TComp>(c.text, TComp{c.want}, c.wantText);

  // An extended keeps its own precision and exponent range.
  CheckRoundTrip<long double>(u"1e4000", 1e4000L, "1E4000");
  CheckRoundTrip<long double>(u"-1E-4000", -1e-4000L, "-1E-4000");
  CheckRoundTrip<long double>(u"1.0000000000000000001", 1.0000000000000000001L,
                              "1.0000000000000000001");
  CheckRoundTrip<long double>(u"0.1", 0.1L, "0.1");

  EXPECT_EQ(ReadError<double>(u"1,5", 7.0), "'1,5' is not a valid floating point value");
  EXPECT_EQ(ReadError<float>(u"1e39", 7.0f), "'1e39' is not a valid floating point value");
  EXPECT_EQ(ReadError<TCurrency>(u"1e20", TCurrency{7}),
            "'1e20' is not a valid floating point value");
  EXPECT_EQ(ReadError<TCurrency>(u"922337203685477.5808", TCurrency{7}),
            "'922337203685477.5808' is not a valid floating point value");
  EXPECT_EQ(ReadError<TCurrency>(u"INF", TCurrency{7}),
            "'INF' is not a valid floating point value");
  EXPECT_EQ(ReadError<TComp>(u"NaN", TComp{7}), "'NaN' is not a valid floating point value");
}

TEST(TypeTranslatorTest, DateTimeKindUsesTheDateTimeForm) {
  test::TZoneGuard zone("CET-1");
  TDateTime value{};
  EXPECT_TRUE(Translator().TextToNative(TypeInfoOf<TDateTime>(), u" 2024-03-05T14:07:09.5Z ", false,
                                        &value));
  // 14:07:09.5 in UTC is 15:07:09.5 in CET-1. The stored value is local time, and writing it gives
  // the local reading with +01:00.
  EXPECT_EQ(value.Value, Date(2024, 3, 5, 15, 7, 9, 500));
  EXPECT_EQ(Narrow(Translator().NativeToText(TypeInfoOf<TDateTime>(), &value)),
            "2024-03-05T15:07:09.500+01:00");
  EXPECT_EQ(ReadError<TDateTime>(u"2024-02-30T00:00:00", TDateTime{7}),
            "'2024-02-30T00:00:00' is not a valid date and time");
  // A plain number is not taken as a day count, although that is how the value is stored.
  EXPECT_EQ(ReadError<TDateTime>(u"1.5", TDateTime{7}), "Invalid date string: 1.5");
}

TEST(TypeTranslatorTest, BooleansAndEnumerationsGoByName) {
  // The wanted value is the ordinal, or -1 for a text that names none. Case and surrounding blanks
  // do not matter.
  const struct {
    const char16_t *text;
    int want;
  } boolean[] = {{u"TRUE", 1}, {u"1", 1},    {u" true ", 1}, {u"False", 0},
                 {u"0", 0},    {u"yes", -1}, {u"", -1},      {u"2", -1}};
  for (const auto &c : boolean) {
    SCOPED_TRACE(Narrow(c.text));
    // The four boolean types differ in storage size, but one set of names serves them all.
    for (PTypeInfo type : {TypeInfoOf<bool>(), TypeInfoOf<TByteBool>(), TypeInfoOf<TWordBool>(),
                           TypeInfoOf<TLongBool>()})
      EXPECT_EQ(TextToEnum(type, c.text), c.want) << type->Name;
  }
  // The name has to be complete: without its tc prefix it matches nothing.
  EXPECT_EQ(TextToEnum(TypeInfoOf<TTestColor>(), u" DARKBLUE "), -1);
  EXPECT_EQ(TextToEnum(TypeInfoOf<TTestColor>(), u" TCDARKBLUE "), 2);
  EXPECT_EQ(TextToEnum(TypeInfoOf<TTestColor>(), u"1"), -1); // only booleans take digits

  bool b = true;
  Translator().TextToNative(TypeInfoOf<bool>(), u"false", false, &b);
  EXPECT_FALSE(b);
  EXPECT_EQ(Narrow(EnumToText(TypeInfoOf<bool>(), &b)), "false");
  // A text that names no value is refused, leaving the storage as it was.
  EXPECT_EQ(ReadError<bool>(u"yes", false), "'yes' is not a valid enumeration value of Boolean");

  // Any stored value other than zero reads as true, here with all bits of the byte set.
  TByteBool byteBool{0xFF};
  EXPECT_EQ(Narrow(EnumToText(TypeInfoOf<TByteBool>(), &byteBool)), "true");
  TLongBool longBool{-1};
  EXPECT_EQ(Narrow(EnumToText(TypeInfoOf<TLongBool>(), &longBool)), "true");
  longBool.Value = 0x100; // true only in its second byte
  EXPECT_EQ(Narrow(EnumToText(TypeInfoOf<TLongBool>(), &longBool)), "true");
  // The storage still holds 0x100, so writing just the lowest byte would leave the value true. The
  // zero below shows that all four bytes were stored.
  Translator().TextToNative(TypeInfoOf<TLongBool>(), u"false", false, &longBool);
  EXPECT_EQ(longBool.Value, 0);
  EXPECT_EQ(Narrow(EnumToText(TypeInfoOf<TLongBool>(), &longBool)), "false");
  TWordBool wordBool{1};
  Translator().TextToNative(TypeInfoOf<TWordBool>(), u"0", false, &wordBool);
  EXPECT_EQ(wordBool.Value, 0);

  TTestColor color = tcRed;
  Translator().TextToNative(TypeInfoOf<TTestColor>(), u"tcgreen", false, &color);
  EXPECT_EQ(color, tcGreen);
  EXPECT_EQ(Narrow(EnumToText(TypeInfoOf<TTestColor>(), &color)), "tcGreen");
  // The message quotes the text without its blanks and names the type.
  EXPECT_EQ(ReadError<TTestColor>(u" purple ", tcGreen),
            "'purple' is not a valid enumeration value of TTestColor");
  // A value beyond the named ones gives an empty text and no error.
  color = static_cast<TTestColor>(0xFF);
  EXPECT_EQ(Narrow(EnumToText(TypeInfoOf<TTestColor>(), &color)), "");
  // Enumerations have no text through NativeToText; the writers use EnumToText.
  color = tcGreen;
  EXPECT_EQ(Narrow(Translator().NativeToText(TypeInfoOf<TTestColor>(), &color)), "");
}

TEST(TypeTranslatorTest, CharactersAndStringsKeepTheirText) {
  // An 8-bit character holds one byte, here E9, and writing it gives U+00E9, which takes two bytes
  // in UTF-8.
  CheckRoundTrip<char>(u"\u00E9", '\xE9', "\xC3\xA9"); // low byte of U+00E9, written back as é
  // A character type takes the first character and drops the rest without an error.
  CheckRoundTrip<char>(u"ab", 'a', "a");
  CheckRoundTrip<char>(u"", 'q', "q", 'q'); // empty text leaves the storage alone
  CheckRoundTrip<char16_t>(u"\u20ACx", u'\u20AC', "\xE2\x82\xAC");
  CheckRoundTrip<char16_t>(u"", u'z', "z", u'z');
  // Strings keep their blanks, unlike the numbers and names above, where blanks are stripped.
  CheckRoundTrip<std::u16string>(u"  a b  ", u"  a b  ", "  a b  ");
  // An 8-bit string holds UTF-8, so the one character U+00E9 takes two bytes in the storage.
  CheckRoundTrip<std::string>(u" \u00E9 ", " \xC3\xA9 ", " \xC3\xA9 ");
  CheckRoundTrip<TShortString>(u" x ", TShortString{" x "}, " x ");

  // A short string has room for 255 bytes. Longer text is cut there without an error.
  const std::u16string longText(300, u'x');
  TShortString shortString;
  Translator().TextToNative(TypeInfoOf<TShortString>(), longText, false, &shortString);
  EXPECT_EQ(shortString.Value, std::string(255, 'x'));
  // A character that would straddle the limit is left out whole.
  const std::u16string wide = std::u16string(254, u'x') + u"\u00E9";
  // 254 bytes plus the two of U+00E9 make 256, one too many. Cutting at 255 would leave half a
  // character, so the result ends at 254.
  Translator().TextToNative(TypeInfoOf<TShortString>(), wide, false, &shortString);
  EXPECT_EQ(shortString.Value, std::string(254, 'x'));
}

// 8-bit strings take UTF-8 element text without UTF-16; what they store and write must be what
// the UTF-16 forms give, ill-formed bytes and the short string's limit included.
TEST(TypeTranslatorTest, EightBitStringsTakeAndGiveUtf8AsTheWideFormsDo) {
  // The texts cover a well-formed one, a lone lead byte with an encoded surrogate, the two cases
  // at the short string's limit, and a long text whose one bad byte comes last, so that a check of
  // the beginning alone would miss it.
  for (const std::string &text :
       {std::string(" \xC3\xA9 "), std::string("bad \xC3 and \xED\xA0\x80"), std::string(300, 'x'),
        std::string(254, 'x') + "\xC3\xA9", std::string(2000, 'y') + "\x80"}) {
    SCOPED_TRACE(text.substr(0, 20));
    std::string viaUtf8, viaWide;
    Translator().TextToNative(TypeInfoOf<std::string>(), text, false, &viaUtf8);
    Translator().TextToNative(TypeInfoOf<std::string>(), Utf8ToUtf16(text), false, &viaWide);
    EXPECT_EQ(viaUtf8, viaWide);
    TShortString shortUtf8, shortWide;
    Translator().TextToNative(TypeInfoOf<TShortString>(), text, false, &shortUtf8);
    Translator().TextToNative(TypeInfoOf<TShortString>(), Utf8ToUtf16(text), false, &shortWide);
    EXPECT_EQ(shortUtf8.Value, shortWide.Value);

    // Written from storage that still holds the raw bytes.
    std::string scratch;
    // The returned view may point into the storage or into scratch, so both must outlive it and
    // stay unchanged while it is used.
    const std::string_view written =
        Translator().NativeToUtf8(TypeInfoOf<std::string>(), &text, scratch);
    EXPECT_EQ(written, Utf16ToUtf8(Translator().NativeToText(TypeInfoOf<std::string>(), &text)));
    // Well-formed text is written straight from the storage, without a copy.
    EXPECT_EQ(written.data() == text.data(), IsWellFormedUtf8(text));
  }
  // Other kinds go through their UTF-16 forms.
  std::int32_t number = 0;
  // An explicit string_view selects the reading from UTF-8. The blanks are stripped as in the wide
  // form.
  Translator().TextToNative(TypeInfoOf<std::int32_t>(), std::string_view(" -42 "), false, &number);
  EXPECT_EQ(number, -42);
  std::string scratch;
  // A number has no text in its storage to point at, so the view needs scratch, which must stay
  // alive through the comparison.
  EXPECT_EQ(Translator().NativeToUtf8(TypeInfoOf<std::int32_t>(), &number, scratch), "-42");
  std::u16string wideText;
  Translator().TextToNative(TypeInfoOf<std::u16string>(), std::string_view("\xE2\x82\xAC"), false,
                            &wideText);
  EXPECT_EQ(wideText, u"\u20AC");
}

TEST(TypeTranslatorTest, OtherKindsAreIgnoredOrRefused) {
  // A descriptor made by hand with just a kind and a name, enough for a refusal that goes by kind
  // and names it in the message.
  static const TTypeInfo record = [] {
    TTypeInfo info;
    info.Kind = tkRecord;
    info.Name = "TTestRecord";
    return info;
  }();
  const struct {
    PTypeInfo type;
    const char *message;
  } refused[] = {
      {TypeInfoOf<TIntegerDynArray>(),
       "Internal error: data type kind DynArray not expected in this context"},
      {TypeInfoOf<IInvokable>(),
       "Internal error: data type kind Interface not expected in this context"},
      {&record, "Internal error: data type kind Record not expected in this context"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.message);
    // Gives the call an address to work with. The refusal depends on the type, not on what is
    // stored here.
    std::uint64_t storage = 0;
    EXPECT_EQ(test::MessageOf<ETypeTransException>(
                  [&] { Translator().TextToNative(c.type, u"1", false, &storage); }),
              c.message);
    // Writing is not symmetrical with reading: a kind that raises when read gives an empty text
    // when written.
    EXPECT_EQ(Narrow(Translator().NativeToText(c.type, &storage)), "");
  }

  TXSDate *object = nullptr;
  // For a class the call reports success without creating an object, so a true result does not
  // mean that the pointer was set.
  EXPECT_TRUE(Translator().TextToNative(TypeInfoOf<TXSDate *>(), u"x", false, &object));
  EXPECT_EQ(object, nullptr);

  TVariant variant(5);
  EXPECT_TRUE(Translator().TextToNative(TypeInfoOf<TVariant>(), u"abc", false, &variant));
  EXPECT_EQ(variant, TVariant(5)); // a variant is filled elsewhere; only nil reaches it here
  // The nil mark wins over the text: "abc" is ignored and the variant becomes Null.
  EXPECT_TRUE(Translator().TextToNative(TypeInfoOf<TVariant>(), u"abc", true, &variant));
  EXPECT_TRUE(variant.IsNull());
  OleVariant ole(std::int32_t{3});
  Translator().TextToNative(TypeInfoOf<OleVariant>(), u"", true, &ole);
  EXPECT_TRUE(ole.IsNull());
}

// Float and currency both come out as double variants. The two forms part on wide strings and
// characters: TextToVariant drops the blanks and TextToVariantBasic keeps them, while the 8-bit
// types keep them in both. A duration is rewritten in full, so P1D becomes P0Y0M1DT0H0M0S, but a
// decimal keeps its trailing zero.
TEST(TypeTranslatorTest, TextToVariantPicksTheVariantTypeOfTheNamedType) {
  const struct {
    PTypeInfo type;
    const char16_t *text;
    TVariant want;      // TextToVariant
    TVariant wantBasic; // TextToVariantBasic
  } cases[] = {
      // Each integer width reads into the variant type of that width.
      {TypeInfoOf<std::uint32_t>(), u" 4294967295 ", TVariant(std::uint32_t{4294967295u}),
       TVariant(std::uint32_t{4294967295u})},
      {TypeInfoOf<std::uint32_t>(), u"-1", TVariant(std::uint32_t{4294967295u}),
       TVariant(std::uint32_t{4294967295u})},
      {TypeInfoOf<std::uint16_t>(), u" 7", TVariant(std::uint16_t{7}), TVariant(std::uint16_t{7})},
      {TypeInfoOf<std::int16_t>(), u"-7", TVariant(std::int16_t{-7}), TVariant(std::int16_t{-7})},
      {TypeInfoOf<std::uint8_t>(), u"200", TVariant(std::uint8_t{200}),
       TVariant(std::uint8_t{200})},
      {TypeInfoOf<std::int8_t>(), u"-3", TVariant(std::int8_t{-3}), TVariant(std::int8_t{-3})},
      {TypeInfoOf<bool>(), u" TRUE ", TVariant(true), TVariant(true)},
      {&TXSDecimal::StaticClassInfo()->Type, u" 1.50 ", TVariant::TypedText(varDecimal, u"1.50"),
       TVariant::TypedText(varDecimal, u"1.50")},
      {&TXSHexBinary::StaticClassInfo()->Type, u"0aFF",
       TVariant::TypedText(varXSHexBinary, u"0aFF"), TVariant::TypedText(varXSHexBinary, u"0aFF")},
      {&TXSDuration::StaticClassInfo()->Type, u"P1D",
       TVariant::TypedText(varXSDuration, u"P0Y0M1DT0H0M0S"),
       TVariant::TypedText(varXSDuration, u"P0Y0M1DT0H0M0S")},
      {TypeInfoOf<std::int64_t>(), u" -5000000000 ", TVariant(std::int64_t{-5000000000}),
       TVariant(std::int64_t{-5000000000})},
      {TypeInfoOf<double>(), u" 1.5 ", TVariant(1.5), TVariant(1.5)},
      {TypeInfoOf<float>(), u"0.25", TVariant(0.25), TVariant(0.25)},
      {TypeInfoOf<TCurrency>(), u"2", TVariant(2.0), TVariant(2.0)},
      {TypeInfoOf<std::string>(), u" a ", TVariant(u" a "), TVariant(u" a ")},
      {TypeInfoOf<char>(), u" a ", TVariant(u" a "), TVariant(u" a ")},
      {TypeInfoOf<std::u16string>(), u" a ", TVariant(u"a"), TVariant(u" a ")},
      {TypeInfoOf<char16_t>(), u" a ", TVariant(u"a"), TVariant(u" a ")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type->Name) + " " + Narrow(c.text));
    TVariant v;
    Translator().TextToVariant(c.type, c.text, v);
    EXPECT_EQ(v.VarType(), c.want.VarType());
    EXPECT_EQ(v, c.want);
    // An empty wantBasic leaves out the second form for that row.
    if (!c.wantBasic.IsEmpty()) {
      TVariant basic;
      Translator().TextToVariantBasic(c.type, c.text, basic);
      EXPECT_EQ(basic.VarType(), c.wantBasic.VarType());
      EXPECT_EQ(basic, c.wantBasic);
    }
  }
  TVariant v;
  EXPECT_EQ(test::MessageOf<EConvertError>([&] {
              // One above the unsigned 32-bit limit: the range is checked before a variant is
              // made, so the value does not slip into a wider variant type.
              Translator().TextToVariantBasic(TypeInfoOf<std::uint32_t>(), u"4294967296", v);
            }),
            "'4294967296' is not a valid integer value");
  // The text is read as a date on its way into the variant, so a bad one raises the date error and
  // is not carried along as plain text.
  EXPECT_EQ(test::MessageOf<EXSDateTimeException>(
                [&] { Translator().TextToVariant(&TXSDate::StaticClassInfo()->Type, u"x", v); }),
            "Invalid date string: x");

  // The text is base64: its four characters stand for 0, 0, 4 and 2, six bits each, which regroup
  // into the bytes 0, 1 and 2.
  Translator().TextToVariant(TypeInfoOf<TByteDynArray>(), u"AAEC", v);
  // Ends the test on a mismatch, because the lines below read the variant as an array.
  ASSERT_EQ(v.VarType(), varArray | varByte);
  EXPECT_EQ(v.Array().DimCount(), 1);
  EXPECT_EQ(v.Array().LowBound(1), 0);
  // Dimensions are numbered from 1 and bounds include both ends, so three bytes run from 0 to 2.
  EXPECT_EQ(v.Array().HighBound(1), 2);
  EXPECT_EQ(v.Array().Bytes(), (std::vector<std::uint8_t>{0, 1, 2}));

  // Of the dynamic arrays used here the byte array is accepted above and the integer array is
  // refused. Enumerations are refused too, although bool, which is also read by name, goes
  // through.
  for (PTypeInfo type :
       {TypeInfoOf<TTestColor>(), TypeInfoOf<TIntegerDynArray>(), TypeInfoOf<IInvokable>()}) {
    SCOPED_TRACE(type->Name);
    EXPECT_EQ(
        test::MessageOf<ETypeTransException>([&] { Translator().TextToVariant(type, u"true", v); }),
        "Type cannot be cast as Variant");
    EXPECT_EQ(test::MessageOf<ETypeTransException>(
                  [&] { Translator().TextToVariantBasic(type, u"true", v); }),
              "Type cannot be cast as Variant");
  }
  // When the named type is itself a variant, both forms leave the target as it was and raise
  // nothing, so the caller must not expect the text in it.
  for (PTypeInfo type : {TypeInfoOf<TVariant>()}) {
    SCOPED_TRACE(type->Name);
    TVariant kept(u"kept");
    Translator().TextToVariant(type, u"1", kept);
    Translator().TextToVariantBasic(type, u"1", kept);
    EXPECT_EQ(kept, TVariant(u"kept"));
  }
}
