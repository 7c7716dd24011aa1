/*
 * Converts bytes to Base64 text and back. Both directions share one alphabet: the encoder indexes
 * it directly, the decoder uses a reverse table built from it at compile time. A single template
 * decodes narrow and wide text, collecting groups of four characters.
 */
#include <skiff/platform/base64.h>

#include <array>

namespace skiff {

namespace {

constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t LineLength = 76;
// Both markers are negative, so they cannot be taken for a sextet, which is 0 to 63.
constexpr std::int8_t Skip = -1;
constexpr std::int8_t Pad = -2;

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of "A", so unused entries need an explicit Skip.
  for (auto &v : table)
    v = Skip;
  for (std::size_t i = 0; i < Alphabet.size(); ++i)
    table[static_cast<unsigned char>(Alphabet[i])] = static_cast<std::int8_t>(i);
  table['='] = Pad;
  return table;
}

constexpr std::array<std::int8_t, 256> DecodeTable = MakeDecodeTable();

template <class Char> std::vector<std::uint8_t> Decode(std::basic_string_view<Char> text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  int group[4];
  int count = 0;
  // Emits the bytes of the first `valid` sextets of the group (2, 3 or 4 of them).
  auto flush = [&](int valid) {
    if (valid >= 2)
      out.push_back(static_cast<std::uint8_t>((group[0] << 2) | (group[1] >> 4)));
    if (valid >= 3)
      out.push_back(static_cast<std::uint8_t>(((group[1] & 0xF) << 4) | (group[2] >> 2)));
    if (valid >= 4)
      out.push_back(static_cast<std::uint8_t>(((group[2] & 0x3) << 6) | group[3]));
  };
  for (Char ch : text) {
    const auto code = static_cast<std::uint32_t>(ch);
    // The range test keeps wide characters out of the table. A negative char converts to a huge
    // number and is skipped too.
    const std::int8_t v = code < 256 ? DecodeTable[code] : Skip;
    if (v == Skip)
      continue;
    group[count++] = v;
    if (count == 4) {
      // The position of the first "=" is the count of usable sextets: "TQ==" gives 2, so flush
      // emits one byte, 19 << 2 | 16 >> 4 = 77.
      int valid = 4;
      for (int k = 0; k < 4; ++k)
        if (group[k] == Pad) {
          valid = k;
          break;
        }
      flush(valid);
      count = 0;
    }
  }
  // Text may end without padding: "TWE" leaves three sextets and gives two bytes.
  if (count > 0) {
    int valid = count;
    for (int k = 0; k < count; ++k)
      if (group[k] == Pad) {
        valid = k;
        break;
      }
    flush(valid);
  }
  return out;
}

} // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 57 bytes give 76, plus one line
  // break, 78 in all.
  const std::size_t chars = (bytes.size() + 2) / 3 * 4;
  out.reserve(chars + chars / LineLength * 2);
  std::size_t column = 0;
  auto put = [&](char c) {
    out += c;
    if (++column == LineLength) {
      out += "\r\n";
      column = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    put(Alphabet[(n >> 18) & 0x3F]);
    put(Alphabet[(n >> 12) & 0x3F]);
    put(Alphabet[(n >> 6) & 0x3F]);
    put(Alphabet[n & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // With one byte left, bytes[i + 1] would lie past the end, so zero bits fill its place: the
    // byte 77 becomes "TQ==".
    const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    put(Alphabet[(n >> 18) & 0x3F]);
    put(Alphabet[(n >> 12) & 0x3F]);
    put(rest == 2 ? Alphabet[(n >> 6) & 0x3F] : '=');
    put('=');
  }
  return out;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text) { return Decode(text); }
std::vector<std::uint8_t> Base64Decode(std::u16string_view text) { return Decode(text); }

} // namespace skiff
