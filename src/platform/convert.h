#pragma once
// Locale-independent text-to-number conversions and the conversion error they raise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <skiff/platform/exception.h>

namespace skiff {

// The error of every failed text-to-number or date conversion; the message names the text.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Drops leading and trailing blanks (every code unit up to and including the space).
std::string_view TrimBlanks(std::string_view s) noexcept;
std::u16string_view TrimBlanks(std::u16string_view s) noexcept;

// The integer forms a conversion takes.
enum class TIntSyntax : std::uint8_t {
  // Optional sign, then decimal digits or hexadecimal digits after "$" or "0x"/"0X"; nothing
  // else, not even blanks; the value must lie in range.
  Strict,
  // The forms of settings and of the Host header's port: Strict plus leading spaces and "x"/"X"
  // as a hexadecimal prefix; hexadecimal digits give a 32-bit pattern, so "$FFFFFFFF" is -1.
  Lenient,
};

// Empty when the text is not such a number or leaves the range.
std::optional<std::int32_t> TryStrToInt(std::string_view s,
                                        TIntSyntax syntax = TIntSyntax::Strict) noexcept;
std::optional<std::int64_t> TryStrToInt64(std::string_view s) noexcept;

// Strict, raising EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);

} // namespace skiff
