#include <skiff/soap/xs_types.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <skiff/platform/convert.h>
#include <skiff/platform/text.h>

#include "support/raises.h"

using namespace skiff;

namespace {

// Reads `text` into a fresh object and returns what it writes back.
template <class C> std::string Stored(std::u16string_view text) {
  C value;
  value.XSToNative(text);
  return Utf16ToUtf8(value.NativeToXS());
}

// Reads a good text, then a bad one: the bad one raises E and the good text stays.
template <class C, class E> std::string Refused(std::u16string_view good, std::u16string_view bad) {
  C value;
  value.XSToNative(good);
  std::string message = test::MessageOf<E>([&] { value.XSToNative(bad); });
  // `good` has to be text that the class writes back unchanged, or this comparison fails even when
  // the refusal worked.
  EXPECT_EQ(value.NativeToXS(), good);
  return message;
}

} // namespace

TEST(XSTypesTest, ClassesAreRemotableAndCreatableByDescriptor) {
  for (const TClassInfo *cls : {TXSDateTime::StaticClassInfo(), TXSDate::StaticClassInfo(),
                                TXSTime::StaticClassInfo(), TXSDuration::StaticClassInfo(),
                                TXSHexBinary::StaticClassInfo(), TXSDecimal::StaticClassInfo()}) {
    SCOPED_TRACE(cls->Name());
    EXPECT_TRUE(cls->InheritsFrom(TRemotableXS::StaticClassInfo()));
    EXPECT_TRUE(cls->InheritsFrom(TRemotable::StaticClassInfo()));
    // An assertion that stops the test, because the next line calls through this pointer.
    ASSERT_NE(cls->Create, nullptr);
    std::unique_ptr<TObject> object(cls->Create());
    EXPECT_EQ(object->ClassType(), cls);
    // The reference form of dynamic_cast throws std::bad_cast on a wrong type, so no null check is
    // needed.
    auto &xs = dynamic_cast<TRemotableXS &>(*object);
    EXPECT_EQ(xs.NativeToXS(), u"");
  }
  EXPECT_EQ(TXSDateTime::StaticClassInfo()->Name(), "TXSDateTime");
}

TEST(XSTypesTest, DateAndDateTimeAreCheckedAndKeptAsWritten) {
  EXPECT_EQ(Stored<TXSDateTime>(u"2024-03-05T14:07:09.5+01:00"), "2024-03-05T14:07:09.5+01:00");
  EXPECT_EQ(Stored<TXSDateTime>(u"2024-03-05"), "2024-03-05");
  EXPECT_EQ(Stored<TXSDate>(u"2024-02-29"), "2024-02-29");
  EXPECT_EQ(Stored<TXSDate>(u"2024-02-29Z"), "2024-02-29Z");

  const char16_t *good = u"2024-03-05T14:07:09Z";
  EXPECT_EQ((Refused<TXSDateTime, EXSDateTimeException>(good, u"2024-03-05T14:07")),
            "Invalid time string: 14:07");
  EXPECT_EQ((Refused<TXSDateTime, EXSDateTimeException>(good, u"2024-03-05T14:07:09+15:00")),
            "Invalid hour offset: 15");
  // The zones farthest from UTC are dates like any other.
  EXPECT_EQ(Stored<TXSDateTime>(u"2024-03-05T14:07:09+14:00"), "2024-03-05T14:07:09+14:00");
  EXPECT_EQ(Stored<TXSDateTime>(u"2024-03-05T14:07:09-13:45"), "2024-03-05T14:07:09-13:45");
  EXPECT_EQ((Refused<TXSDateTime, EXSDateTimeException>(good, u"tomorrow")),
            "Invalid date string: tomorrow");
  EXPECT_EQ((Refused<TXSDateTime, EConvertError>(good, u"2024-02-30T00:00:00")),
            "'2024-02-30T00:00:00' is not a valid date and time");
  EXPECT_EQ((Refused<TXSDate, EXSDateTimeException>(u"2024-03-05", u"2024-3-5")),
            "Invalid date string: 2024-3-5");
  EXPECT_EQ((Refused<TXSDate, EConvertError>(u"2024-03-05", u"2023-02-29")),
            "'2023-02-29' is not a valid date and time");
}

TEST(XSTypesTest, TimeAndDecimalAreKeptUnchecked) {
  EXPECT_EQ(Stored<TXSTime>(u"not a time"), "not a time");
  EXPECT_EQ(Stored<TXSTime>(u"14:07:09.120+01:00"), "14:07:09.120+01:00");
  EXPECT_EQ(Stored<TXSDecimal>(u" 1.50 "), " 1.50 ");
  EXPECT_EQ(Stored<TXSDecimal>(u"12345678901234567890.123456789"),
            "12345678901234567890.123456789");
}

TEST(XSTypesTest, DurationsAreNormalised) {
  // Parts left out are written as zero, and nothing carries over: 36 hours stay 36H rather than
  // becoming a day and a half. M means months before the T and minutes after it. Leading zeros and
  // the fraction's trailing zeros go, so 007 becomes 7 and 1.50 becomes 1.5.
  const struct {
    const char16_t *text;
    const char *want;
  } cases[] = {
      {u"P1Y2M3DT4H5M6.5S", "P1Y2M3DT4H5M6.5S"},
      {u"PT36H", "P0Y0M0DT36H0M0S"},
      {u"P1D", "P0Y0M1DT0H0M0S"},
      {u"P2M", "P0Y2M0DT0H0M0S"},
      {u"PT2M", "P0Y0M0DT0H2M0S"},
      {u"PT0.25S", "P0Y0M0DT0H0M0.25S"},
      {u"PT1.50S", "P0Y0M0DT0H0M1.5S"},
      {u"P007Y", "P7Y0M0DT0H0M0S"},
      {u"P", "P0Y0M0DT0H0M0S"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Stored<TXSDuration>(c.text), c.want);
  }
  // Among the rules broken here: units may not repeat or change order, each belongs to one side of
  // the T, and a year takes no fraction.
  const char16_t *bad[] = {u"1Y",    u"-P1D", u"p1D",   u"P1X",  u"P1.5Y", u"PT1H2H",
                           u"P1M1Y", u"P1",   u"PTT1H", u"PT1D", u"P1H",   u"P Y"};
  for (const char16_t *text : bad) {
    SCOPED_TRACE(Utf16ToUtf8(text));
    EXPECT_EQ((Refused<TXSDuration, EXSDateTimeException>(u"P0Y0M0DT0H0M0S", text)),
              "Invalid duration string: " + Utf16ToUtf8(text));
  }
}

TEST(XSTypesTest, HexBinaryTakesOnlyHexDigits) {
  EXPECT_EQ(Stored<TXSHexBinary>(u"0aFF19"), "0aFF19");
  EXPECT_EQ(Stored<TXSHexBinary>(u""), "");
  EXPECT_EQ((Refused<TXSHexBinary, EXSHexBinaryException>(u"00", u"0G")),
            "0G is not a valid hex string");
  // The blank is not trimmed, so the message shows two spaces: one from the text and one of its
  // own.
  EXPECT_EQ((Refused<TXSHexBinary, EXSHexBinaryException>(u"00", u"0a ")),
            "0a  is not a valid hex string");
}
