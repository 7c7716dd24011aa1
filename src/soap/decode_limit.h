#pragma once
// The default bound of what the values of one request may take once decoded; the server's
// settings (host/server.h) and the converter share it.
#include <cstdint>

namespace skiff {

// As much as the front end's default body memory, four times the largest default body.
inline constexpr std::int64_t DefaultMaxDecodedBytes = 256ll * 1024 * 1024;

} // namespace skiff
