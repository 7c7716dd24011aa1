#pragma once
// Element text <-> native scalar values, in the same text forms whatever the process locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/convert.h"
#include "platform/exception.h"

namespace skiff {

// Raised for types that have no text form in the context where they are met.
class ETypeTransException : public Exception {
public:
  using Exception::Exception;
};

// At most 15 significant digits, fixed form for decimal exponents -3..15, "NaN", "INF", "-INF".
std::u16string FormatXmlFloat(double value);
// The caller strips blanks first. Raises EConvertError for text that is no decimal number.
double ParseXmlFloat(std::u16string_view text);

// A date-time value: whole days since 30 December 1899 plus the fraction of the day.
// Written as local time followed by the machine's current offset from UTC.
std::u16string FormatXmlDateTime(double value);
// Moves the time read (UTC unless an offset is given) to local time at the current offset.
double ParseXmlDateTime(std::u16string_view text);
// Checks a date without time as the date-time reader does; raises what it would raise.
void ValidateXmlDate(std::u16string_view text);

// Text forms of the integer kinds. Reading strips blanks and takes a signed 32-bit (or
// 64-bit) number; EConvertError "'%s' is not a valid integer value" otherwise.
std::int32_t ParseXmlInt(std::u16string_view text);
std::int64_t ParseXmlInt64(std::u16string_view text);
std::u16string FormatXmlInt(std::int64_t value);

// Nearest integer with exact halves to the even neighbour; none when not finite or out of range.
std::optional<std::int64_t> RoundHalfEven(double value) noexcept;

// Date-time fields <-> the day-count form. EncodeDateTime raises EConvertError naming `text`
// when the fields are no calendar date or time of day.
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond, std::string_view text);
struct TDateTimeFields {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
TDateTimeFields DecodeDateTime(double value);

} // namespace skiff
