// The INI readers: the settings file (read from disk, so the input goes through a file) and the
// admin store's text form, which must read back what it writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <skiff/platform/ini_file.h>
#include <skiff/wsdl/wsdl_admin_store.h>

#include "fuzz_support.h"

namespace {

std::string FileName;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FileName = skiff::fuzz::PrivateTempDir() + "/skiff1.INI";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  if (FILE *file = std::fopen(FileName.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), file);
    std::fclose(file);
  }
  const skiff::TIniFile ini(FileName);
  for (const char *key : {"Port", "ListenQueue", "MaxContentLength", "ReadTimeout"})
    ini.ReadInteger("Main", key, 5101);
  ini.ReadString("Main", "Port", "");
  ini.SectionExists("Main");

  const skiff::TIniContent content = skiff::TIniContent::Parse(input);
  const std::string text = content.Text();
  if (skiff::TIniContent::Parse(text).Text() != text)
    __builtin_trap(); // what the store writes must read back unchanged
  for (const skiff::TIniSection &section : content.Sections())
    content.FindSection(section.Name);
  return 0;
}
