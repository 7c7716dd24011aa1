/*
 * Opens the file for appending and turns the error number that TryOpen reports into an exception
 * naming the path and the reason.
 */
#include <skiff/platform/append_file.h>

#include <cstring>

#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>

namespace skiff {

namespace {
constexpr std::string_view MsgCannotOpen = "Cannot open %s: %s";
} // namespace

TAppendFile::TAppendFile(const std::string &path) : FPath(path) {
  int error = 0;
  FFile = TFile::TryOpen(path, fmAppend, 0640, error);
  if (error != 0)
    throw Exception(Format(MsgCannotOpen, path, std::strerror(error)));
}

} // namespace skiff
