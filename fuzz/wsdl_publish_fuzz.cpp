// The admin form: the input is the query of a GET to the admin page of IMyInterface, parsed and
// acted on against a store file of its own, which starts empty for every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <skiff/host/startup.h>
#include <skiff/platform/exception.h>
#include <skiff/web/web_module.h>
#include <skiff/web/web_request.h>
#include <skiff/wsdl/wsdl_publish.h>

#include "fuzz_support.h"

namespace {

skiff::TWebModule *Module = nullptr;
skiff::TWSDLHTMLPublish *Publisher = nullptr;
std::string StoreFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  StoreFile = skiff::fuzz::PrivateTempDir() + "/fuzz_WSDLADMIN.INI";
  skiff::InitializeRegistrations();
  static skiff::TWebModule module("m");
  Module = &module;
  Publisher = &module.InsertComponent(std::make_unique<skiff::TWSDLHTMLPublish>("WSDLPublish"));
  Publisher->SetAdminEnabled(true);
  Publisher->SetAdminFileName(StoreFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string query(reinterpret_cast<const char *>(data), size);
  std::remove(StoreFile.c_str());
  skiff::TWebRequest request("GET", "/wsdl/admin/IMyInterface?" + query, "HTTP/1.1",
                             {{"Host", "127.0.0.1:5101"}}, "", 5101);
  request.SetRemoteAddr("127.0.0.1"); // a loopback client may change the store
  try {
    request.QueryFields();
    for (const char *name : {"COMMAND_ADD", "COMMAND_REMOVE", "PortName", "address"})
      request.QueryFieldValue(name);
    skiff::SplitQueryFields(query);
  } catch (const skiff::Exception &) {
  }
  skiff::TWebResponse response;
  Publisher->ServeRequest(*Module, request, response); // answers every failure with a page
  return 0;
}
