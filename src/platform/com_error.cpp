/*
 * Carries a failure across a call boundary that passes only a code. HandleSafeCallException stores
 * the exception's text in a per-thread slot and returns a failure code; SafeCallError, run later
 * on the same thread, empties that slot and throws an EOleException built from its contents and
 * the code.
 */
#include <skiff/platform/com_error.h>

#include <skiff/platform/format.h>

namespace skiff {

namespace {
constexpr std::string_view MsgOleError = "OLE error %.8x";

thread_local std::optional<TErrorInfo> ThreadErrorInfo;

// Descriptions end with a full stop or a line break; the message reads better without.
std::string TrimDescription(std::string text) {
  while (!text.empty()) {
    // Compared as a signed char, a byte of 0x80 or above would be negative, and a trailing UTF-8
    // letter would be cut off.
    unsigned char last = static_cast<unsigned char>(text.back());
    if (last > ' ' && last != '.')
      break;
    text.pop_back();
  }
  return text;
}
} // namespace

void SetErrorInfo(TErrorInfo info) { ThreadErrorInfo = std::move(info); }

// A plain move would leave the optional engaged with an emptied record, which the next failure
// would then report.
std::optional<TErrorInfo> TakeErrorInfo() { return std::exchange(ThreadErrorInfo, std::nullopt); }

HResult HandleSafeCallException(const Exception &e, const TGUID &iid, std::string source,
                                std::string helpFile) {
  HResult code = E_UNEXPECTED;
  int helpContext = 0;
  if (const auto *sys = dynamic_cast<const EOleSysError *>(&e)) {
    if (sys->ErrorCode() < 0)
      code = sys->ErrorCode();
    helpContext = sys->HelpContext();
  }
  SetErrorInfo(TErrorInfo{e.Message(), iid, std::move(source), std::move(helpFile), helpContext});
  return code;
}

void SafeCallError(HResult code) {
  std::optional<TErrorInfo> info = TakeErrorInfo();
  if (!info)
    throw EOleException(Format(MsgOleError, static_cast<std::uint32_t>(code)), code, "", "", 0);
  throw EOleException(TrimDescription(std::move(info->Description)), code, std::move(info->Source),
                      std::move(info->HelpFile), info->HelpContext);
}

} // namespace skiff
