#include <skiff/platform/convert.h>

#include <charconv>
#include <limits>

#include <skiff/platform/format.h>

namespace skiff {

namespace {

constexpr std::string_view MsgInvalidInteger = "'%s' is not a valid integer value";

template <class Char> std::basic_string_view<Char> Trim(std::basic_string_view<Char> s) noexcept {
  std::size_t begin = 0;
  std::size_t end = s.size();
  // The cast turns a negative char into a huge value, so UTF-8 bytes of 0x80 and above are kept,
  // not taken for blanks.
  while (begin < end && static_cast<std::uint32_t>(s[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<std::uint32_t>(s[end - 1]) <= 0x20)
    --end;
  return s.substr(begin, end - begin);
}

// Reads the magnitude as unsigned so that the most negative value parses, then applies the sign.
template <class Int>
std::optional<Int> ParseInteger(std::string_view s, TIntSyntax syntax) noexcept {
  using UInt = std::make_unsigned_t<Int>;
  const bool lenient = syntax == TIntSyntax::Lenient;
  if (lenient)
    while (!s.empty() && s[0] == ' ')
      s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && (s[0] == '$' || (lenient && (s[0] == 'x' || s[0] == 'X')))) {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // from_chars would take a second sign; only digits may follow the prefix.
  if (s.empty() || s[0] == '-' || s[0] == '+')
    return std::nullopt;
  UInt magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The end check refuses trailing characters such as "12a"; the error code covers a missing digit
  // and a magnitude too large for UInt.
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::nullopt;
  const bool bitPattern = lenient && base == 16;
  // For 32 bits the limit is 2147483647, or 2147483648 after a minus sign; a lenient hexadecimal
  // value may use all 32 bits, up to 4294967295.
  const UInt limit = bitPattern
                         ? std::numeric_limits<UInt>::max()
                         : static_cast<UInt>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
  if (magnitude > limit)
    return std::nullopt;
  // "-2147483648" has magnitude 0x80000000, and 0 minus that is 0x80000000 again, which the cast
  // reads as the lowest value.
  if (negative)
    return static_cast<Int>(UInt(0) - magnitude); // two's complement, defined for unsigned
  return static_cast<Int>(magnitude);
}

} // namespace

std::string_view TrimBlanks(std::string_view s) noexcept { return Trim(s); }
std::u16string_view TrimBlanks(std::u16string_view s) noexcept { return Trim(s); }

std::optional<std::int32_t> TryStrToInt(std::string_view s, TIntSyntax syntax) noexcept {
  return ParseInteger<std::int32_t>(s, syntax);
}

std::optional<std::int64_t> TryStrToInt64(std::string_view s) noexcept {
  return ParseInteger<std::int64_t>(s, TIntSyntax::Strict);
}

std::int32_t StrToInt(std::string_view s) {
  if (auto v = TryStrToInt(s))
    return *v;
  throw EConvertError(Format(MsgInvalidInteger, s));
}

} // namespace skiff
