#include <skiff/platform/text.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skiff {

namespace {

// Decodes the multi-byte sequence that starts at p (whose first byte is not ASCII) into cp and
// returns its length, or 0 when it is not well-formed: a bad lead or continuation byte, a cut
// sequence, an overlong form, a surrogate or a code point past U+10FFFF.
int DecodeUtf8Sequence(const unsigned char *p, const unsigned char *end, char32_t &cp) noexcept {
  const unsigned char c = *p;
  int extra = 0;
  // The smallest code point that needs this length; a lower result is an overlong form. C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // The sequence takes extra + 1 bytes, so this keeps the loop below inside the input.
  if (end - p <= extra)
    return 0;
  for (int k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return extra + 1;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // No sequence yields more UTF-16 units than it has bytes, so the string does not grow beyond
  // this.
  out.reserve(s.size());
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  const auto *end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char16_t>(*p++);
      continue;
    }
    char32_t cp = 0;
    const int length = DecodeUtf8Sequence(p, end, cp);
    if (length == 0) { // one replacement per bad byte; decoding resumes at the next
      out += u'\uFFFD';
      ++p;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper ten bits give D83D and its lower ten give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    p += length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

void AppendUtf8(std::string &out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsWellFormedUtf8(std::string_view s) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  const auto *end = p + s.size();
  while (p < end) {
    // Values are mostly ASCII: skip it sixteen bytes, then a word at a time.
#if defined(__SSE2__)
    while (end - p >= 16 &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))) == 0)
      p += 16;
#endif
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ull) != 0)
        break;
      p += 8;
    }
    if (p == end)
      break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    char32_t cp = 0;
    const int length = DecodeUtf8Sequence(p, end, cp);
    if (length == 0)
      return false;
    p += length;
  }
  return true;
}

std::size_t Utf8SequenceLength(std::string_view rest) noexcept {
  if (rest.empty())
    return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(rest.data());
  if (*p < 0x80)
    return 1;
  char32_t cp = 0;
  return static_cast<std::size_t>(DecodeUtf8Sequence(p, p + rest.size(), cp));
}

std::string WellFormedUtf8(std::string_view s) {
  if (IsWellFormedUtf8(s))
    return std::string(s);
  // The bytes 61 FF 62 come back as 61 EF BF BD 62.
  return Utf16ToUtf8(Utf8ToUtf16(s));
}

// Bytes of multi-byte UTF-8 sequences lie outside A to Z, so they pass through unchanged.
char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char16_t AsciiLower(char16_t c) noexcept {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

namespace {
template <class Char>
bool SameAsciiLowerUnits(const Char *a, const Char *b, std::size_t from, std::size_t to) noexcept {
  for (std::size_t i = from; i < to; ++i)
    if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  return true;
}

// Names mostly match letter for letter: eight bytes are compared at a time, and only a word
// that differs is folded unit by unit. What is left past the last whole word, and a name shorter
// than one, is compared as words that overlap bytes already compared.
template <class Char> bool SameAsciiLower(const Char *a, const Char *b, std::size_t size) noexcept {
  constexpr std::size_t step = 8 / sizeof(Char);
  constexpr std::size_t half = step / 2;
  if (size < step) {
    if (size >= half && std::memcmp(a, b, 4) == 0 &&
        std::memcmp(a + size - half, b + size - half, 4) == 0)
      return true;
    return SameAsciiLowerUnits(a, b, 0, size);
  }
  std::size_t i = 0;
  for (; i + step <= size; i += step)
    if (std::memcmp(a + i, b + i, 8) != 0 && !SameAsciiLowerUnits(a, b, i, i + step))
      return false;
  if (i == size)
    return true;
  return std::memcmp(a + size - step, b + size - step, 8) == 0 ||
         SameAsciiLowerUnits(a, b, i, size);
}
} // namespace

namespace text_detail {
bool SameUnitsIgnoreCase(const char *a, const char *b, std::size_t size) noexcept {
  return SameAsciiLower(a, b, size);
}

bool SameUnitsIgnoreCase(const char16_t *a, const char16_t *b, std::size_t size) noexcept {
  return SameAsciiLower(a, b, size);
}
} // namespace text_detail

std::string AsciiLowerCase(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    c = AsciiLower(c);
  return out;
}

std::string AsciiUpperCase(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return out;
}

} // namespace skiff
