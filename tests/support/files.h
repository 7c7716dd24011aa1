#pragma once
// Files for tests: whole-file reads and writes, the documents in tests/data, and scratch
// directories that are gone at the end of the test.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace skiff::test {

// The bytes of the file, "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file's bytes with `bytes`.
inline void WriteFile(const std::filesystem::path &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

#ifdef SKIFF_TEST_DATA_DIR
// A fixture document from tests/data.
inline std::string DataFile(std::string_view name) {
  return ReadFile(std::filesystem::path(SKIFF_TEST_DATA_DIR) / name);
}
#endif

// A new empty directory under the system's temporary directory, removed with all it holds when
// this object dies.
class TTempDir {
public:
  // `prefix` starts the directory's name; a random tail makes it unique.
  explicit TTempDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                              std::error_code(errno, std::generic_category()));
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ignored; // destructors do not throw; a leftover in /tmp harms no test
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;

  const std::filesystem::path &Path() const { return FPath; }
  std::filesystem::path operator/(std::string_view name) const { return FPath / name; }
  // How many files the directory holds now, in its subdirectories too.
  std::size_t FileCount() const {
    return static_cast<std::size_t>(std::count_if(
        std::filesystem::recursive_directory_iterator(FPath),
        std::filesystem::recursive_directory_iterator(),
        [](const std::filesystem::directory_entry &entry) { return entry.is_regular_file(); }));
  }

private:
  std::filesystem::path FPath;
};

} // namespace skiff::test
