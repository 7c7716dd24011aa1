#pragma once
// Element text <-> native scalar values, in the same text forms whatever the process locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <skiff/platform/convert.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/variant.h>
#include <skiff/registry/type_info.h>

namespace skiff {

// Raised for types that have no text form in the context where they are met.
class ETypeTransException : public Exception {
public:
  using Exception::Exception;
};

// Converts between element text and native storage described by a type descriptor. Stateless:
// one instance serves every thread (TypeTranslator()).
class TTypeTranslator {
public:
  // Stores the value the text gives into `data` (storage of `type`) and returns true; raises on
  // failure, leaving the storage untouched (also for a text that names no value of an
  // enumeration). `isNil` matters only for variants (they become Null).
  bool TextToNative(PTypeInfo type, std::u16string_view text, bool isNil, void *data) const;
  // The text of the value in `data`; empty for kinds without a text form here (enumerations go
  // through EnumToText).
  std::u16string NativeToText(PTypeInfo type, const void *data) const;
  // The same for UTF-8 element text. 8-bit strings never pass through UTF-16: the text is taken
  // as it is when well-formed (else as its UTF-16 reading), and written from a view of the
  // storage; other kinds go through the forms above. `scratch` holds the text when it is not a
  // view of `data`. `wellFormed` says the caller knows the text is well-formed UTF-8 (it is
  // not checked again).
  bool TextToNative(PTypeInfo type, std::string_view text, bool isNil, void *data,
                    bool wellFormed = false) const;
  std::string_view NativeToUtf8(PTypeInfo type, const void *data, std::string &scratch) const;
  // The bytes an 8-bit string in `data` holds, unchecked; nullopt for the other kinds.
  std::optional<std::string_view> StoredUtf8(PTypeInfo type, const void *data) const noexcept;
  // Sets `value` from text whose type an xsi:type named; kinds without a variant form either
  // leave `value` alone or raise ETypeTransException.
  void TextToVariant(PTypeInfo type, std::u16string_view text, TVariant &value) const;
  // As TextToVariant for a single variant element: UTF-16 text kept with its blanks.
  void TextToVariantBasic(PTypeInfo type, std::u16string_view text, TVariant &value) const;
};

// The process's one translator.
const TTypeTranslator &TypeTranslator();

// True for Boolean, ByteBool, WordBool and LongBool.
bool IsBooleanType(PTypeInfo type);
// The ordinal the text names (ASCII case ignored, blanks stripped; booleans also take "1" and
// "0"), or -1.
int TextToEnum(PTypeInfo type, std::u16string_view text);
// "true"/"false" for the boolean types, else the value's declared name.
std::u16string EnumToText(PTypeInfo type, const void *data);

// Fixed form for decimal exponents -3..15, else scientific ("1E-5"); "NaN", "INF", "-INF". The
// digits are the value rounded to 15 significant digits when that text reads back to the same
// value, else the shortest text that does (1.0000000000000002 keeps its last digit).
std::u16string FormatXmlFloat(double value);
// The same rule for a single (its 15 digits always read back) and an extended (up to 21 digits,
// its whole exponent range).
std::u16string FormatXmlSingle(float value);
std::u16string FormatXmlExtended(long double value);
// The exact decimal value of a currency, in the same layout.
std::u16string FormatXmlCurrency(TCurrency value);
// The caller strips blanks first. Raises EConvertError for text that is no decimal number.
// Correctly rounded to the nearest value.
double ParseXmlFloat(std::u16string_view text);
long double ParseXmlExtended(std::u16string_view text);

// Written as local time followed by the machine's current offset from UTC.
std::u16string FormatXmlDateTime(TDateTime value);
// Moves the time read (UTC unless an offset is given) to local time at the current offset. The
// fraction of the second is kept to the millisecond (rounded).
TDateTime ParseXmlDateTime(std::u16string_view text);
// Checks a date without time as the date-time reader does; raises what it would raise.
void ValidateXmlDate(std::u16string_view text);

// Text forms of the integer kinds. Reading strips blanks and takes a signed 32-bit (or
// 64-bit) number; EConvertError "'%s' is not a valid integer value" otherwise.
std::int32_t ParseXmlInt(std::u16string_view text);
std::int64_t ParseXmlInt64(std::u16string_view text);
std::u16string FormatXmlInt(std::int64_t value);
// The text of a value of one of the 8-, 16- or 32-bit integer types: a signed 32-bit number or an
// unsigned 32-bit one (so "-1" and "4294967295" both give the bits of a Cardinal 4294967295).
std::int64_t ParseXmlOrdinal(std::u16string_view text);

// Nearest integer with exact halves to the even neighbour; none when not finite or out of range.
std::optional<std::int64_t> RoundHalfEven(double value) noexcept;

// Date-time fields <-> the day-count form. EncodeDateTime raises EConvertError naming `text`
// when the fields are no calendar date or time of day.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, std::string_view text);
struct TDateTimeFields {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
TDateTimeFields DecodeDateTime(TDateTime value);

} // namespace skiff
