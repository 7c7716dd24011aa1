#pragma once
// The event log: error entries under a source name, sent to syslog (LOG_ERR, the source as
// ident), or appended as "source: message" lines to the file named by SKIFF_EVENT_LOG. Every
// entry is one line.
#include <string>
#include <string_view>

namespace skiff {

class TEventLogger {
public:
  explicit TEventLogger(std::string source) : FSource(std::move(source)) {}
  const std::string &Source() const noexcept { return FSource; }
  // Never throws: a log that cannot be written is given up on quietly.
  void LogMessage(std::string_view message) const noexcept;

private:
  std::string FSource;
};

// The message as one line: each run of CR and LF becomes one blank. Log entries and stderr lines
// use it, so a reader that splits by line never sees half an entry.
std::string OneLine(std::string_view message);

// "System Error.  Code: %d.\r\n%s" with the system's text for `code`, or "A call to an OS
// function failed" when there is no code.
std::string SysErrorMessage(int code);

} // namespace skiff
