/*
 * Converts identifiers between raw bytes and text: CreateGUID fills the fields from random bytes,
 * and GUIDToString prints them, in the layout that TGUID::Parse reads back.
 */
#include <skiff/platform/guid.h>

#include <uuid/uuid.h>

namespace skiff {

namespace {
void AppendHex(std::string &out, std::uint64_t value, int digits) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += Digits[(value >> shift) & 0xF];
}
} // namespace

std::string GUIDToString(const TGUID &g) {
  std::string out;
  // 32 hex digits, four hyphens and two braces make 38 characters.
  out.reserve(38);
  out += '{';
  AppendHex(out, g.D1, 8);
  out += '-';
  AppendHex(out, g.D2, 4);
  out += '-';
  AppendHex(out, g.D3, 4);
  out += '-';
  AppendHex(out, g.D4[0], 2);
  AppendHex(out, g.D4[1], 2);
  out += '-';
  for (int i = 2; i < 8; ++i)
    AppendHex(out, g.D4[i], 2);
  out += '}';
  return out;
}

TGUID CreateGUID() {
  uuid_t raw;
  uuid_generate_random(raw);
  TGUID g;
  // Widened before the shift: a plain byte promotes to signed int, and 24 places could reach its
  // sign bit.
  g.D1 = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
         (std::uint32_t{raw[2]} << 8) | raw[3];
  g.D2 = static_cast<std::uint16_t>((raw[4] << 8) | raw[5]);
  g.D3 = static_cast<std::uint16_t>((raw[6] << 8) | raw[7]);
  for (int i = 0; i < 8; ++i)
    g.D4[i] = raw[8 + i];
  return g;
}

} // namespace skiff
