#include <skiff/platform/ini_file.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <unistd.h>

#include <skiff/platform/convert.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/file.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

constexpr std::size_t MaxValueLength = 2047;

} // namespace

bool TryStrToInt(std::string_view text, int &value) noexcept {
  // The syntax argument selects the overload from convert.h, so this call does not recurse.
  const std::optional<std::int32_t> converted = TryStrToInt(text, TIntSyntax::Lenient);
  if (converted)
    value = *converted;
  return converted.has_value();
}

void ScanIniText(std::string_view text, const std::function<void(std::string_view name)> &section,
                 const std::function<void(std::string_view key, std::string_view value)> &entry) {
  bool inSection = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    // The last line may lack a line break; the rest then becomes empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';')
      continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // For "[Main]" the bracket is at 5, so 4 characters from position 1 give "Main". Without a
      // closing bracket the rest of the line is the name.
      section(TrimBlanks(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
      inSection = true;
      continue;
    }
    const std::size_t eq = line.find('=');
    // Splits at the first "=", so "Url=a=b" gives key "Url" and value "a=b".
    if (inSection && eq != std::string_view::npos)
      entry(TrimBlanks(line.substr(0, eq)), TrimBlanks(line.substr(eq + 1)));
  }
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  std::string contents;
  try {
    contents = ReadFileIfExists(FFileName).value_or("");
  } catch (const EFileError &) {
    return; // unreadable reads as empty: the caller's defaults apply
  }
  // A repeated section continues the first of its name (in any letter case): its keys count
  // too, and of a key given twice the first value holds.
  std::size_t current = 0;
  ScanIniText(
      contents,
      [this, &current](std::string_view name) {
        for (current = 0; current < FSections.size(); ++current)
          if (SameTextIgnoreCase(FSections[current].Name, name))
            return;
        FSections.push_back({std::string(name), {}});
      },
      [this, &current](std::string_view key, std::string_view value) {
        FSections[current].Entries.push_back(
            {std::string(key), std::string(value.substr(0, MaxValueLength))});
      });
}

const TIniFile::TSection *TIniFile::FindSection(std::string_view section) const {
  for (const TSection &s : FSections)
    if (SameTextIgnoreCase(s.Name, section))
      return &s;
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  if (const TSection *s = FindSection(section))
    for (const TEntry &entry : s->Entries)
      if (SameTextIgnoreCase(entry.Key, key))
        return entry.Value;
  return std::string(defaultValue);
}

std::string TIniFile::ReadSetting(std::string_view section, std::string_view key,
                                  std::string_view defaultValue) const {
  const std::string stored = ReadString(section, key, defaultValue);
  // The default passes through the same cut, so a default of "a;b" comes back as "a".
  return std::string(TrimBlanks(std::string_view(stored).substr(0, stored.find(';'))));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  // The empty default makes a missing key, an empty value and a lone comment look alike: all give
  // the default without a report.
  std::string text = ReadSetting(section, key, "");
  if (text.empty())
    return defaultValue;
  // "0x1F" becomes "$1F", which is 31; a bare "0x" is too short and stays as it is.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.erase(0, 1)[0] = '$'; // in place: GCC 12 at -O3 flags "$" + text as overlapping
  int value = defaultValue;
  if (TryStrToInt(text, value))
    return value;
  // The handler gets the value from ReadString, with any ";" comment still in it.
  if (FOnBadValue)
    FOnBadValue(section, key, ReadString(section, key, ""), defaultValue);
  return defaultValue;
}

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0)
    throw Exception("Cannot find the executable: " + std::generic_category().message(errno));
  // readlink writes no terminating zero, so its result sets the length.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::string RuntimeFileStem() {
  std::string stem = ChangeFileExt(ExecutablePath(), "");
  const char *state = std::getenv("STATE_DIRECTORY");
  if (state == nullptr || *state != '/')
    return stem;
  std::string_view directory(state);
  directory = directory.substr(0, directory.find(':'));
  return std::string(directory) + stem.substr(stem.rfind('/'));
}

std::string ChangeFileExt(std::string_view path, std::string_view extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/opt/app.d/server" with ".ini" gives
  // "/opt/app.d/server.ini".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    path = path.substr(0, dot);
  return std::string(path) + std::string(extension);
}

} // namespace skiff
