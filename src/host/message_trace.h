#pragma once
// The opt-in message trace: one line per request the web module routes, with the time, the
// client, the path, the SOAP action, the status, the duration and both bodies cut at a limit.
// Each line is a JSON object, so a reader takes records apart without guessing:
//   {"time":"2026-12-15T16:30:01.123Z","client":"127.0.0.1","method":"POST",
//    "path":"/soap/IMyInterface","soapAction":"\"urn:uIntf-IMyInterface#GetValue\"",
//    "status":200,"durationMs":0.412,"requestBytes":312,"request":"<?xml ...",
//    "responseBytes":498,"response":"<?xml ..."}
// "requestBytes"/"responseBytes" give the whole body's size; a longer body than the limit is cut
// there. Bytes that are not UTF-8 are written as \u00XX, so every line is valid UTF-8 JSON.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <skiff/platform/append_file.h>
#include <skiff/web/web_request.h>

namespace skiff {

// The [Log] settings of the program's INI file.
struct TMessageTraceSettings {
  bool Enabled = false;         // Trace=1
  std::string FileName;         // TraceFile=; empty: "<executable>_TRACE.log" beside the program
  std::size_t MaxBytes = 65536; // TraceMaxBytes=, per body
  // TraceMaxFileBytes=: past it the file is renamed to "<file>.1" (replacing the one before) and
  // a new one begun; 0 for no bound.
  std::uint64_t MaxFileBytes = 100ull * 1024 * 1024;
};

// Owned by the web module; Record is called from every connection thread at once.
class TMessageTrace {
public:
  // Opens the file for appending; throws Exception when it cannot. The file is kept under
  // `maxFileBytes` (0: unbounded) by rotation to one ".1" file.
  TMessageTrace(const std::string &fileName, std::size_t maxBytes, std::uint64_t maxFileBytes = 0);

  // Appends the record of one routed request. Never throws: a trace that cannot be written
  // never costs a client its reply.
  void Record(const TWebRequest &request, const TWebResponse &response,
              std::chrono::system_clock::time_point started,
              std::chrono::steady_clock::duration took) noexcept;

  // The record's line (ending in "\n") as Record writes it.
  static std::string FormatRecord(const TWebRequest &request, const TWebResponse &response,
                                  std::chrono::system_clock::time_point started,
                                  std::chrono::steady_clock::duration took, std::size_t maxBytes);

private:
  std::string FPath;
  std::mutex FLock; // the file and its size, across rotation
  std::unique_ptr<TAppendFile> FFile;
  std::size_t FMaxBytes;
  std::uint64_t FMaxFileBytes;
  std::uint64_t FFileBytes = 0;
};

} // namespace skiff
