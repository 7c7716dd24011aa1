#include <skiff/platform/allocator.h>

#include <string>

#include <malloc.h>

#include <skiff/platform/exception.h>

namespace skiff {

namespace {

void Set(int option, std::size_t value, const char *name) {
  if (::mallopt(option, static_cast<int>(value)) != 1)
    throw Exception(std::string("The allocator refused its setting ") + name);
}

} // namespace

void SetServerAllocatorPolicy() {
  Set(M_ARENA_MAX, AllocatorArenas, "M_ARENA_MAX");
  Set(M_MMAP_THRESHOLD, LargeBlockBytes, "M_MMAP_THRESHOLD");
  // What the arenas keep when they trim, and add when they grow.
  Set(M_TOP_PAD, AllocatorSlack, "M_TOP_PAD");
}

} // namespace skiff
