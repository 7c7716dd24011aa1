#include <skiff/soap/type_translator.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <skiff/platform/base64.h>
#include <skiff/platform/calendar.h>
#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/platform/timezone.h>
#include <skiff/soap/xs_types.h>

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
constexpr std::string_view MsgUnexpectedKind =
    "Internal error: data type kind %s not expected in this context";
constexpr std::string_view MsgNoVariant = "Type cannot be cast as Variant";
constexpr std::string_view MsgInvalidEnum = "'%s' is not a valid enumeration value of %s";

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
  int Millisecond = 0;   // the fraction rounded to milliseconds, so 1000 at most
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
  if (fractionLength > 0) {
    // Milliseconds are what a date-time holds; further digits round the last one.
    int scale = 100;
    for (std::size_t i = 9; i < 8 + fractionLength && i < 12; ++i, scale /= 10)
      out.Millisecond += (time[i] - u'0') * scale;
    if (fractionLength > 4 && time[12] >= u'5')
      ++out.Millisecond;
  }
  const std::size_t at = 8 + fractionLength;
  if (at < time.size() && (time[at] == u'+' || time[at] == u'-')) {
    if (time.size() < 13 + fractionLength)
      fail();
    if (!DigitsAt(time, at + 1, 2) || !DigitsAt(time, at + 4, 2))
      throw EXSDateTimeException(std::string(MsgOffsetNotDigits));
    const int hours = TwoDigits(time, at + 1);
    const int minutes = TwoDigits(time, at + 4);
    // Zones run from -14:00 to +14:00 (Kiribati, the Line Islands are +14).
    if (hours > 14)
      throw EXSDateTimeException(Format(MsgInvalidHourOffset, hours));
    if (minutes >= 60)
      throw EXSDateTimeException(Format(MsgInvalidMinuteOffset, minutes));
    if (hours == 14 && minutes != 0)
      throw EXSDateTimeException(Format(MsgInvalidHourOffset, hours));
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

// Lays out a decimal number d1.d2d3... * 10^(decimalExponent-1) in the wire form: fixed for
// decimal exponents -3..15, else scientific. `digits` has no trailing zeros; returns the length.
std::size_t LayoutDecimal(bool negative, std::string_view digits, int decimalExponent, char *buf) {
  char *p = buf;
  if (negative)
    *p++ = '-';
  const int count = static_cast<int>(digits.size());
  if (decimalExponent >= -3 && decimalExponent <= 15) {
    if (decimalExponent <= 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -decimalExponent; ++i)
        *p++ = '0';
      std::memcpy(p, digits.data(), digits.size());
      p += count;
    } else {
      for (int i = 0; i < decimalExponent; ++i)
        *p++ = i < count ? digits[static_cast<std::size_t>(i)] : '0';
      if (count > decimalExponent) {
        *p++ = '.';
        std::memcpy(p, digits.data() + decimalExponent,
                    static_cast<std::size_t>(count - decimalExponent));
        p += count - decimalExponent;
      }
    }
  } else {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      std::memcpy(p, digits.data() + 1, digits.size() - 1);
      p += count - 1;
    }
    *p++ = 'E';
    p = std::to_chars(p, p + 8, decimalExponent - 1).ptr; // "-" only for a negative exponent
  }
  return static_cast<std::size_t>(p - buf);
}

// Takes apart scientific text "-d.ddde±x" as to_chars writes it and lays it out.
std::size_t LayoutScientific(std::string_view sci, char *buf) {
  const bool negative = sci[0] == '-';
  if (negative)
    sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  char digits[72];
  std::size_t count = 0;
  for (std::size_t i = 0; i < e; ++i)
    if (sci[i] != '.')
      digits[count++] = sci[i];
  while (count > 1 && digits[count - 1] == '0')
    --count;
  int exponent = 0;
  const char *x = sci.data() + e + 1;
  std::from_chars(*x == '+' ? x + 1 : x, sci.data() + sci.size(), exponent);
  return LayoutDecimal(negative, {digits, count}, exponent + 1, buf);
}

template <class T> std::optional<T> ParseDecimalFloat(std::string_view s);

// Writes a finite non-zero value: rounded to 15 significant digits when that text reads back to
// the same value (so values like 0.1 keep their familiar form), else the shortest text that does.
// A single is always written shortest: 15 digits of one hold digits it never had
// (0.100000001490116), which a reader of another precision takes at their word.
template <class T> std::size_t FormatFiniteChars(T value, char *buf) {
  char sci[80];
  std::to_chars_result res{};
  if constexpr (!std::is_same_v<T, float>) {
    res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
    const std::size_t length =
        LayoutScientific({sci, static_cast<std::size_t>(res.ptr - sci)}, buf);
    if (ParseDecimalFloat<T>({buf, length}) == value)
      return length;
  }
  res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  return LayoutScientific({sci, static_cast<std::size_t>(res.ptr - sci)}, buf);
}

// Writes the float in its wire form into buf (at least 48 characters); returns the length.
template <class T> std::size_t FormatFloatChars(T value, char *buf) {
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
  return FormatFiniteChars(value, buf);
}

// A decimal number taken apart: optional sign, digits with an optional fraction (at least one
// digit in all), optional exponent. The exponent stops growing at 100000: far beyond the range
// of any result, and it cannot overflow.
struct TDecimalParts {
  bool Negative = false;
  std::string_view Integer;  // digits before the point
  std::string_view Fraction; // digits after it
  std::int64_t Exponent = 0;

  // Where the first digit other than zero stands in Integer followed by Fraction; npos for zero.
  std::size_t FirstSignificant() const noexcept {
    const std::size_t inInteger = Integer.find_first_not_of('0');
    if (inInteger != std::string_view::npos)
      return inInteger;
    const std::size_t inFraction = Fraction.find_first_not_of('0');
    return inFraction == std::string_view::npos ? inFraction : Integer.size() + inFraction;
  }
};

std::optional<TDecimalParts> ScanDecimal(std::string_view s) {
  TDecimalParts parts;
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    return s.substr(start, i - start);
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    parts.Negative = s[i++] == '-';
  parts.Integer = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    parts.Fraction = digits();
  }
  if (parts.Integer.empty() && parts.Fraction.empty())
    return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      negative = s[i++] == '-';
    const std::string_view exponent = digits();
    if (exponent.empty())
      return std::nullopt;
    for (const char c : exponent)
      if (parts.Exponent < 100000)
        parts.Exponent = parts.Exponent * 10 + (c - '0');
    if (negative)
      parts.Exponent = -parts.Exponent;
  }
  if (i != s.size())
    return std::nullopt;
  return parts;
}

// Decimal number as ScanDecimal reads it, correctly rounded to T. None otherwise.
template <class T> std::optional<T> ParseDecimalFloat(std::string_view s) {
  const std::optional<TDecimalParts> parts = ScanDecimal(s);
  if (!parts)
    return std::nullopt;
  // from_chars takes no "+" sign; the grammar has been checked, so the rest is its syntax.
  const char *begin = s.data() + (s[0] == '+' ? 1 : 0);
  T value = 0;
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small for the type gives zero, as a decimal reader does; too large gives none. Where
    // the decimal point stands relative to the first significant digit tells which.
    const std::size_t lead = parts->FirstSignificant();
    if (lead == std::string_view::npos ||
        std::ssize(parts->Integer) - static_cast<std::int64_t>(lead) + parts->Exponent <= 0)
      return parts->Negative ? -T(0) : T(0);
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::nullopt;
  return value;
}

// Exact decimal reading of value * 10^scale, rounded to the nearest integer with exact halves to
// the even neighbour. Same grammar as ParseDecimalFloat; none when it does not parse or the
// result leaves the 64-bit range.
std::optional<std::int64_t> ParseDecimalScaled(std::string_view s, int scale) {
  const std::optional<TDecimalParts> parts = ScanDecimal(s);
  if (!parts)
    return std::nullopt;
  const bool negative = parts->Negative;
  // significant digits of the mantissa, leading zeros dropped
  std::string digits(parts->Integer);
  digits += parts->Fraction;
  digits.erase(0, std::min(parts->FirstSignificant(), digits.size()));
  const auto fractionDigits = static_cast<std::int64_t>(parts->Fraction.size());
  const std::int64_t exponent = parts->Exponent;
  if (digits.empty())
    return 0;
  // value * 10^scale = digits * 10^shift
  const std::int64_t shift = exponent - fractionDigits + scale;
  std::size_t keep = digits.size();
  if (shift < 0)
    keep = -shift >= static_cast<std::int64_t>(digits.size())
               ? 0
               : digits.size() - static_cast<std::size_t>(-shift);
  if (keep + (shift > 0 ? static_cast<std::size_t>(shift) : 0) > 19)
    return std::nullopt;       // at least 10^19: beyond the 64-bit range
  std::uint64_t magnitude = 0; // below 10^19 + 1, so within 64 unsigned bits
  for (std::size_t k = 0; k < keep; ++k)
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digits[k] - '0');
  for (std::int64_t k = 0; k < shift; ++k)
    magnitude *= 10;
  if (keep < digits.size()) {
    // The dropped digits decide the rounding; when fewer than all were kept, digits below the
    // first dropped one are the ones that tell a half from more than a half.
    const std::size_t dropped = digits.size() - keep;
    const std::int64_t leadingZeros = -shift - static_cast<std::int64_t>(dropped);
    int first = 0;
    bool restNonZero = false;
    if (leadingZeros > 0) {
      first = 0; // the dropped part is below a tenth of the last place
      restNonZero = true;
    } else {
      first = digits[keep] - '0';
      for (std::size_t k = keep + 1; k < digits.size(); ++k)
        restNonZero = restNonZero || digits[k] != '0';
    }
    if (first > 5 || (first == 5 && (restNonZero || magnitude % 2 == 1)))
      magnitude += 1;
  }
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit)
    return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The exact text of value / 10^scale, laid out as every float is.
std::u16string ScaledIntegerText(std::int64_t value, int scale) {
  if (value == 0)
    return u"0";
  char digits[24];
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const char *end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const int count = static_cast<int>(end - digits);
  std::size_t significant = static_cast<std::size_t>(count);
  while (significant > 1 && digits[significant - 1] == '0')
    --significant;
  char buf[48];
  return Widen({buf, LayoutDecimal(value < 0, {digits, significant}, count - scale, buf)});
}

template <class T> T ParseFloatText(std::u16string_view text) {
  if (text.size() == 3 || text.size() == 4) {
    if (SameTextIgnoreCase(text, u"NaN"))
      return std::numeric_limits<T>::quiet_NaN();
    if (SameTextIgnoreCase(text, u"INF"))
      return std::numeric_limits<T>::infinity();
    if (SameTextIgnoreCase(text, u"-INF"))
      return -std::numeric_limits<T>::infinity();
  }
  TAsciiBuffer<128> ascii;
  std::optional<T> value;
  if (ToAscii(text, ascii))
    value = ParseDecimalFloat<T>(ascii.View());
  else if (text.size() > 128) {
    std::string narrow = Utf16ToUtf8(text);
    value = ParseDecimalFloat<T>(narrow);
  }
  if (!value)
    throw EConvertError(Format(MsgInvalidFloat, Utf16ToUtf8(text)));
  return *value;
}

} // namespace

std::u16string FormatXmlFloat(double value) {
  char buf[48];
  return Widen({buf, FormatFloatChars(value, buf)});
}

std::u16string FormatXmlSingle(float value) {
  char buf[48];
  return Widen({buf, FormatFloatChars(value, buf)});
}

std::u16string FormatXmlExtended(long double value) {
  char buf[48];
  return Widen({buf, FormatFloatChars(value, buf)});
}

std::u16string FormatXmlCurrency(TCurrency value) { return ScaledIntegerText(value.Value, 4); }

double ParseXmlFloat(std::u16string_view text) { return ParseFloatText<double>(text); }

long double ParseXmlExtended(std::u16string_view text) { return ParseFloatText<long double>(text); }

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

std::int64_t ParseXmlOrdinal(std::u16string_view text) {
  const std::int64_t value = ParseXmlInt64(text);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::uint32_t>::max())
    throw EConvertError(Format(MsgInvalidInteger, Utf16ToUtf8(TrimBlanks(text))));
  return value;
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

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, std::string_view text) {
  auto msecs = FieldsToMSecs(year, month, day, hour, minute, second, millisecond);
  if (!msecs)
    throw EConvertError(Format(MsgInvalidDateTime, text));
  return TDateTime{DayValue(*msecs)};
}

TDateTimeFields DecodeDateTime(TDateTime dateTime) {
  const double value = dateTime.Value;
  if (!(std::fabs(value) < MaxDayValue)) {
    char buf[48];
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

std::u16string FormatXmlDateTime(TDateTime value) {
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

TDateTime ParseXmlDateTime(std::u16string_view text) {
  TParsedDateTime parsed;
  const std::size_t t = text.find(u'T');
  ParseDatePart(text.substr(0, t), parsed);
  if (t != std::u16string_view::npos)
    ParseTimePart(text.substr(t + 1), parsed);
  auto composed = FieldsToMSecs(parsed.Year, parsed.Month, parsed.Day, parsed.Hour, parsed.Minute,
                                parsed.Second, 0);
  if (!composed)
    throw EConvertError(Format(MsgInvalidDateTime, Utf16ToUtf8(text)));
  std::int64_t msecs = *composed + parsed.Millisecond;
  // Text without an offset is UTC. The current bias plus the offset read is the distance from
  // the text's clock to local time.
  const std::int64_t shift = CurrentUtcBias() + parsed.OffsetMinutes;
  msecs -= shift * 60000;
  return TDateTime{DayValue(msecs)};
}

void ValidateXmlDate(std::u16string_view text) {
  TParsedDateTime parsed;
  ParseDatePart(text, parsed);
  if (!FieldsToMSecs(parsed.Year, parsed.Month, parsed.Day, 0, 0, 0, 0))
    throw EConvertError(Format(MsgInvalidDateTime, Utf16ToUtf8(text)));
}

// ---- Conversions by type descriptor ---------------------------------------------------------

namespace {

// Ordinal storage of integers, characters and enumerations is as wide as their ordinal type.
std::int64_t ReadOrdinal(TOrdType ordType, const void *data) {
  switch (ordType) {
  case otSByte:
    return *static_cast<const std::int8_t *>(data);
  case otUByte:
    return *static_cast<const std::uint8_t *>(data);
  case otSWord:
    return *static_cast<const std::int16_t *>(data);
  case otUWord:
    return *static_cast<const std::uint16_t *>(data);
  case otSLong:
    return *static_cast<const std::int32_t *>(data);
  case otULong:
    return *static_cast<const std::uint32_t *>(data);
  }
  return 0;
}

// Keeps the low bits the width holds; no range check, so "300" into a byte stores 44.
void WriteOrdinal(TOrdType ordType, std::int64_t value, void *data) {
  switch (ordType) {
  case otSByte:
  case otUByte:
    *static_cast<std::uint8_t *>(data) = static_cast<std::uint8_t>(value);
    return;
  case otSWord:
  case otUWord:
    *static_cast<std::uint16_t *>(data) = static_cast<std::uint16_t>(value);
    return;
  case otSLong:
  case otULong:
    *static_cast<std::uint32_t *>(data) = static_cast<std::uint32_t>(value);
    return;
  }
}

[[noreturn]] void ThrowInvalidFloat(std::u16string_view text) {
  throw EConvertError(Format(MsgInvalidFloat, Utf16ToUtf8(text)));
}

bool IsDateTimeType(PTypeInfo type) { return type == TypeInfoOf<TDateTime>(); }

void TextToFloat(PTypeInfo type, std::u16string_view text, void *data) {
  text = TrimBlanks(text);
  if (IsDateTimeType(type)) {
    *static_cast<TDateTime *>(data) = ParseXmlDateTime(text);
    return;
  }
  // Singles and extendeds are rounded once, straight from the text: through a double, the text
  // of the largest single would round beyond its range.
  if (type->FloatType == ftSingle) {
    *static_cast<float *>(data) = ParseFloatText<float>(text);
    return;
  }
  if (type->FloatType == ftExtended) {
    *static_cast<long double *>(data) = ParseXmlExtended(text);
    return;
  }
  const double value = ParseXmlFloat(text);
  switch (type->FloatType) {
  case ftSingle:
    return; // read above
  case ftDouble:
    *static_cast<double *>(data) = value;
    return;
  case ftExtended:
    return; // read above, without passing through a double
  case ftComp:
  case ftCurr: {
    // Read from the decimal digits, not through a double: a comp beyond 2^53 keeps its last
    // digits, and "0.00015" is an exact half of the last place of a currency and must round to
    // even, which its nearest double (just below) would not.
    TAsciiBuffer<128> ascii;
    std::optional<std::int64_t> scaled;
    if (ToAscii(text, ascii))
      scaled = ParseDecimalScaled(ascii.View(), type->FloatType == ftCurr ? 4 : 0);
    if (!scaled)
      ThrowInvalidFloat(text);
    if (type->FloatType == ftCurr)
      static_cast<TCurrency *>(data)->Value = *scaled;
    else
      static_cast<TComp *>(data)->Value = *scaled;
    return;
  }
  }
}

std::u16string FloatToText(PTypeInfo type, const void *data) {
  if (IsDateTimeType(type))
    return FormatXmlDateTime(*static_cast<const TDateTime *>(data));
  switch (type->FloatType) {
  case ftSingle:
    return FormatXmlSingle(*static_cast<const float *>(data));
  case ftDouble:
    return FormatXmlFloat(*static_cast<const double *>(data));
  case ftExtended:
    return FormatXmlExtended(*static_cast<const long double *>(data));
  case ftComp:
    return ScaledIntegerText(static_cast<const TComp *>(data)->Value, 0);
  case ftCurr:
    return ScaledIntegerText(static_cast<const TCurrency *>(data)->Value, 4);
  }
  return {};
}

// The 8-bit code page is UTF-8, in which a lone byte above 0x7F is no character; such a byte
// is written as the character of the same number so that what was read comes back.
std::u16string CharToText(char c) {
  return std::u16string(1, static_cast<char16_t>(static_cast<unsigned char>(c)));
}

// At most `capacity` bytes, cut at a character boundary so the text stays valid UTF-8.
std::size_t Utf8Boundary(std::string_view s, std::size_t capacity) {
  std::size_t cut = capacity;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

constexpr std::size_t ShortStringCapacity = 255;

// The 8-bit string kinds hold UTF-8 as it is; every other kind converts through UTF-16.
bool HoldsUtf8(TTypeKind kind) noexcept {
  switch (kind) {
  case tkString:
  case tkLString:
    return true;
  case tkUnknown:
  case tkInteger:
  case tkChar:
  case tkEnumeration:
  case tkFloat:
  case tkSet:
  case tkClass:
  case tkMethod:
  case tkWChar:
  case tkWString:
  case tkVariant:
  case tkArray:
  case tkRecord:
  case tkInterface:
  case tkInt64:
  case tkDynArray:
    break;
  }
  return false;
}

// Stores well-formed UTF-8 text in a string of a kind that HoldsUtf8; a short string keeps
// what fits.
void StoreUtf8(PTypeInfo type, std::string text, void *data) {
  if (type->Kind == tkLString) {
    *static_cast<std::string *>(data) = std::move(text);
    return;
  }
  if (text.size() > ShortStringCapacity)
    text.resize(Utf8Boundary(text, ShortStringCapacity));
  static_cast<TShortString *>(data)->Value = std::move(text);
}

[[noreturn]] void ThrowUnexpectedKind(PTypeInfo type) {
  throw ETypeTransException(Format(MsgUnexpectedKind, TypeKindName(type->Kind)));
}

// `ordinal` names a value of the type. Enumerations and the wider booleans take it over their whole
// width, so no earlier value survives in the upper bytes.
void StoreEnum(PTypeInfo type, int ordinal, void *data) {
  if (type == TypeInfoOf<bool>()) {
    *static_cast<bool *>(data) = ordinal != 0;
    return;
  }
  WriteOrdinal(type->OrdType, ordinal, data);
}

// A variant of the text-held type of an XML Schema class, its text checked (and normalised) by
// the class; other classes have no variant form and give the text as a string.
template <class C> TVariant CheckedTextVariant(TVarType varType, std::u16string_view text) {
  C checker; // on the stack: a context that adopts it lets go of it again when it ends
  checker.XSToNative(text);
  return TVariant::TypedText(varType, checker.NativeToXS());
}

TVariant XSTextVariant(PTypeInfo type, std::u16string_view text) {
  const TClass cls = type->Class;
  if (cls == TXSDecimal::StaticClassInfo())
    return CheckedTextVariant<TXSDecimal>(varDecimal, TrimBlanks(text));
  if (cls == TXSDate::StaticClassInfo())
    return CheckedTextVariant<TXSDate>(varXSDate, TrimBlanks(text));
  if (cls == TXSTime::StaticClassInfo())
    return CheckedTextVariant<TXSTime>(varXSTime, TrimBlanks(text));
  if (cls == TXSDuration::StaticClassInfo())
    return CheckedTextVariant<TXSDuration>(varXSDuration, TrimBlanks(text));
  if (cls == TXSHexBinary::StaticClassInfo())
    return CheckedTextVariant<TXSHexBinary>(varXSHexBinary, TrimBlanks(text));
  return TVariant(std::u16string(text));
}

void TextToVariantOf(PTypeInfo type, std::u16string_view text, TVariant &value, bool basic) {
  switch (type->Kind) {
  case tkInteger: {
    // Each width reads into the variant type of that width, so it is written back as it came.
    const std::int64_t ordinal = ParseXmlOrdinal(text);
    switch (type->OrdType) {
    case otSByte:
      value = TVariant(static_cast<std::int8_t>(ordinal));
      return;
    case otUByte:
      value = TVariant(static_cast<std::uint8_t>(ordinal));
      return;
    case otSWord:
      value = TVariant(static_cast<std::int16_t>(ordinal));
      return;
    case otUWord:
      value = TVariant(static_cast<std::uint16_t>(ordinal));
      return;
    case otSLong:
      value = TVariant(static_cast<std::int32_t>(ordinal));
      return;
    case otULong:
      value = TVariant(static_cast<std::uint32_t>(ordinal));
      return;
    }
    return;
  }
  case tkInt64:
    value = TVariant(ParseXmlInt64(text));
    return;
  case tkFloat:
    if (IsDateTimeType(type))
      value = TVariant(ParseXmlDateTime(TrimBlanks(text)));
    else
      value = TVariant(ParseXmlFloat(TrimBlanks(text)));
    return;
  case tkChar:
  case tkString:
  case tkLString:
    value = TVariant(std::u16string(text));
    return;
  case tkWChar:
  case tkWString:
    value = TVariant(std::u16string(basic ? text : TrimBlanks(text)));
    return;
  case tkDynArray:
    if (type == TypeInfoOf<TByteDynArray>()) {
      const std::vector<std::uint8_t> bytes = Base64Decode(text);
      value = TVariant::ByteArray(bytes);
      return;
    }
    throw ETypeTransException(std::string(MsgNoVariant));
  case tkEnumeration:
    if (IsBooleanType(type)) { // what our variant writer sends for a boolean reads back
      const int ordinal = TextToEnum(type, text);
      if (ordinal < 0)
        throw EConvertError(
            Format(MsgInvalidEnum, Utf16ToUtf8(TrimBlanks(text)), std::string_view(type->Name)));
      value = TVariant(ordinal != 0);
      return;
    }
    throw ETypeTransException(std::string(MsgNoVariant));
  case tkSet:
  case tkMethod:
  case tkArray:
  case tkRecord:
  case tkInterface:
    throw ETypeTransException(std::string(MsgNoVariant));
  case tkClass:
    value = XSTextVariant(type, text);
    return;
  case tkUnknown:
  case tkVariant:
    return; // nothing to convert: the variant keeps its value
  }
}

} // namespace

const TTypeTranslator &TypeTranslator() {
  static const TTypeTranslator translator;
  return translator;
}

bool IsBooleanType(PTypeInfo type) {
  return type == TypeInfoOf<bool>() || type == TypeInfoOf<TByteBool>() ||
         type == TypeInfoOf<TWordBool>() || type == TypeInfoOf<TLongBool>();
}

int TextToEnum(PTypeInfo type, std::u16string_view text) {
  text = TrimBlanks(text);
  std::span<const std::string_view> names;
  if (IsBooleanType(type)) {
    if (SameTextIgnoreCase(text, u"true") || text == u"1")
      text = u"True";
    else if (SameTextIgnoreCase(text, u"false") || text == u"0")
      text = u"False";
    names = TypeInfoOf<bool>()->EnumNames;
  } else {
    names = type->BaseType ? type->BaseType()->EnumNames : type->EnumNames;
  }
  const std::string narrow = Utf16ToUtf8(text);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (SameTextIgnoreCase(names[i], narrow))
      return static_cast<int>(i);
  return -1;
}

std::u16string EnumToText(PTypeInfo type, const void *data) {
  if (type == TypeInfoOf<bool>())
    return *static_cast<const bool *>(data) ? u"true" : u"false";
  const std::int64_t ordinal = ReadOrdinal(type->OrdType, data);
  if (IsBooleanType(type))
    return ordinal != 0 ? u"true" : u"false";
  const std::span<const std::string_view> names =
      type->BaseType ? type->BaseType()->EnumNames : type->EnumNames;
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= names.size())
    return {}; // a value outside the declared ones has no name to write
  return Utf8ToUtf16(names[static_cast<std::size_t>(ordinal)]);
}

bool TTypeTranslator::TextToNative(PTypeInfo type, std::u16string_view text, bool isNil,
                                   void *data) const {
  switch (type->Kind) {
  case tkInteger:
    WriteOrdinal(type->OrdType, ParseXmlOrdinal(text), data);
    break;
  case tkInt64:
    *static_cast<std::int64_t *>(data) = ParseXmlInt64(text);
    break;
  case tkFloat:
    TextToFloat(type, text, data);
    break;
  case tkEnumeration: {
    const int ordinal = TextToEnum(type, text);
    if (ordinal < 0) // stored as 255 it would arrive as a value the type does not have
      throw EConvertError(
          Format(MsgInvalidEnum, Utf16ToUtf8(TrimBlanks(text)), std::string_view(type->Name)));
    StoreEnum(type, ordinal, data);
    break;
  }
  case tkChar:
    if (!text.empty())
      *static_cast<char *>(data) = static_cast<char>(text[0] & 0xFF);
    break;
  case tkWChar:
    if (!text.empty())
      *static_cast<char16_t *>(data) = text[0];
    break;
  case tkString:
  case tkLString:
    StoreUtf8(type, Utf16ToUtf8(text), data);
    break;
  case tkWString:
    static_cast<std::u16string *>(data)->assign(text);
    break;
  case tkVariant:
    if (isNil)
      *static_cast<TVariant *>(data) = TVariant::Null();
    else
      TextToVariantBasic(type, text, *static_cast<TVariant *>(data));
    break;
  case tkUnknown:
  case tkClass:
    break;
  case tkSet:
  case tkMethod:
  case tkArray:
  case tkRecord:
  case tkInterface:
  case tkDynArray:
    ThrowUnexpectedKind(type);
  }
  return true;
}

std::u16string TTypeTranslator::NativeToText(PTypeInfo type, const void *data) const {
  switch (type->Kind) {
  case tkInteger: {
    return FormatXmlInt(ReadOrdinal(type->OrdType, data));
  }
  case tkInt64:
    return FormatXmlInt(*static_cast<const std::int64_t *>(data));
  case tkFloat:
    return FloatToText(type, data);
  case tkChar:
    return CharToText(*static_cast<const char *>(data));
  case tkWChar:
    return std::u16string(1, *static_cast<const char16_t *>(data));
  case tkString:
    return Utf8ToUtf16(static_cast<const TShortString *>(data)->Value);
  case tkLString:
    return Utf8ToUtf16(*static_cast<const std::string *>(data));
  case tkWString:
    return *static_cast<const std::u16string *>(data);
  case tkUnknown:
  case tkEnumeration:
  case tkSet:
  case tkClass:
  case tkMethod:
  case tkVariant:
  case tkArray:
  case tkRecord:
  case tkInterface:
  case tkDynArray:
    return {};
  }
  return {};
}

bool TTypeTranslator::TextToNative(PTypeInfo type, std::string_view text, bool isNil, void *data,
                                   bool wellFormed) const {
  if (!HoldsUtf8(type->Kind))
    return TextToNative(type, Utf8ToUtf16(text), isNil, data);
  StoreUtf8(type, wellFormed ? std::string(text) : WellFormedUtf8(text), data);
  return true;
}

std::string_view TTypeTranslator::NativeToUtf8(PTypeInfo type, const void *data,
                                               std::string &scratch) const {
  if (!HoldsUtf8(type->Kind)) {
    scratch = Utf16ToUtf8(NativeToText(type, data));
    return scratch;
  }
  const std::string_view value = *StoredUtf8(type, data);
  if (IsWellFormedUtf8(value))
    return value;
  scratch = Utf16ToUtf8(Utf8ToUtf16(value));
  return scratch;
}

std::optional<std::string_view> TTypeTranslator::StoredUtf8(PTypeInfo type,
                                                            const void *data) const noexcept {
  if (!HoldsUtf8(type->Kind))
    return std::nullopt;
  return type->Kind == tkLString ? std::string_view(*static_cast<const std::string *>(data))
                                 : std::string_view(static_cast<const TShortString *>(data)->Value);
}

void TTypeTranslator::TextToVariant(PTypeInfo type, std::u16string_view text,
                                    TVariant &value) const {
  TextToVariantOf(type, text, value, false);
}

void TTypeTranslator::TextToVariantBasic(PTypeInfo type, std::u16string_view text,
                                         TVariant &value) const {
  TextToVariantOf(type, text, value, true);
}

} // namespace skiff
