#pragma once
// A file that only grows: each Append lands whole at its end, even with several writers.
#include <string>
#include <string_view>

#include <skiff/platform/file.h>

namespace skiff {

class TAppendFile {
public:
  // Opens (creating it with mode 0640 when missing) or throws Exception with the system's reason.
  explicit TAppendFile(const std::string &path);

  const std::string &Path() const noexcept { return FPath; }
  // Writes `text` with one call, so records of concurrent writers never interleave. Returns
  // false when the system refused or cut it short (a full disk).
  bool Append(std::string_view text) noexcept { return FFile.WriteOnce(text); }

private:
  std::string FPath;
  TFile FFile;
};

} // namespace skiff
