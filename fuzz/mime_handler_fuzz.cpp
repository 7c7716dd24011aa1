// The multipart reader: the first input line is the request's content type, the rest its body.
// Whatever the body, the parts' files are gone once their records are.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <skiff/platform/exception.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/mime_handler.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  skiff::fuzz::PrivateTempDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char *>(data), size);
  const std::string contentType = skiff::fuzz::TakeLines(body, 1)[0];
  {
    skiff::TSoapDataList attachments;
    try {
      skiff::ReadMultipartBody(body, contentType, skiff::fuzz::PrivateTempDir(), attachments);
    } catch (const skiff::Exception &) {
    }
  }
  if (!skiff::fuzz::TempDirEmpty())
    __builtin_trap();
  return 0;
}
