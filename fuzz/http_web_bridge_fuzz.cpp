// The front end's reading of a request: the input is what a client sends on a connection. A
// request it accepts must hold together: a body within the limit, a known method.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <skiff/host/http_request_reader.h>
#include <skiff/platform/exception.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  constexpr std::int64_t Limit = 4096;
  const std::optional<skiff::TWebRequest> request = skiff::ParseHTTPRequest(
      std::string_view(reinterpret_cast<const char *>(data), size), 5101, Limit);
  if (!request)
    return 0;
  if (request->ContentLength() > Limit || request->MethodType() == skiff::mtAny)
    __builtin_trap();
  request->HostPort();
  request->HeaderValue("SOAPAction");
  try {
    request->QueryFields();
  } catch (const skiff::Exception &) {
  }
  return 0;
}
