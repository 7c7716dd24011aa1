#include <skiff/platform/temp_dir.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <skiff/platform/format.h>

namespace skiff {

namespace {

constexpr std::string_view MsgCannotMakeDir = "Cannot create directory \"%s\". %s";
constexpr std::string_view MsgCannotCreate = "Cannot create file \"%s\". %s";
constexpr std::string_view DirPrefix = "skiff-";
constexpr std::size_t DirRandomChars = 6; // mkdtemp's XXXXXX
// Names tried in a private directory before giving up; only a stranger writing into a 0700
// directory of ours makes a name exist already.
constexpr int MaxNameAttempts = 64;

struct TPrivateDir {
  std::string Base; // with its trailing "/"
  std::string Path; // with its trailing "/"; empty until made
  long Pid = 0;     // the process that made it (a forked child makes its own)
  unsigned Next = 0;
};

struct TRegistry {
  std::mutex Lock;
  std::vector<TPrivateDir> Dirs; // guarded by Lock
  bool ExitHandlerSet = false;   // guarded by Lock
};

// Never destroyed: the exit handler and threads still running at exit use it after static
// destructors would have run.
TRegistry &Registry() {
  static TRegistry &registry = *new TRegistry();
  return registry;
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  return dir;
}

std::string BaseDir(std::string_view base) {
  return base.empty() ? SystemTempDir() : WithSlash(std::string(base));
}

// The pid of "skiff-<pid>-XXXXXX", or nullopt for any other name.
std::optional<long> PrivateDirPid(std::string_view name) {
  if (!name.starts_with(DirPrefix))
    return std::nullopt;
  name.remove_prefix(DirPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash > 9 || dash == std::string_view::npos ||
      name.size() != dash + 1 + DirRandomChars)
    return std::nullopt;
  long pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9')
      return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return std::nullopt;
  return pid;
}

// Empties the directory `name` of `parentFd` of everything but subdirectories and removes it;
// does nothing unless it is a real directory of this user with mode 0700.
bool RemovePrivateDir(int parentFd, const char *name) {
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700) {
    ::close(fd);
    return false;
  }
  DIR *listing = ::fdopendir(fd); // owns fd from here on
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent *entry = ::readdir(listing)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..")
      ::unlinkat(fd, entry->d_name, 0); // a subdirectory refuses, and keeps its parent
  }
  ::closedir(listing);
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// The sweep behind RemoveStaleProcessTempDirs; the caller holds the registry's lock.
std::size_t RemoveStaleLocked(const std::string &base, const TRegistry &registry) {
  DIR *listing = ::opendir(base.c_str());
  if (listing == nullptr)
    return 0;
  const int baseFd = ::dirfd(listing);
  const long self = static_cast<long>(::getpid());
  std::size_t removed = 0;
  while (const dirent *entry = ::readdir(listing)) {
    const std::optional<long> pid = PrivateDirPid(entry->d_name);
    if (!pid)
      continue;
    if (*pid == self) {
      // Ours when we made it; otherwise a dead process had our pid before us.
      const std::string path = base + entry->d_name + "/";
      bool ours = false;
      for (const TPrivateDir &dir : registry.Dirs)
        ours = ours || (dir.Path == path && dir.Pid == self);
      if (ours)
        continue;
    } else if (ProcessRuns(*pid)) {
      continue;
    }
    if (RemovePrivateDir(baseFd, entry->d_name))
      ++removed;
  }
  ::closedir(listing);
  return removed;
}

void RemoveOwnDirsAtExit() {
  TRegistry &registry = Registry();
  std::scoped_lock lock(registry.Lock);
  const long self = static_cast<long>(::getpid());
  for (const TPrivateDir &dir : registry.Dirs)
    if (dir.Pid == self && !dir.Path.empty()) {
      const std::string path = dir.Path.substr(0, dir.Path.size() - 1);
      const std::size_t slash = path.rfind('/');
      const int parentFd =
          ::open(path.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (parentFd >= 0) {
        RemovePrivateDir(parentFd, path.c_str() + slash + 1);
        ::close(parentFd);
      }
    }
}

// The process's private directory under `base`, made (after the sweep of `base`) when there is
// none yet or `lost` names the one that vanished. Returns its path and the next number.
std::pair<std::string, unsigned> TakeName(const std::string &base, const std::string &lost) {
  TRegistry &registry = Registry();
  std::scoped_lock lock(registry.Lock);
  const long self = static_cast<long>(::getpid());
  TPrivateDir *found = nullptr;
  for (TPrivateDir &dir : registry.Dirs)
    if (dir.Base == base)
      found = &dir;
  if (found == nullptr) {
    registry.Dirs.push_back(TPrivateDir{base, {}, self, 0});
    found = &registry.Dirs.back();
    RemoveStaleLocked(base, registry);
  }
  if (found->Path.empty() || found->Pid != self || found->Path == lost) {
    std::string pattern = base + Format("%s%d-XXXXXX", DirPrefix, self);
    if (::mkdtemp(pattern.data()) == nullptr)
      throw EFileError(Format(MsgCannotMakeDir, pattern, std::strerror(errno)), foCreate, pattern,
                       errno);
    found->Path = pattern + "/";
    found->Pid = self;
    found->Next = 0;
    if (!registry.ExitHandlerSet)
      registry.ExitHandlerSet = std::atexit(RemoveOwnDirsAtExit) == 0;
  }
  return {found->Path, found->Next++};
}

} // namespace

std::string SystemTempDir() {
  const char *env = std::getenv("TMPDIR");
  return WithSlash(env && *env ? env : "/tmp");
}

TFile CreateProcessTempFile(std::string_view base, std::string_view prefix, std::string &path) {
  const std::string baseDir = BaseDir(base);
  std::string lost;
  for (int attempt = 1;; ++attempt) {
    const auto [dir, number] = TakeName(baseDir, lost);
    path = dir + std::string(prefix) + std::to_string(number);
    int error = 0;
    TFile file = TFile::TryOpen(path, fmCreateNew, 0600, error);
    if (file.IsOpen())
      return file;
    // A directory removed under us (a cleaner of old files in /tmp) is made again, once.
    if (error == ENOENT && lost.empty())
      lost = dir;
    else if (error != EEXIST || attempt >= MaxNameAttempts)
      throw EFileError(Format(MsgCannotCreate, path, std::strerror(error)), foCreate, path, error);
  }
}

std::size_t RemoveStaleProcessTempDirs(std::string_view base) {
  TRegistry &registry = Registry();
  std::scoped_lock lock(registry.Lock);
  const std::string baseDir = BaseDir(base);
  // Known from now on, so the first file made there does not sweep the directory again.
  bool known = false;
  for (const TPrivateDir &dir : registry.Dirs)
    known = known || dir.Base == baseDir;
  if (!known)
    registry.Dirs.push_back(TPrivateDir{baseDir, {}, static_cast<long>(::getpid()), 0});
  return RemoveStaleLocked(baseDir, registry);
}

} // namespace skiff
