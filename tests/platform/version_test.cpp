#include <skiff/version.h>

#include <gtest/gtest.h>

#include <string>

namespace skiff {
namespace {

// The header, the library and the CMake package (which reads the header) name one version.
TEST(VersionTest, HeaderLibraryAndPackageAgree) {
  const std::string macros = std::to_string(SKIFF_VERSION_MAJOR) + "." +
                             std::to_string(SKIFF_VERSION_MINOR) + "." +
                             std::to_string(SKIFF_VERSION_PATCH);
  EXPECT_EQ(Version(), macros);
  EXPECT_EQ(Version(), std::string(SKIFF_PACKAGE_VERSION));
}

} // namespace
} // namespace skiff
