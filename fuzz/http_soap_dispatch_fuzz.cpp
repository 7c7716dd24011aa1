// A SOAP request through the program's web module, with its services registered, as the front
// end hands it over. Input: a line with the path, one with the SOAPAction header, one with the
// content type, then the body. Every request is answered, and leaves no temp file behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/host/soap_web_module.h>
#include <skiff/host/startup.h>
#include <skiff/web/web_request.h>

#include "fuzz_support.h"

namespace {

skiff::TwmSOAPHTTP *Module = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  skiff::fuzz::PrivateTempDir();
  skiff::InitializeRegistrations();
  static skiff::TwmSOAPHTTP module;
  Module = &module;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> lines = skiff::fuzz::TakeLines(body, 3);
  std::vector<skiff::THeaderField> headers{{"Host", "127.0.0.1:5101"},
                                           {"Content-Type", std::move(lines[2])}};
  if (!lines[1].empty())
    headers.push_back({"SOAPAction", std::move(lines[1])});
  skiff::TWebRequest request("POST", lines[0].empty() ? "/soap" : lines[0], "HTTP/1.1",
                             std::move(headers), std::string(body), 5101);
  {
    skiff::TWebResponse response;
    try {
      Module->RouteRequest(request, response);
    } catch (const skiff::Exception &) {
      // The front end answers these with its error page.
    }
  }
  if (!skiff::fuzz::TempDirEmpty())
    __builtin_trap();
  return 0;
}
