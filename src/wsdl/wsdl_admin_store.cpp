#include <skiff/wsdl/wsdl_admin_store.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

constexpr std::string_view MsgBadSectionName =
    "Interface name %s cannot be stored in the settings file";
constexpr std::string_view MsgBadKey = "Port name %s cannot be stored in the settings file";
constexpr std::string_view MsgBadValue = "Address %s cannot be stored in the settings file";
constexpr std::string_view MsgFileError = "Settings file %s: %s (%s)";

// One lock for every settings file of the process: requests on many connection threads read
// and rewrite it, and none may see a half-made change of another.
std::mutex &AdminFileLock() {
  static std::mutex lock;
  return lock;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name is refused when writing it would make the file read back with another structure: a
// line break would start a line of the writer's choosing, "[" or ";" in front would turn a key
// into a section or a comment, "=" would end the key early, "]" would end the section name early.
bool ValidSectionName(std::string_view s) {
  std::string_view t = Trim(s);
  return !t.empty() && !HasLineBreakOrNul(s) && t.front() != '[' &&
         t.find(']') == std::string_view::npos;
}

bool ValidKey(std::string_view s) {
  std::string_view t = Trim(s);
  return !t.empty() && !HasLineBreakOrNul(s) && t.front() != '[' && t.front() != ';' &&
         t.find('=') == std::string_view::npos;
}

bool ValidValue(std::string_view s) { return !HasLineBreakOrNul(s); }

[[noreturn]] void ThrowFileError(const std::string &path, const char *what, int err) {
  throw Exception(Format(MsgFileError, path, what, std::strerror(err)));
}

} // namespace

TIniContent TIniContent::Parse(std::string_view text) {
  TIniContent content;
  TIniSection *current = nullptr;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';')
      continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      std::string_view name =
          Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      current = content.Section(name);
      if (!current) {
        content.FSections.push_back(TIniSection{std::string(name), {}});
        current = &content.FSections.back();
      }
      continue;
    }
    std::size_t eq = line.find('=');
    if (current && eq != std::string_view::npos)
      current->Entries.emplace_back(std::string(Trim(line.substr(0, eq))),
                                    std::string(Trim(line.substr(eq + 1))));
  }
  return content;
}

std::string TIniContent::Text() const {
  std::string out;
  for (const TIniSection &section : FSections) {
    if (!out.empty())
      out += '\n';
    out += '[' + section.Name + "]\n";
    for (const auto &[key, value] : section.Entries)
      out += key + '=' + value + '\n';
  }
  return out;
}

TIniSection *TIniContent::Section(std::string_view name) {
  for (TIniSection &section : FSections)
    if (SameTextIgnoreCase(section.Name, name))
      return &section;
  return nullptr;
}

const TIniSection *TIniContent::FindSection(std::string_view name) const {
  return const_cast<TIniContent *>(this)->Section(name);
}

void TIniContent::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  if (!ValidSectionName(section))
    throw Exception(Format(MsgBadSectionName, section));
  if (!ValidKey(key))
    throw Exception(Format(MsgBadKey, key));
  if (!ValidValue(value))
    throw Exception(Format(MsgBadValue, value));
  TIniSection *target = Section(section);
  if (!target) {
    FSections.push_back(TIniSection{std::string(section), {}});
    target = &FSections.back();
  }
  for (auto &entry : target->Entries)
    if (SameTextIgnoreCase(entry.first, key)) {
      entry.second = value;
      return;
    }
  target->Entries.emplace_back(std::string(key), std::string(value));
}

void TIniContent::DeleteKey(std::string_view section, std::string_view key) {
  if (TIniSection *target = Section(section))
    for (auto it = target->Entries.begin(); it != target->Entries.end(); ++it)
      if (SameTextIgnoreCase(it->first, key)) {
        target->Entries.erase(it);
        return;
      }
}

TIniContent TWSDLAdminStore::ReadLocked() const {
  int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return TIniContent();
    ThrowFileError(FPath, "cannot open", errno);
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int err = errno;
      ::close(fd);
      ThrowFileError(FPath, "cannot read", err);
    }
    if (n == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return TIniContent::Parse(text);
}

// Writes a temporary file beside the settings file and renames it over the old one, so a crash
// or a full disk leaves either the old file or the new one, never a part of either.
void TWSDLAdminStore::WriteLocked(const TIniContent &content) const {
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      FPath + Format(".%d.%u.tmp", static_cast<int>(::getpid()), counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    ThrowFileError(temp, "cannot create", errno);
  const std::string text = content.Text();
  std::size_t done = 0;
  int err = 0;
  while (done < text.size() && !err) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR)
      err = errno;
    else if (n > 0)
      done += static_cast<std::size_t>(n);
  }
  if (!err && ::fsync(fd) != 0)
    err = errno;
  if (::close(fd) != 0 && !err)
    err = errno;
  if (!err && ::rename(temp.c_str(), FPath.c_str()) != 0)
    err = errno;
  if (err) {
    ::unlink(temp.c_str());
    ThrowFileError(FPath, "cannot write", err);
  }
}

void TWSDLAdminStore::Ensure(const std::function<TIniContent()> &defaults, bool write) const {
  std::scoped_lock lock(AdminFileLock());
  struct stat st;
  if (::stat(FPath.c_str(), &st) == 0)
    return;
  if (errno != ENOENT)
    ThrowFileError(FPath, "cannot open", errno);
  TIniContent content = defaults();
  if (write)
    WriteLocked(content);
}

TIniContent TWSDLAdminStore::Read() const {
  std::scoped_lock lock(AdminFileLock());
  return ReadLocked();
}

void TWSDLAdminStore::Update(const std::function<void(TIniContent &)> &change, bool write) const {
  std::scoped_lock lock(AdminFileLock());
  TIniContent content = ReadLocked();
  change(content);
  if (write)
    WriteLocked(content);
}

} // namespace skiff
