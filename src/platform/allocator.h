#pragma once
// Process-wide settings of the C allocator, which the server's memory bound and its speed with
// large values both depend on.
#include <cstddef>

namespace skiff {

// Blocks from this size up are mapped apart and go back to the system when freed, so a rare huge
// request leaves no peak behind in an arena.
inline constexpr std::size_t LargeBlockBytes = std::size_t{4} << 20;
// Allocator arenas the threads share.
inline constexpr int AllocatorArenas = 4;
// The freed memory each arena keeps at its top: a call with a value of a megabyte allocates and
// frees several buffers of that size, and memory handed back at every free is faulted in and
// zeroed by the kernel again on the next call. At most AllocatorArenas times this stays unused.
inline constexpr std::size_t AllocatorSlack = std::size_t{16} << 20;

// Applies the three settings above; call before other threads start. An allocator that does not
// take them (a sanitizer's) is left as it is.
void SetServerAllocatorPolicy() noexcept;

} // namespace skiff
