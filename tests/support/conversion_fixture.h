#pragma once
// Whole calls through the invoker for the converter tests: a request envelope in, the response
// bytes out, checked against a table of cases.
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <skiff/registry/type_info.h>
#include <skiff/soap/invoker.h>

namespace skiff::test {

// How every response envelope begins.
constexpr std::string_view ResponseStart =
    R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)";

// The whole response to a call that failed with `text` on the server.
inline std::string Fault(std::string_view text) {
  return std::string(ResponseStart) +
         "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:Server"
         "</faultcode><faultstring>" +
         std::string(text) + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

struct TCallCase {
  const char *name;
  std::string request;
  std::string response;
};

// Calls `Intf` on a fresh `Impl` per request; the derived fixture registers both.
template <class Impl, class Intf> class TConversionTest : public ::testing::Test {
protected:
  std::string Call(std::string_view request) {
    std::string response;
    TWebServiceBindingType binding = btSoap;
    FInvoker.DispatchCall(Impl::StaticClassInfo(), TypeInfoOf<Intf>(), "", request, response,
                          binding);
    return response;
  }

  void RunCases(std::initializer_list<TCallCase> cases) {
    for (const TCallCase &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Call(c.request), c.response);
    }
  }

  TSoapPascalInvoker FInvoker;
};

} // namespace skiff::test
