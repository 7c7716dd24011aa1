#include <skiff/platform/append_file.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>

namespace skiff {

namespace {
constexpr std::string_view MsgCannotOpen = "Cannot open %s: %s";
} // namespace

TAppendFile::TAppendFile(const std::string &path) : FPath(path) {
  FFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (FFd < 0)
    throw Exception(Format(MsgCannotOpen, path, std::strerror(errno)));
}

TAppendFile::~TAppendFile() {
  if (FFd >= 0)
    ::close(FFd);
}

bool TAppendFile::Append(std::string_view text) noexcept {
  for (;;) {
    const ssize_t n = ::write(FFd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    return n == static_cast<ssize_t>(text.size());
  }
}

} // namespace skiff
