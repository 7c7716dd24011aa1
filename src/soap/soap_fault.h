#pragma once
// ERemotableException: the exception that shapes a SOAP fault with its own code, actor and detail.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <skiff/platform/exception.h>
#include <skiff/platform/text.h>
#include <skiff/registry/type_info.h>

namespace skiff {

// Raised by services (and by the converter for unhandled mustUnderstand headers) when the fault
// must carry more than a message. Classes derived from it may publish properties (SKIFF_CLASS);
// the fault writer puts them into the fault's detail element.
class ERemotableException : public Exception, public TObject {
  SKIFF_CLASS(ERemotableException, TObject, "SOAPFault")
public:
  ERemotableException() : Exception(std::string()) {}
  explicit ERemotableException(std::string message, std::u16string faultCode = {},
                               std::u16string faultActor = {})
      : Exception(std::move(message)), FFaultCode(std::move(faultCode)),
        FFaultActor(std::move(faultActor)) {}

  // The same with the fault code and actor in UTF-8: ERemotableException("No such person",
  // "Client.Lookup").
  ERemotableException(std::string message, std::string_view faultCode,
                      std::string_view faultActor = {})
      : ERemotableException(std::move(message), Utf8ToUtf16(faultCode), Utf8ToUtf16(faultActor)) {}

  const std::u16string &FaultActor() const noexcept { return FFaultActor; }
  void SetFaultActor(std::u16string value) { FFaultActor = std::move(value); }
  void SetFaultActor(std::string_view utf8) { FFaultActor = Utf8ToUtf16(utf8); }
  // The code without its prefix: "MustUnderstand", not "SOAP-ENV:MustUnderstand".
  const std::u16string &FaultCode() const noexcept { return FFaultCode; }
  void SetFaultCode(std::u16string value) { FFaultCode = std::move(value); }
  void SetFaultCode(std::string_view utf8) { FFaultCode = Utf8ToUtf16(utf8); }
  // Serialised XML of a received detail element; this server only writes faults, so it stays
  // empty unless a caller sets it.
  const std::u16string &FaultDetail() const noexcept { return FFaultDetail; }
  void SetFaultDetail(std::u16string value) { FFaultDetail = std::move(value); }

private:
  std::u16string FFaultCode;
  std::u16string FFaultActor;
  std::u16string FFaultDetail;
};

// The longest fault string written; a longer message (one that echoes a huge name a client
// sent) is cut there, at a character boundary, and ends in "... (cut from N bytes)".
inline constexpr std::size_t MaxFaultStringLength = 1024;
std::string FaultStringText(std::string_view message);

} // namespace skiff
