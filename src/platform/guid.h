#pragma once
// Interface and class identifiers: 128-bit GUIDs in their registry text form "{XXXXXXXX-XXXX-...}".
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <skiff/platform/text.h>

namespace skiff {

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};

  // The eight trailing bytes as one word: a byte-wise compare would call memcmp.
  friend constexpr bool operator==(const TGUID &a, const TGUID &b) noexcept {
    return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 &&
           std::bit_cast<std::uint64_t>(a.D4) == std::bit_cast<std::uint64_t>(b.D4);
  }

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex digits in any case).
  static constexpr std::optional<TGUID> Parse(std::string_view text);
};

namespace guid_detail {
// Reads `digits` hex digits at `pos`; -1 when one is not a hex digit.
constexpr std::int64_t HexField(std::string_view s, std::size_t pos, std::size_t digits) {
  std::int64_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int d = HexDigitValue(s[pos + i]);
    if (d < 0)
      return -1;
    v = v * 16 + d;
  }
  return v;
}
} // namespace guid_detail

constexpr std::optional<TGUID> TGUID::Parse(std::string_view s) {
  using guid_detail::HexField;
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
      s[19] != '-' || s[24] != '-')
    return std::nullopt;
  TGUID g;
  std::int64_t d1 = HexField(s, 1, 8), d2 = HexField(s, 10, 4), d3 = HexField(s, 15, 4);
  if (d1 < 0 || d2 < 0 || d3 < 0)
    return std::nullopt;
  g.D1 = static_cast<std::uint32_t>(d1);
  g.D2 = static_cast<std::uint16_t>(d2);
  g.D3 = static_cast<std::uint16_t>(d3);
  constexpr std::size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (std::size_t i = 0; i < 8; ++i) {
    std::int64_t b = HexField(s, bytePos[i], 2);
    if (b < 0)
      return std::nullopt;
    g.D4[i] = static_cast<std::uint8_t>(b);
  }
  return g;
}

// For identifiers written in the source: a malformed literal stops the build.
consteval TGUID GuidLiteral(std::string_view text) {
  std::optional<TGUID> g = TGUID::Parse(text);
  if (!g)
    throw "malformed GUID literal";
  return *g;
}

// Registry text form, upper-case hex: "{5878A373-4F55-4D1D-86B0-B1465DA0BF30}".
std::string GUIDToString(const TGUID &guid);
// A fresh random identifier.
TGUID CreateGUID();

} // namespace skiff
