// Path masks: the input up to its first newline is the mask, the rest the path matched against
// it. A mask that compiles must match its own text when that has no pattern characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <skiff/web/mask.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view maskText = input.substr(0, newline);
  const std::string_view text = newline == input.npos ? input : input.substr(newline + 1);
  skiff::NormalizeDispatchPath(maskText);
  try {
    const skiff::TMask mask(maskText);
    mask.Matches(text);
    if (maskText.find_first_of("*?[") == std::string_view::npos && !mask.Matches(maskText))
      __builtin_trap();
  } catch (const skiff::EMaskException &) {
  }
  return 0;
}
