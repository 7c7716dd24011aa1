#pragma once
// Temporary files of this process. They go to a private directory of the process inside the
// temporary directory ("skiff-<pid>-XXXXXX", mode 0700), made on first use, so a new name is
// found at once however many files other processes left, and what a killed process left is
// found by its pid and removed in one go. The directory goes when the process exits normally.
//
//   std::string path;
//   TFile file = CreateProcessTempFile("", "Upload", path);  // $TMPDIR/skiff-4711-a8Zk3Q/Upload0
#include <cstddef>
#include <string>
#include <string_view>

#include <skiff/platform/file.h>

namespace skiff {

// $TMPDIR when set and not empty, else "/tmp"; with a trailing "/".
std::string SystemTempDir();

// A new file, open for reading and writing and readable by this user only, named `prefix`
// followed by a decimal number, in this process's private directory under `base` (the system's
// temporary directory when empty). Numbers count from 0 per private directory and are never
// given twice, so concurrent callers never share a file. The first use of a base removes the
// leftovers of dead processes there (RemoveStaleProcessTempDirs). Throws EFileError when no
// file can be made. `path` receives the file's full name.
TFile CreateProcessTempFile(std::string_view base, std::string_view prefix, std::string &path);

// Removes the private directories that processes which no longer run left in `base` (the
// system's temporary directory when empty), with the files in them. Only directories of this
// user named and made as above are touched; links are never followed, and subdirectories that
// someone else made inside are left (with their parent). Returns how many directories went.
std::size_t RemoveStaleProcessTempDirs(std::string_view base);

} // namespace skiff
