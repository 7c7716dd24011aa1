#include <skiff/platform/event_log.h>

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <syslog.h>
#include <system_error>
#include <unistd.h>

#include <skiff/platform/format.h>

namespace skiff {

namespace {

constexpr std::string_view MsgSystemError = "System Error.  Code: %d.\r\n%s";
constexpr std::string_view MsgOSFunctionFailed = "A call to an OS function failed";

std::mutex &SyslogLock() {
  static std::mutex lock; // openlog is process-wide: one ident at a time
  return lock;
}

} // namespace

void TEventLogger::LogMessage(std::string_view message) const noexcept {
  try {
    if (const char *file = std::getenv("SKIFF_EVENT_LOG"); file != nullptr && *file != '\0') {
      const std::string line = FSource + ": " + OneLine(message) + "\n";
      // O_APPEND keeps whole lines even when several processes write.
      const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0)
        return;
      [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
      ::close(fd);
      return;
    }
    const std::string text = OneLine(message);
    std::scoped_lock lock(SyslogLock());
    ::openlog(FSource.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", text.c_str());
    ::closelog();
  } catch (...) {
    // Logging is the last resort; nothing is left to report its own failure to.
  }
}

std::string OneLine(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  bool inBreak = false;
  for (char c : message) {
    const bool lineBreak = c == '\r' || c == '\n';
    if (lineBreak && !inBreak)
      out += ' ';
    else if (!lineBreak)
      out += c;
    inBreak = lineBreak;
  }
  return out;
}

std::string SysErrorMessage(int code) {
  if (code == 0)
    return std::string(MsgOSFunctionFailed);
  return Format(MsgSystemError, code, std::generic_category().message(code));
}

} // namespace skiff
