#pragma once
// Base64 as SOAP messages carry it: standard alphabet, "=" padding, a line break every 76
// characters.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skiff {

// A carriage return and a line feed follow every 76 output characters, counted over the whole
// output, so an output whose length is a multiple of 76 ends with them.
std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Characters outside the alphabet and "=" are skipped; a group's output ends at its first "=".
// A trailing partial group of two or three characters gives one or two bytes; a lone trailing
// character gives nothing.
std::vector<std::uint8_t> Base64Decode(std::string_view text);
std::vector<std::uint8_t> Base64Decode(std::u16string_view text);

} // namespace skiff
