// Sends the group C echo headers through gSOAP stubs generated from the published header
// contract: both headers with echoString, then a call without them. Prints one line per
// mismatch or fault; exits 1 when there was one. The generated namespace table is expected as
// interop.nsmap. Usage: gsoap_groupc_client ENDPOINT_URL
#include <cfloat>
#include <climits>
#include <cstdio>
#include <string>

#include "soapH.h"

// The namespace table the stubs refer to; it needs the declarations above.
#include "interop.nsmap"

#include "gsoap_client.h"

using namespace interop_client;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gsoap_groupc_client ENDPOINT_URL\n");
    return 2;
  }
  Endpoint = argv[1];
  Soap = soap_new1(SOAP_C_UTFSTRING);
  Soap->connect_timeout = Soap->send_timeout = Soap->recv_timeout = 20;
  std::string text = "Zo\xC3\xAB \xF0\x9F\x9A\x80 <&> \"' ]]>";
  s__SOAPStruct value;
  value.varString = "b";
  value.varInt = INT_MIN;
  value.varFloat = FLT_MAX;

  Soap->header = soap_new_SOAP_ENV__Header(Soap);
  Soap->header->ns1__echoMeStringRequest = &text;
  Soap->header->ns1__echoMeStructRequest = &value;
  std::string back;
  if (Ok(soap_call_i__echoString(Soap, Endpoint, nullptr, "x", back), "echoString")) {
    Expect("echoString", std::string("x"), back);
    const SOAP_ENV__Header *answer = Soap->header;
    Expect("echoMeStringResponse", true,
           answer != nullptr && answer->ns1__echoMeStringResponse != nullptr &&
               *answer->ns1__echoMeStringResponse == text);
    Expect("echoMeStructResponse", true,
           answer != nullptr && SameStruct(value, answer->ns1__echoMeStructResponse));
  }

  Soap->header = nullptr; // no headers sent: none come back
  if (Ok(soap_call_i__echoString(Soap, Endpoint, nullptr, "y", back), "echoString")) {
    const SOAP_ENV__Header *answer = Soap->header;
    Expect("no echo headers", true,
           answer == nullptr || (answer->ns1__echoMeStringResponse == nullptr &&
                                 answer->ns1__echoMeStructResponse == nullptr));
  }
  soap_destroy(Soap);
  soap_end(Soap);
  soap_free(Soap);
  return Failures == 0 ? 0 : 1;
}
