#pragma once
// Reading INI files the way the server's settings are stored: "[Section]" lines and "Key=Value"
// lines, section and key names compared without regard to ASCII case.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skiff {

// Converts the whole text as a 32-bit integer in the lenient syntax of platform/convert.h:
// leading spaces, an optional sign, then decimal digits, or hexadecimal digits after "$", "x",
// "X", "0x" or "0X" (hex wraps modulo 2^32, so "$FFFFFFFF" is -1). Returns false, leaving
// `value` alone, when the text does not convert.
bool TryStrToInt(std::string_view text, int &value) noexcept;

// Reads INI text line by line: `section` is called for each "[Section]" line, `entry` for each
// "Key=Value" line after the first section line, names and values trimmed. Lines starting with
// ";", entries before any section and lines without "=" are skipped. What a repeated section
// means is the caller's choice.
void ScanIniText(std::string_view text, const std::function<void(std::string_view name)> &section,
                 const std::function<void(std::string_view key, std::string_view value)> &entry);

// Told about a numeric value that does not convert, with the default used in its place.
using TIniBadValueEvent = std::function<void(std::string_view section, std::string_view key,
                                             std::string_view value, int defaultValue)>;

// A snapshot of an INI file taken when the object is made; a missing or unreadable file reads
// as empty. The file is never written.
class TIniFile {
public:
  explicit TIniFile(std::string fileName);

  void SetOnBadValue(TIniBadValueEvent handler) { FOnBadValue = std::move(handler); }

  const std::string &FileName() const noexcept { return FFileName; }
  // The trimmed value (at most 2047 characters) of the first matching key of the first
  // matching section; `defaultValue` when absent.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // ReadString up to a ";" comment, trimmed: for values that never hold a ";" (numbers,
  // addresses), so "Port=8080 ; admin port" reads as "8080".
  std::string ReadSetting(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const;
  // ReadSetting converted by TryStrToInt after a leading "0x"/"0X"
  // of a longer text became "$"; `defaultValue` for a missing or empty value, or for one that
  // does not convert (which is also reported to the OnBadValue handler).
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  bool SectionExists(std::string_view section) const;

private:
  struct TEntry {
    std::string Key;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };
  const TSection *FindSection(std::string_view section) const;

  std::string FFileName;
  std::vector<TSection> FSections;
  TIniBadValueEvent FOnBadValue;
};

// The full path of the running executable, through /proc/self/exe.
std::string ExecutablePath();
// The executable's path with its extension (from the last "." of the file-name part) replaced by
// `extension`; a name without extension gets it appended.
std::string ChangeFileExt(std::string_view path, std::string_view extension);
// The executable's path without extension, as it names the files it writes at run time: in
// the state directory systemd gave the service ($STATE_DIRECTORY, the first one listed; the
// unit /install writes sets one), else beside the executable.
std::string RuntimeFileStem();

} // namespace skiff
