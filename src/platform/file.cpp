/*
 * Wraps POSIX descriptors in an owning type and builds whole-file reading and atomic replacement
 * on it. System failures mostly become EFileError with the errno kept, while TryOpen hands the
 * errno back so that callers can treat a missing or already existing name as a normal case.
 * Replacement writes a temporary file beside the target, syncs and closes it, then renames it. The
 * temporary name carries the process id, which lets RemoveStaleWriteTemps tell abandoned files
 * from those of a running process.
 */
#include <skiff/platform/file.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <skiff/platform/format.h>

namespace skiff {

namespace {

constexpr std::string_view MsgCannotOpen = "Cannot open file \"%s\". %s";
constexpr std::string_view MsgCannotCreate = "Cannot create file \"%s\". %s";
constexpr std::string_view MsgReadError = "Stream read error: %s";
constexpr std::string_view MsgWriteError = "Stream write error: %s";
constexpr std::string_view MsgSeekError = "Stream seek error: %s";
constexpr std::string_view MsgRenameError = "Cannot rename \"%s\" to \"%s\". %s";
constexpr std::string_view MsgStatError = "Cannot read the status of \"%s\". %s";

// Names tried for a temporary file when earlier ones exist (left by a dead process of our pid).
constexpr int MaxTempAttempts = 64;

std::string ErrnoText(int error) { return std::strerror(error); }

// Each mode sets O_CLOEXEC, so a program started by exec does not inherit the descriptor.
int OpenFlags(TFileMode mode) noexcept {
  switch (mode) {
  case fmOpenRead:
    return O_RDONLY | O_CLOEXEC;
  case fmOpenReadWrite:
    return O_RDWR | O_CLOEXEC;
  case fmCreateNew:
    // O_EXCL makes an existing name fail with EEXIST, which WriteFileAtomically relies on to move
    // to its next number.
    return O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
  case fmAppend:
    return O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  }
  return O_RDONLY | O_CLOEXEC;
}

std::pair<std::string, std::string> SplitPath(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  // "app.INI" gives "." and "app.INI"; "/app.INI" gives "/" and "app.INI", since cutting before
  // the slash would leave an empty directory name.
  if (slash == std::string::npos)
    return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string WriteTempName(const std::string &path, long pid, unsigned number) {
  return path + Format(".%d.%u.tmp", pid, number);
}

// The pid of "<base>.<pid>.<n>.tmp", or nullopt for any other name.
std::optional<long> WriteTempPid(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || name.size() <= base.size() || name[base.size()] != '.' ||
      !name.ends_with(".tmp"))
    return std::nullopt;
  // The 5 covers the dot after the base and ".tmp": with base "a", "a.12.3.tmp" has 10 characters,
  // so 10 - 1 - 5 = 4 remain, "12.3". For "a.tmp" the length wraps round to the maximum, the
  // middle is "tmp", and the missing dot rejects it below.
  std::string_view middle = name.substr(base.size() + 1, name.size() - base.size() - 5);
  const std::size_t dot = middle.find('.');
  // At most nine pid digits are taken, so the sum below fits even a 32-bit long.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == middle.size() || dot > 9)
    return std::nullopt;
  // A second dot also fails here, because only the first one is exempt from the digit test.
  for (std::size_t i = 0; i < middle.size(); ++i)
    if (i != dot && (middle[i] < '0' || middle[i] > '9'))
      return std::nullopt;
  long pid = 0;
  for (char c : middle.substr(0, dot))
    pid = pid * 10 + (c - '0');
  return pid;
}

} // namespace

// ---- TFile ------------------------------------------------------------------------------------

TFile TFile::TryOpen(const std::string &path, TFileMode mode, unsigned permissions,
                     int &error) noexcept {
  const int fd = ::open(path.c_str(), OpenFlags(mode), static_cast<mode_t>(permissions));
  error = fd < 0 ? errno : 0;
  return TFile(fd);
}

TFile::TFile(const std::string &path, TFileMode mode, unsigned permissions) {
  int error = 0;
  *this = TryOpen(path, mode, permissions, error);
  if (error != 0) {
    const bool create = mode == fmCreateNew;
    throw EFileError(Format(create ? MsgCannotCreate : MsgCannotOpen, path, ErrnoText(error)),
                     create ? foCreate : foOpen, path, error);
  }
}

TFile::~TFile() {
  if (FFd >= 0)
    ::close(FFd); // a reader's close reports nothing; a writer that cares calls Close()
}

TFile &TFile::operator=(TFile &&other) noexcept {
  // Without this test a self-assignment would close the descriptor and lose it.
  if (this != &other) {
    if (FFd >= 0)
      ::close(FFd);
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

// A short count is a normal result, so only 0 means the end; a read interrupted by a signal is
// started again.
std::size_t TFile::Read(void *buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(FFd, buffer, count);
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw EFileError(Format(MsgReadError, ErrnoText(errno)), foRead, {}, errno);
  }
}

void TFile::WriteAll(const void *buffer, std::size_t count) {
  const char *p = static_cast<const char *>(buffer);
  while (count > 0) {
    const ssize_t n = ::write(FFd, p, count);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw EFileError(Format(MsgWriteError, ErrnoText(errno)), foWrite, {}, errno);
    }
    // The system may take only part of the bytes, so the next round continues behind those already
    // written.
    p += n;
    count -= static_cast<std::size_t>(n);
  }
}

bool TFile::WriteOnce(std::string_view bytes) noexcept {
  for (;;) {
    const ssize_t n = ::write(FFd, bytes.data(), bytes.size());
    // EINTR means that nothing was written yet, so trying again cannot duplicate bytes. A short
    // write is not continued, since a second call could land behind another writer's entry.
    if (n < 0 && errno == EINTR)
      continue;
    return n == static_cast<ssize_t>(bytes.size());
  }
}

std::int64_t TFile::Seek(std::int64_t offset, int whence) {
  const off_t at = ::lseek(FFd, static_cast<off_t>(offset), whence);
  if (at < 0)
    throw EFileError(Format(MsgSeekError, ErrnoText(errno)), foSeek, {}, errno);
  return static_cast<std::int64_t>(at);
}

std::int64_t TFile::Size() const {
  struct stat st {};
  if (::fstat(FFd, &st) != 0)
    throw EFileError(Format(MsgSeekError, ErrnoText(errno)), foSeek, {}, errno);
  return static_cast<std::int64_t>(st.st_size);
}

void TFile::Sync() {
  if (::fsync(FFd) != 0)
    throw EFileError(Format(MsgWriteError, ErrnoText(errno)), foSync, {}, errno);
}

void TFile::Close() {
  const int fd = FFd;
  // Cleared before the close so that the destructor cannot close the number a second time, when it
  // may already belong to another file.
  FFd = -1;
  // Never retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0)
    throw EFileError(Format(MsgWriteError, ErrnoText(errno)), foWrite, {}, errno);
}

// ---- whole files ------------------------------------------------------------------------------

std::optional<std::string> ReadFileIfExists(const std::string &path) {
  int error = 0;
  TFile file = TFile::TryOpen(path, fmOpenRead, 0, error);
  // ENOENT also arises when a directory in the path is missing, so that case gives nullopt too.
  if (error == ENOENT)
    return std::nullopt;
  if (error != 0)
    throw EFileError(Format(MsgCannotOpen, path, ErrnoText(error)), foOpen, path, error);
  std::string text;
  char buffer[8192];
  try {
    while (const std::size_t n = file.Read(buffer, sizeof buffer))
      text.append(buffer, n);
  } catch (const EFileError &e) {
    // Read knows only the descriptor and throws with an empty path.
    throw EFileError(e.Message(), foRead, path, e.Code()); // with the file's name
  }
  return text;
}

std::string ReadWholeFile(const std::string &path) {
  std::optional<std::string> text = ReadFileIfExists(path);
  if (!text)
    throw EFileError(Format(MsgCannotOpen, path, ErrnoText(ENOENT)), foOpen, path, ENOENT);
  return std::move(*text);
}

bool FileExists(const std::string &path) {
  struct stat st {};
  // stat follows links, so a link whose target is missing counts as not existing.
  if (::stat(path.c_str(), &st) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  throw EFileError(Format(MsgStatError, path, ErrnoText(errno)), foOpen, path, errno);
}

bool DeleteFile(const std::string &path) noexcept { return ::unlink(path.c_str()) == 0; }

void WriteFileAtomically(const std::string &path, std::string_view bytes, unsigned permissions) {
  // Shared by all threads, so simultaneous writers in this process get different temporary names.
  static std::atomic<unsigned> counter{0};
  const long pid = static_cast<long>(::getpid());
  std::string temp;
  TFile file;
  for (int attempt = 0; !file.IsOpen(); ++attempt) {
    // For "/etc/app/app.INI", pid 4711 and number 0 this is "/etc/app/app.INI.4711.0.tmp". Being
    // in the same directory keeps the rename within one file system, where it replaces the target
    // in one step.
    temp = WriteTempName(path, pid, counter.fetch_add(1));
    int error = 0;
    file = TFile::TryOpen(temp, fmCreateNew, permissions, error);
    // An existing name is a leftover of a dead process that had our pid: take the next one.
    if (error != 0 && (error != EEXIST || attempt + 1 == MaxTempAttempts))
      throw EFileError(Format(MsgCannotCreate, temp, ErrnoText(error)), foCreate, temp, error);
  }
  try {
    file.WriteAll(bytes);
    // The contents must be on the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file. Closing before the rename also lets a delayed write error stop
    // the replacement.
    file.Sync();
    file.Close();
    if (::rename(temp.c_str(), path.c_str()) != 0)
      throw EFileError(Format(MsgRenameError, temp, path, ErrnoText(errno)), foRename, path, errno);
  } catch (const EFileError &e) {
    file = TFile();
    ::unlink(temp.c_str());
    // Errors from the write steps carry no path, so the target's is put in; operation and errno
    // are kept for the caller.
    throw EFileError(e.Message(), e.Operation(), path, e.Code());
  }
  // The new name is on the disk only when its directory is; a failure here leaves a file that
  // is complete under one of its two names, so it is not reported.
  const auto [dir, name] = SplitPath(path);
  int error = 0;
  if (TFile directory = TFile::TryOpen(dir, fmOpenRead, 0, error); directory.IsOpen())
    ::fsync(directory.Descriptor());
}

std::size_t RemoveStaleWriteTemps(const std::string &path) {
  const auto [dir, base] = SplitPath(path);
  DIR *listing = ::opendir(dir.c_str());
  if (listing == nullptr)
    return 0;
  // Checks and removals go through the open directory, so they stay in the one being listed even
  // if its path is renamed meanwhile. The descriptor belongs to the listing and must not be closed
  // separately.
  const int dirFd = ::dirfd(listing);
  const long self = static_cast<long>(::getpid());
  std::size_t removed = 0;
  while (const dirent *entry = ::readdir(listing)) {
    const std::optional<long> pid = WriteTempPid(entry->d_name, base);
    if (!pid || (*pid != self && ProcessRuns(*pid)))
      continue;
    // The link itself is examined, not its target, so a symbolic link with a matching name is
    // skipped as not regular.
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
  }
  ::closedir(listing);
  return removed;
}

bool ProcessRuns(long pid) noexcept {
  // kill gives 0 and negative ids a meaning of their own, process groups, and a larger value would
  // not survive the cast to pid_t. Signal 0 below only tests for existence and sends nothing.
  if (pid <= 0 || pid > 0x7fffffff)
    return false;
  // EPERM: it runs, as another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace skiff
