#pragma once
// The version of Skiff. The macros give the version of the headers a program was compiled
// with, Version() that of the libraries it is linked with. Within one major version a program
// keeps compiling and its services keep their wire form; see CHANGELOG.md for what each version
// changed.
#define SKIFF_VERSION_MAJOR 1
#define SKIFF_VERSION_MINOR 0
#define SKIFF_VERSION_PATCH 0

namespace skiff {

// "MAJOR.MINOR.PATCH" of the linked libraries.
const char *Version() noexcept;

} // namespace skiff
