#include <skiff/version.h>

namespace skiff {

namespace {
#define SKIFF_TEXT(x) #x
#define SKIFF_VERSION_TEXT(a, b, c) SKIFF_TEXT(a) "." SKIFF_TEXT(b) "." SKIFF_TEXT(c)
constexpr const char *LibraryVersion =
    SKIFF_VERSION_TEXT(SKIFF_VERSION_MAJOR, SKIFF_VERSION_MINOR, SKIFF_VERSION_PATCH);
#undef SKIFF_VERSION_TEXT
#undef SKIFF_TEXT
} // namespace

const char *Version() noexcept { return LibraryVersion; }

} // namespace skiff
