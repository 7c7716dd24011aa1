// Scalar text conversions: the first byte picks a type, the rest is element text. Text the
// translator writes for a value must read back as the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <skiff/platform/text.h>
#include <skiff/platform/variant.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/type_translator.h>

namespace {

using namespace skiff;

// A date-time is a count of days in a double: from about the year 70000 on, a step of the double
// is more than half a millisecond, so the time written may be a millisecond off the one read.
constexpr double ExactDateTimeDays = 2.5e7;

template <class T> void RoundTrip(std::u16string_view text) {
  const TTypeTranslator &translator = TypeTranslator();
  T value{};
  try {
    translator.TextToNative(TypeInfoOf<T>(), text, false, &value);
  } catch (const Exception &) {
    return;
  }
  // Enumerations, the booleans among them, are written by the converter's enumeration writer;
  // the translator's text writer has no text for them, so only their reading is checked here.
  if (TypeInfoOf<T>()->Kind == tkEnumeration)
    return;
  if constexpr (std::is_same_v<T, TDateTime>)
    if (!(std::fabs(value.Value) < ExactDateTimeDays))
      return;
  const std::u16string written = translator.NativeToText(TypeInfoOf<T>(), &value);
  T again{};
  translator.TextToNative(TypeInfoOf<T>(), written, false, &again); // throws: a fault
  if (translator.NativeToText(TypeInfoOf<T>(), &again) != written)
    __builtin_trap();
}

void AsVariant(PTypeInfo type, std::u16string_view text) {
  TVariant value;
  try {
    TypeTranslator().TextToVariant(type, text, value);
    TypeTranslator().TextToVariantBasic(type, text, value);
  } catch (const Exception &) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::u16string text =
      Utf8ToUtf16(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
  switch (data[0] % 20) {
  case 0:
    RoundTrip<bool>(text);
    break;
  case 1:
    RoundTrip<std::int8_t>(text);
    break;
  case 2:
    RoundTrip<std::uint8_t>(text);
    break;
  case 3:
    RoundTrip<std::int16_t>(text);
    break;
  case 4:
    RoundTrip<std::uint16_t>(text);
    break;
  case 5:
    RoundTrip<std::int32_t>(text);
    break;
  case 6:
    RoundTrip<std::uint32_t>(text);
    break;
  case 7:
    RoundTrip<std::int64_t>(text);
    break;
  case 8:
    RoundTrip<float>(text);
    break;
  case 9:
    RoundTrip<double>(text);
    break;
  case 10:
    RoundTrip<long double>(text);
    break;
  case 11:
    RoundTrip<TCurrency>(text);
    break;
  case 12:
    RoundTrip<TComp>(text);
    break;
  case 13:
    RoundTrip<TDateTime>(text);
    break;
  case 14:
    RoundTrip<char16_t>(text);
    break;
  case 15:
    RoundTrip<std::string>(text);
    break;
  case 16:
    RoundTrip<TByteBool>(text);
    break;
  case 17:
    AsVariant(TypeInfoOf<double>(), text);
    break;
  case 18:
    AsVariant(TypeInfoOf<TDateTime>(), text);
    break;
  case 19:
    AsVariant(TypeInfoOf<std::uint32_t>(), text);
    break;
  }
  return 0;
}
