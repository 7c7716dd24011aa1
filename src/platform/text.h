#pragma once
// Conversions between the two kinds of text: 8-bit (UTF-8 on Linux) and UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skiff {

// Malformed UTF-8 sequences become U+FFFD; text never fails to convert.
std::u16string Utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// Appends code point `c` (not a surrogate, at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string &out, std::uint32_t c);

// True when the text is UTF-8 that Utf8ToUtf16 reads without a replacement: no overlong form,
// surrogate, code point past U+10FFFF or cut sequence. Checks ASCII eight bytes at a time.
bool IsWellFormedUtf8(std::string_view s) noexcept;
// The text as it reads back after Utf8ToUtf16 and Utf16ToUtf8, without the UTF-16 detour when
// it is well-formed already; 8-bit strings travel this way.
std::string WellFormedUtf8(std::string_view s);
// The length of the well-formed character that starts `rest` (1 for ASCII), 0 when it is not
// one or `rest` is empty.
std::size_t Utf8SequenceLength(std::string_view rest) noexcept;

// ASCII-only case folding: wire names are compared this way, never through the locale.
char AsciiLower(char c) noexcept;
char16_t AsciiLower(char16_t c) noexcept;
namespace text_detail {
bool SameUnitsIgnoreCase(const char *a, const char *b, std::size_t size) noexcept;
bool SameUnitsIgnoreCase(const char16_t *a, const char16_t *b, std::size_t size) noexcept;
} // namespace text_detail
// Lengths are compared here, inline: most names looked up differ in length.
inline bool SameTextIgnoreCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && text_detail::SameUnitsIgnoreCase(a.data(), b.data(), a.size());
}
inline bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && text_detail::SameUnitsIgnoreCase(a.data(), b.data(), a.size());
}
std::string AsciiLowerCase(std::string_view s);
std::string AsciiUpperCase(std::string_view s);

// The value of an ASCII hex digit in either case; -1 for any other character.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace skiff
