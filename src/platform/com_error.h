#pragma once
// Failure codes and error information of the SAFECALL boundary: the callee turns an exception
// into a code plus per-thread error information, the caller turns a failure code back into an
// exception. The error information is kept per thread, as the system's error object is.
#include <cstdint>
#include <optional>
#include <string>

#include <skiff/platform/exception.h>
#include <skiff/platform/guid.h>
#include <skiff/platform/interface.h>

namespace skiff {

// A failed COM-style call.
class EOleError : public Exception {
public:
  using Exception::Exception;
};

// A failed COM or system call, with its code.
class EOleSysError : public EOleError {
public:
  EOleSysError(std::string message, HResult errorCode, int helpContext = 0)
      : EOleError(std::move(message)), FErrorCode(errorCode), FHelpContext(helpContext) {}
  HResult ErrorCode() const noexcept { return FErrorCode; }
  int HelpContext() const noexcept { return FHelpContext; }

private:
  HResult FErrorCode;
  int FHelpContext;
};

// A failure code that came back from a SAFECALL method.
class EOleException : public EOleSysError {
public:
  EOleException(std::string message, HResult errorCode, std::string source, std::string helpFile,
                int helpContext)
      : EOleSysError(std::move(message), errorCode, helpContext), FSource(std::move(source)),
        FHelpFile(std::move(helpFile)) {}
  const std::string &Source() const noexcept { return FSource; }
  const std::string &HelpFile() const noexcept { return FHelpFile; }

private:
  std::string FSource;
  std::string FHelpFile;
};

struct TErrorInfo {
  std::string Description;
  TGUID Guid;
  std::string Source;
  std::string HelpFile;
  int HelpContext = 0;
};

// The calling thread's error information: set replaces it, take hands it over and clears it.
void SetErrorInfo(TErrorInfo info);
std::optional<TErrorInfo> TakeErrorInfo();

// Callee side: records the exception's message as error information for interface `iid` and
// returns the failure code: the code of an EOleSysError when it is negative, else E_UNEXPECTED.
HResult HandleSafeCallException(const Exception &e, const TGUID &iid, std::string source,
                                std::string helpFile);

// Caller side: throws EOleException for a failure code. Its message is the error information's
// description without trailing blanks, control characters and full stops, or
// "OLE error %.8x" with the code when the callee left none.
[[noreturn]] void SafeCallError(HResult code);

} // namespace skiff
