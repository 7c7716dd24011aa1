#include <skiff/platform/ini_file.h>

#include <cerrno>
#include <cstdint>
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
  const std::optional<std::int32_t> converted = TryStrToInt(text, TIntSyntax::Lenient);
  if (converted)
    value = *converted;
  return converted.has_value();
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  std::string contents;
  try {
    contents = ReadFileIfExists(FFileName).value_or("");
  } catch (const EFileError &) {
    return; // unreadable reads as empty: the caller's defaults apply
  }
  std::string_view rest = contents;
  TSection *current = nullptr;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view text = TrimBlanks(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (text.empty() || text.front() == ';')
      continue;
    if (text.front() == '[') {
      const std::size_t close = text.find(']');
      std::string_view name =
          text.substr(1, close == std::string_view::npos ? text.npos : close - 1);
      FSections.push_back({std::string(TrimBlanks(name)), {}});
      current = &FSections.back();
      continue;
    }
    const std::size_t eq = text.find('=');
    if (current == nullptr || eq == std::string_view::npos)
      continue;
    std::string_view value = TrimBlanks(text.substr(eq + 1));
    if (value.size() > MaxValueLength)
      value = value.substr(0, MaxValueLength);
    current->Entries.push_back({std::string(TrimBlanks(text.substr(0, eq))), std::string(value)});
  }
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
  return std::string(TrimBlanks(std::string_view(stored).substr(0, stored.find(';'))));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  std::string text = ReadSetting(section, key, "");
  if (text.empty())
    return defaultValue;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.erase(0, 1)[0] = '$'; // in place: GCC 12 at -O3 flags "$" + text as overlapping
  int value = defaultValue;
  if (TryStrToInt(text, value))
    return value;
  if (FOnBadValue)
    FOnBadValue(section, key, ReadString(section, key, ""), defaultValue);
  return defaultValue;
}

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0)
    throw Exception("Cannot find the executable: " + std::generic_category().message(errno));
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::string ChangeFileExt(std::string_view path, std::string_view extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    path = path.substr(0, dot);
  return std::string(path) + std::string(extension);
}

} // namespace skiff
