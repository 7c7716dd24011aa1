#include <skiff/wsdl/wsdl_admin_store.h>

#include <cstring>
#include <mutex>
#include <optional>

#include <skiff/platform/convert.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/file.h>
#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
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

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name is refused when writing it would make the file read back with another structure: a
// line break would start a line of the writer's choosing, "[" or ";" in front would turn a key
// into a section or a comment, "=" would end the key early, "]" would end the section name early.
bool ValidSectionName(std::string_view s) {
  std::string_view t = TrimBlanks(s);
  return !t.empty() && !HasLineBreakOrNul(s) && t.front() != '[' &&
         t.find(']') == std::string_view::npos;
}

bool ValidKey(std::string_view s) {
  std::string_view t = TrimBlanks(s);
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
  // A repeated section adds to the first one of its name.
  ScanIniText(
      text,
      [&](std::string_view name) {
        current = content.Section(name);
        if (!current) {
          content.FSections.push_back(TIniSection{std::string(name), {}});
          current = &content.FSections.back();
        }
      },
      [&](std::string_view key, std::string_view value) {
        current->Entries.emplace_back(std::string(key), std::string(value));
      });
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
  std::optional<std::string> text;
  try {
    text = ReadFileIfExists(FPath);
  } catch (const EFileError &e) {
    ThrowFileError(FPath, e.Operation() == foOpen ? "cannot open" : "cannot read", e.Code());
  }
  return text ? TIniContent::Parse(*text) : TIniContent();
}

// A crash or a full disk leaves either the old file or the new one, never a part of either.
void TWSDLAdminStore::WriteLocked(const TIniContent &content) const {
  try {
    WriteFileAtomically(FPath, content.Text(), 0644);
  } catch (const EFileError &e) {
    if (e.Operation() == foCreate)
      ThrowFileError(e.Path(), "cannot create", e.Code());
    ThrowFileError(FPath, "cannot write", e.Code());
  }
}

void TWSDLAdminStore::Ensure(const std::function<TIniContent()> &defaults, bool write) const {
  std::scoped_lock lock(AdminFileLock());
  try {
    if (FileExists(FPath))
      return;
  } catch (const EFileError &e) {
    ThrowFileError(FPath, "cannot open", e.Code());
  }
  TIniContent content = defaults();
  if (write)
    WriteLocked(content);
}

std::size_t TWSDLAdminStore::RemoveStaleTemps() const {
  std::scoped_lock lock(AdminFileLock());
  return RemoveStaleWriteTemps(FPath);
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
