#pragma once
// The publisher's settings file: one INI section per interface, one "port name=address" entry per
// port. Every read and rewrite goes through one process-wide lock; rewrites are atomic.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skiff {

struct TIniSection {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Entries; // in file order
};

// The whole file in memory, sections and entries in file order. Section names and keys compare
// without regard to ASCII case, as INI readers do.
class TIniContent {
public:
  static TIniContent Parse(std::string_view text);
  std::string Text() const;

  const std::vector<TIniSection> &Sections() const { return FSections; }
  const TIniSection *FindSection(std::string_view name) const;
  // Creates the section when missing; an existing key keeps its place and gets the new value.
  // Throws when a name or value would change the file's structure.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  // Removes the key; nothing happens when section or key is missing.
  void DeleteKey(std::string_view section, std::string_view key);

private:
  TIniSection *Section(std::string_view name);
  std::vector<TIniSection> FSections;
};

class TWSDLAdminStore {
public:
  explicit TWSDLAdminStore(std::string path) : FPath(std::move(path)) {}
  const std::string &Path() const { return FPath; }

  // When the file is missing, writes `defaults()` to it if `write` is set. Never touches an
  // existing file.
  void Ensure(const std::function<TIniContent()> &defaults, bool write) const;
  // The file as it is now; empty content when it does not exist.
  TIniContent Read() const;
  // Reads, lets `change` edit, and, when `write` is set, rewrites the file, all under the lock.
  void Update(const std::function<void(TIniContent &)> &change, bool write) const;
  // Removes the temporary files of rewrites that killed processes left beside the file (this
  // process's own rewrites hold the lock, so none of theirs is taken). Returns how many went.
  std::size_t RemoveStaleTemps() const;

private:
  TIniContent ReadLocked() const;
  void WriteLocked(const TIniContent &content) const;
  std::string FPath;
};

} // namespace skiff
