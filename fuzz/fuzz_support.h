#pragma once
// Shared by the fuzz targets: a private temporary directory, removed at exit, and splitting an
// input into newline-ended header lines and the rest.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace skiff::fuzz {

// The directory, made on first use; TMPDIR points at it so every temp file lands inside. In
// memory where the machine offers it: a file per input on disk would slow fuzzing a hundredfold.
inline const std::string &PrivateTempDir() {
  // Never destroyed: the exit handler that removes the directory runs after static destructors.
  static const std::string &dir = *new std::string([] {
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    pattern += "/skiff-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      std::abort();
    ::setenv("TMPDIR", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(PrivateTempDir(), ignored);
    });
    return pattern;
  }());
  return dir;
}

// True when no file lies anywhere below the directory: every request must clean up after
// itself (the process's own directory for received parts stays between requests).
inline bool TempDirEmpty() {
  for (const auto &entry : std::filesystem::recursive_directory_iterator(PrivateTempDir()))
    if (!entry.is_directory())
      return false;
  return true;
}

// Takes `count` lines (without their "\n") off the front of `input`; missing lines are empty.
inline std::vector<std::string> TakeLines(std::string_view &input, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    const std::size_t newline = input.find('\n');
    lines.emplace_back(input.substr(0, newline));
    input = newline == input.npos ? std::string_view() : input.substr(newline + 1);
  }
  return lines;
}

} // namespace skiff::fuzz
