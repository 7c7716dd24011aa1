#pragma once
// Files on disk: TFile owns one open descriptor and closes it when it goes, so no path through
// the code can leak one; ReadWholeFile and WriteFileAtomically are the two whole-file jobs the
// server does (its settings files).
//
//   TFile file("/var/lib/app/data.bin", fmOpenRead);
//   char buffer[4096];
//   while (std::size_t n = file.Read(buffer, sizeof buffer)) { ... }
//
//   WriteFileAtomically("/etc/app/app.INI", text);  // readers see the old file or the new one
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <skiff/platform/exception.h>

namespace skiff {

// What was being done when a file operation failed.
enum TFileOperation : std::uint8_t { foOpen, foCreate, foRead, foWrite, foSeek, foSync, foRename };

// A failed file operation; the message says what and why, Code() is the system's errno.
class EFileError : public Exception {
public:
  EFileError(std::string message, TFileOperation operation, std::string path, int code)
      : Exception(std::move(message)), FOperation(operation), FPath(std::move(path)), FCode(code) {}
  TFileOperation Operation() const noexcept { return FOperation; }
  // The file the operation was about (for a failed rename, the target).
  const std::string &Path() const noexcept { return FPath; }
  int Code() const noexcept { return FCode; }

private:
  TFileOperation FOperation;
  std::string FPath;
  int FCode;
};

enum TFileMode : std::uint8_t {
  fmOpenRead,      // an existing file, read only
  fmOpenReadWrite, // an existing file, read and write
  fmCreateNew,     // a new file, read and write; fails when the name exists (never follows a link)
  fmAppend,        // write only at the end, created when missing
};

// An open file; move-only, closed by its destructor. Operations on a closed (default-made or
// moved-from) TFile fail with EBADF.
class TFile {
public:
  TFile() noexcept = default;
  // Opens or creates `path`; a created file gets `permissions` (less the umask). Throws
  // EFileError: "Cannot open file "<path>". <reason>" (fmCreateNew: "Cannot create file ...").
  TFile(const std::string &path, TFileMode mode, unsigned permissions = 0644);
  // As the constructor, but a failure gives a closed TFile and its errno in `error`.
  static TFile TryOpen(const std::string &path, TFileMode mode, unsigned permissions,
                       int &error) noexcept;
  // Takes over an open descriptor.
  explicit TFile(int descriptor) noexcept : FFd(descriptor) {}
  ~TFile();
  TFile(TFile &&other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TFile &operator=(TFile &&other) noexcept;
  TFile(const TFile &) = delete;
  TFile &operator=(const TFile &) = delete;

  bool IsOpen() const noexcept { return FFd >= 0; }
  int Descriptor() const noexcept { return FFd; }

  // Reads at most `count` bytes; 0 at the end of the file. Throws "Stream read error: <reason>".
  std::size_t Read(void *buffer, std::size_t count);
  // Writes all of it, however many calls that takes. Throws "Stream write error: <reason>".
  void WriteAll(const void *buffer, std::size_t count);
  void WriteAll(std::string_view bytes) { WriteAll(bytes.data(), bytes.size()); }
  // Writes with a single call, so appends of several writers never interleave. False when the
  // system refused or cut it short (a full disk); never throws.
  bool WriteOnce(std::string_view bytes) noexcept;
  // Moves the position (SEEK_SET, SEEK_CUR or SEEK_END) and returns it. Throws "Stream seek
  // error: <reason>".
  std::int64_t Seek(std::int64_t offset, int whence);
  // The file's size in bytes now.
  std::int64_t Size() const;
  // Puts the contents on the disk (fsync).
  void Sync();
  // Closes now, reporting what a close can report (a delayed write error). Closed afterwards
  // even when it throws.
  void Close();

private:
  int FFd = -1;
};

// The whole file. Throws EFileError, a missing file included.
std::string ReadWholeFile(const std::string &path);
// The whole file, or nullopt when there is no file of the name. Other failures throw.
std::optional<std::string> ReadFileIfExists(const std::string &path);
// Whether the name exists (whatever it names). Throws when that cannot be told (no access).
bool FileExists(const std::string &path);
// Removes the name; false when it was not there or could not be removed.
bool DeleteFile(const std::string &path) noexcept;

// Replaces the file's contents with `bytes` so that a crash, a kill or a full disk at any
// moment leaves either the old file or the new one: the bytes go to a temporary file beside it
// ("<path>.<pid>.<n>.tmp", created with `permissions`), are synced, and the temporary file is
// renamed over `path`. On failure the temporary file is removed and EFileError thrown
// (foCreate naming the temporary file; otherwise naming `path`).
void WriteFileAtomically(const std::string &path, std::string_view bytes,
                         unsigned permissions = 0644);
// Removes the temporary files of WriteFileAtomically left beside `path` by processes that no
// longer run (and by this process's pid reused from a dead one), so call it at start, before
// this process writes `path`. Only regular files of this user that match the name are touched.
// Returns how many were removed.
std::size_t RemoveStaleWriteTemps(const std::string &path);

// Whether a process of that id exists (any user's).
bool ProcessRuns(long pid) noexcept;

} // namespace skiff
