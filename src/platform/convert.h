#pragma once
// Locale-independent text-to-number conversions and the conversion error they raise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace skiff {

// The error of every failed text-to-number or date conversion; the message names the text.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Drops leading and trailing blanks (every code unit up to and including the space).
std::string_view TrimBlanks(std::string_view s) noexcept;
std::u16string_view TrimBlanks(std::u16string_view s) noexcept;

// Optional sign, then decimal digits or hexadecimal digits after "$" or "0x"; nothing else,
// not even blanks. Empty when the text is not such a number or leaves the range.
std::optional<std::int32_t> TryStrToInt(std::string_view s) noexcept;
std::optional<std::int64_t> TryStrToInt64(std::string_view s) noexcept;

// As above, raising EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);

} // namespace skiff
