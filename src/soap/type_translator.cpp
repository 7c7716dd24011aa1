#include "soap/type_translator.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/format.h"
#include "platform/text.h"
#include "platform/timezone.h"
#include "soap/xs_types.h"

namespace skiff {

namespace {

constexpr std::string_view MsgInvalidInteger = "'%s' is not a valid integer value";
constexpr std::string_view MsgInvalidFloat = "'%s' is not a valid floating point value";
constexpr std::string_view MsgInvalidDate = "Invalid date string: %s";
constexpr std::string_view MsgInvalidTime = "Invalid time string: %s";
constexpr std::string_view MsgInvalidHourOffset = "Invalid hour offset: %d";
constexpr std::string_view MsgInvalidMinuteOffset = "Invalid minute: %d";
constexpr std::string_view MsgOffsetNotDigits = "Hour Offset portion of time invalid";
// Our own wording: the fields were read but name no day or time of day that exists.
constexpr std::string_view MsgInvalidDateTime = "'%s' is not a valid date and time";

constexpr std::int64_t MSecsPerDay = 86400000;
// Day number of 1970-01-01 counted from 30 December 1899.
constexpr std::int64_t UnixEpochDay = 25569;

// Narrow copy of ASCII text; none when a code unit is outside ASCII (no number contains one).
template <std::size_t N> struct TAsciiBuffer {
  char Data[N];
  std::size_t Size = 0;
  std::string_view View() const { return {Data, Size}; }
};

template <std::size_t N> bool ToAscii(std::u16string_view text, TAsciiBuffer<N> &out) {
  if (text.size() > N)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0x7F)
      return false;
    out.Data[i] = static_cast<char>(text[i]);
  }
  out.Size = text.size();
  return true;
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Howard Hinnant's proleptic Gregorian day arithmetic, relative to 1970-01-01.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool IsLeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(std::int64_t y, int m) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : Days[m - 1];
}

// Day-count form of an instant given as milliseconds since 30 December 1899. Before that day
// the value is the negative day number minus the fraction of the day, as the form defines.
double DayValue(std::int64_t msecs) {
  std::int64_t day = msecs / MSecsPerDay;
  std::int64_t time = msecs % MSecsPerDay;
  if (time < 0) {
    day -= 1;
    time += MSecsPerDay;
  }
  const double fraction = static_cast<double>(time) / MSecsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// Sized to hold the year of any value a date-time can reach in day-count form.
constexpr double MaxDayValue = 1e11;

struct TParsedDateTime {
  std::int64_t Year = 0;
  int Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  int OffsetMinutes = 0; // as written: "+01:00" is 60
};

int TwoDigits(std::u16string_view s, std::size_t at) {
  return (s[at] - u'0') * 10 + (s[at + 1] - u'0');
}

bool DigitsAt(std::u16string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size())
    return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!IsDigit(s[at + i]))
      return false;
  return true;
}

void ParseDatePart(std::u16string_view date, TParsedDateTime &out) {
  auto fail = [&]() -> void {
    throw EXSDateTimeException(Format(MsgInvalidDate, Utf16ToUtf8(date)));
  };
  std::u16string_view rest = date;
  bool negative = false;
  if (!rest.empty() && rest[0] == u'-') {
    negative = true;
    rest.remove_prefix(1);
  }
  // A year longer than four digits: the digits in front of the last four lead the year.
  std::size_t run = 0;
  while (run < rest.size() && IsDigit(rest[run]))
    ++run;
  std::int64_t leading = 0;
  if (run > 4) {
    const std::size_t extra = run - 4;
    if (extra > 6) // beyond any year a day-count value can hold
      fail();
    for (std::size_t i = 0; i < extra; ++i)
      leading = leading * 10 + (rest[i] - u'0');
    rest.remove_prefix(extra);
  }
  if (rest.size() < 10 || !DigitsAt(rest, 0, 4) || !DigitsAt(rest, 5, 2) || !DigitsAt(rest, 8, 2))
    fail();
  std::int64_t year = leading * 10000 + TwoDigits(rest, 0) * 100 + TwoDigits(rest, 2);
  out.Year = negative ? -year : year;
  out.Month = TwoDigits(rest, 5);
  out.Day = TwoDigits(rest, 8);
}

void ParseTimePart(std::u16string_view time, TParsedDateTime &out) {
  auto fail = [&]() -> void {
    throw EXSDateTimeException(Format(MsgInvalidTime, Utf16ToUtf8(time)));
  };
  if (time.size() < 8 || !DigitsAt(time, 0, 2) || !DigitsAt(time, 3, 2) || !DigitsAt(time, 6, 2))
    fail();
  out.Hour = TwoDigits(time, 0);
  out.Minute = TwoDigits(time, 3);
  out.Second = TwoDigits(time, 6);
  std::size_t fractionLength = 0; // the dot included
  if (time.size() > 8 && time[8] == u'.') {
    if (time.size() < 10 || !IsDigit(time[9]))
      fail();
    fractionLength = 1;
    while (8 + fractionLength < time.size() && IsDigit(time[8 + fractionLength]))
      ++fractionLength;
  }
  // The fraction of the second is read past and dropped.
  const std::size_t at = 8 + fractionLength;
  if (at < time.size() && (time[at] == u'+' || time[at] == u'-')) {
    if (time.size() < 13 + fractionLength)
      fail();
    if (!DigitsAt(time, at + 1, 2) || !DigitsAt(time, at + 4, 2))
      throw EXSDateTimeException(std::string(MsgOffsetNotDigits));
    const int hours = TwoDigits(time, at + 1);
    const int minutes = TwoDigits(time, at + 4);
    if (hours > 12)
      throw EXSDateTimeException(Format(MsgInvalidHourOffset, hours));
    if (minutes >= 60)
      throw EXSDateTimeException(Format(MsgInvalidMinuteOffset, minutes));
    out.OffsetMinutes = (time[at] == u'-' ? -1 : 1) * (hours * 60 + minutes);
  }
}

// Milliseconds since 30 December 1899 of the fields; none when they are no calendar date and
// time of day.
std::optional<std::int64_t> FieldsToMSecs(std::int64_t year, int month, int day, int hour,
                                          int minute, int second, int millisecond) {
  const bool valid = year >= 1 && year <= 999999 && month >= 1 && month <= 12 && day >= 1 &&
                     day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                     minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0 &&
                     millisecond <= 999;
  if (!valid)
    return std::nullopt;
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + UnixEpochDay;
  return days * MSecsPerDay + ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

// Writes the float in its wire form into buf (at least 32 characters); returns the length.
std::size_t FormatFloatChars(double value, char *buf) {
  char *p = buf;
  if (std::isnan(value)) {
    std::memcpy(p, "NaN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    if (value < 0)
      *p++ = '-';
    std::memcpy(p, "INF", 3);
    return static_cast<std::size_t>(p + 3 - buf);
  }
  if (value == 0) {
    *buf = '0';
    return 1;
  }
  // d.dddddddddddddde±x: correctly rounded to 15 significant digits, in the C locale by definition.
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
  const char *s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[15];
  digits[0] = s[0];
  std::memcpy(digits + 1, s + 2, 14);
  int count = 15;
  while (count > 1 && digits[count - 1] == '0')
    --count;
  const char *e = s + 2 + 14 + 1; // past the 'e'
  int exponent = 0;
  std::from_chars(*e == '+' ? e + 1 : e, res.ptr, exponent);
  const int decimalExponent = exponent + 1; // value = 0.d1d2... * 10^decimalExponent
  if (decimalExponent >= -3 && decimalExponent <= 15) {
    if (decimalExponent <= 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -decimalExponent; ++i)
        *p++ = '0';
      std::memcpy(p, digits, static_cast<std::size_t>(count));
      p += count;
    } else {
      for (int i = 0; i < decimalExponent; ++i)
        *p++ = i < count ? digits[i] : '0';
      if (count > decimalExponent) {
        *p++ = '.';
        std::memcpy(p, digits + decimalExponent, static_cast<std::size_t>(count - decimalExponent));
        p += count - decimalExponent;
      }
    }
  } else {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
      p += count - 1;
    }
    *p++ = 'E';
    p = std::to_chars(p, p + 8, exponent).ptr; // "-" only for a negative exponent
  }
  return static_cast<std::size_t>(p - buf);
}

// Decimal number: optional sign, digits, optional fraction, optional exponent. None otherwise.
std::optional<double> ParseDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    ++i;
  std::size_t mantissaDigits = 0;
  // Position of the decimal point relative to the first significant digit, for telling an
  // overflow from an underflow when the value leaves the double range.
  std::int64_t magnitude = 0;
  bool seenSignificant = false;
  bool inFraction = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      ++mantissaDigits;
      if (c != '0')
        seenSignificant = true;
      if (!inFraction && seenSignificant)
        ++magnitude;
      else if (inFraction && !seenSignificant)
        --magnitude;
    } else if (c == '.' && !inFraction) {
      inFraction = true;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0)
    return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      negative = s[i++] == '-';
    const std::size_t expStart = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (exponent < 100000)
        exponent = exponent * 10 + (s[i] - '0');
    if (i == expStart)
      return std::nullopt;
    if (negative)
      exponent = -exponent;
  }
  if (i != s.size())
    return std::nullopt;
  // from_chars takes no "+" sign; the grammar has been checked, so the rest is its syntax.
  const char *begin = s.data() + (s[0] == '+' ? 1 : 0);
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (!seenSignificant || magnitude + exponent <= 0)
      return s[0] == '-' ? -0.0 : 0.0; // too small for a double: zero, as a decimal reader gives
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::nullopt;
  return value;
}

} // namespace

std::u16string FormatXmlFloat(double value) {
  char buf[40];
  return Widen({buf, FormatFloatChars(value, buf)});
}

double ParseXmlFloat(std::u16string_view text) {
  if (SameTextIgnoreCase(text, u"NaN"))
    return std::numeric_limits<double>::quiet_NaN();
  if (SameTextIgnoreCase(text, u"INF"))
    return std::numeric_limits<double>::infinity();
  if (SameTextIgnoreCase(text, u"-INF"))
    return -std::numeric_limits<double>::infinity();
  TAsciiBuffer<128> ascii;
  std::optional<double> value;
  if (ToAscii(text, ascii))
    value = ParseDecimalFloat(ascii.View());
  else if (text.size() > 128) {
    std::string narrow = Utf16ToUtf8(text);
    value = ParseDecimalFloat(narrow);
  }
  if (!value)
    throw EConvertError(Format(MsgInvalidFloat, Utf16ToUtf8(text)));
  return *value;
}

std::int32_t ParseXmlInt(std::u16string_view text) {
  text = TrimBlanks(text);
  TAsciiBuffer<64> ascii;
  if (ToAscii(text, ascii))
    if (auto v = TryStrToInt(ascii.View()))
      return *v;
  throw EConvertError(Format(MsgInvalidInteger, Utf16ToUtf8(text)));
}

std::int64_t ParseXmlInt64(std::u16string_view text) {
  text = TrimBlanks(text);
  TAsciiBuffer<64> ascii;
  if (ToAscii(text, ascii))
    if (auto v = TryStrToInt64(ascii.View()))
      return *v;
  throw EConvertError(Format(MsgInvalidInteger, Utf16ToUtf8(text)));
}

std::u16string FormatXmlInt(std::int64_t value) {
  char buf[24];
  return Widen({buf, std::to_chars(buf, buf + sizeof buf, value).ptr});
}

std::optional<std::int64_t> RoundHalfEven(double value) noexcept {
  if (!std::isfinite(value))
    return std::nullopt;
  double whole = std::floor(value);
  const double rest = value - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0))
    whole += 1;
  // 2^63 is exact in a double; everything below it converts without overflow.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond, std::string_view text) {
  auto msecs = FieldsToMSecs(year, month, day, hour, minute, second, millisecond);
  if (!msecs)
    throw EConvertError(Format(MsgInvalidDateTime, text));
  return DayValue(*msecs);
}

TDateTimeFields DecodeDateTime(double value) {
  if (!(std::fabs(value) < MaxDayValue)) {
    char buf[40];
    throw EConvertError(
        Format(MsgInvalidDateTime, std::string_view(buf, FormatFloatChars(value, buf))));
  }
  // The whole days count toward zero and the fraction is the time of that day on both sides of
  // day zero: -1.25 is 29 December 1899, 06:00.
  const std::int64_t total = std::llround(value * MSecsPerDay);
  const std::int64_t day = total / MSecsPerDay;
  const std::int64_t time = (total < 0 ? -total : total) % MSecsPerDay;
  std::int64_t year = 0;
  unsigned month = 0, dayOfMonth = 0;
  CivilFromDays(day - UnixEpochDay, year, month, dayOfMonth);
  return TDateTimeFields{static_cast<int>(year),
                         static_cast<int>(month),
                         static_cast<int>(dayOfMonth),
                         static_cast<int>(time / 3600000),
                         static_cast<int>(time / 60000 % 60),
                         static_cast<int>(time / 1000 % 60),
                         static_cast<int>(time % 1000)};
}

std::u16string FormatXmlDateTime(double value) {
  const TDateTimeFields f = DecodeDateTime(value);
  char buf[48];
  char *p = buf;
  if (f.Year < 0)
    *p++ = '-';
  const int year = f.Year < 0 ? -f.Year : f.Year;
  auto put = [&p](int v, int width) {
    char tmp[12];
    char *end = std::to_chars(tmp, tmp + sizeof tmp, v).ptr;
    for (int n = static_cast<int>(end - tmp); n < width; ++n)
      *p++ = '0';
    for (char *t = tmp; t != end; ++t)
      *p++ = *t;
  };
  put(year, 4);
  *p++ = '-';
  put(f.Month, 2);
  *p++ = '-';
  put(f.Day, 2);
  *p++ = 'T';
  put(f.Hour, 2);
  *p++ = ':';
  put(f.Minute, 2);
  *p++ = ':';
  put(f.Second, 2);
  *p++ = '.';
  put(f.Millisecond, 3);
  // The offset in force now, not the one in force on the value's date.
  const int bias = CurrentUtcBias();
  if (bias == 0) {
    *p++ = 'Z';
  } else {
    *p++ = bias < 0 ? '+' : '-'; // a negative bias: local time is ahead of UTC
    const int offset = bias < 0 ? -bias : bias;
    put(offset / 60, 2);
    *p++ = ':';
    put(offset % 60, 2);
  }
  return Widen({buf, static_cast<std::size_t>(p - buf)});
}

double ParseXmlDateTime(std::u16string_view text) {
  TParsedDateTime parsed;
  const std::size_t t = text.find(u'T');
  ParseDatePart(text.substr(0, t), parsed);
  if (t != std::u16string_view::npos)
    ParseTimePart(text.substr(t + 1), parsed);
  auto composed = FieldsToMSecs(parsed.Year, parsed.Month, parsed.Day, parsed.Hour, parsed.Minute,
                                parsed.Second, 0);
  if (!composed)
    throw EConvertError(Format(MsgInvalidDateTime, Utf16ToUtf8(text)));
  std::int64_t msecs = *composed;
  // Text without an offset is UTC. The current bias plus the offset read is the distance from
  // the text's clock to local time.
  const std::int64_t shift = CurrentUtcBias() + parsed.OffsetMinutes;
  msecs -= shift * 60000;
  return DayValue(msecs);
}

void ValidateXmlDate(std::u16string_view text) {
  TParsedDateTime parsed;
  ParseDatePart(text, parsed);
  if (!FieldsToMSecs(parsed.Year, parsed.Month, parsed.Day, 0, 0, 0, 0))
    throw EConvertError(Format(MsgInvalidDateTime, Utf16ToUtf8(text)));
}

} // namespace skiff
