#pragma once
// printf-style message filling for the fixed message templates: %s, %d, %u, %x, %X, %.8x and %%.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skiff {

struct TFormatArg {
  enum TKind : std::uint8_t { fkText, fkSigned, fkUnsigned } Kind;
  std::string Text;
  std::int64_t Signed = 0;
  std::uint64_t Unsigned = 0;

  TFormatArg(std::string_view s) : Kind(fkText), Text(s) {}
  TFormatArg(const std::string &s) : Kind(fkText), Text(s) {}
  TFormatArg(const char *s) : Kind(fkText), Text(s ? s : "") {}
  TFormatArg(int v) : Kind(fkSigned), Signed(v) {}
  TFormatArg(long v) : Kind(fkSigned), Signed(v) {}
  TFormatArg(long long v) : Kind(fkSigned), Signed(v) {}
  TFormatArg(unsigned v) : Kind(fkUnsigned), Unsigned(v) {}
  TFormatArg(unsigned long v) : Kind(fkUnsigned), Unsigned(v) {}
  TFormatArg(unsigned long long v) : Kind(fkUnsigned), Unsigned(v) {}
};

// Fills the template; a placeholder without an argument stays as written, so a bad template
// shows itself in the message instead of crashing.
std::string FormatV(std::string_view templ, const std::vector<TFormatArg> &args);

template <class... Args> std::string Format(std::string_view templ, const Args &...args) {
  return FormatV(templ, std::vector<TFormatArg>{TFormatArg(args)...});
}

} // namespace skiff
