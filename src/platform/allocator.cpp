#include <skiff/platform/allocator.h>

#include <malloc.h>

namespace skiff {

void SetServerAllocatorPolicy() noexcept {
  // Tuning only: an allocator that does not take a setting (a sanitizer's) still serves.
  ::mallopt(M_ARENA_MAX, AllocatorArenas);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LargeBlockBytes));
  // What the arenas keep when they trim, and add when they grow.
  ::mallopt(M_TOP_PAD, static_cast<int>(AllocatorSlack));
}

} // namespace skiff
