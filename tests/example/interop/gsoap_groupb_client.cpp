// Calls every group B operation through gSOAP stubs that wsdl2h and soapcpp2 generated from an
// interop WSDL (ours or the published contract), and compares each answer with what was sent.
// Prints one line per mismatch or fault; exits 1 when there was one. The generated namespace
// table is expected as interop.nsmap. Usage: gsoap_groupb_client ENDPOINT_URL
#include <cfloat>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "soapH.h"

// The namespace table the stubs refer to; it needs the declarations above.
#include "interop.nsmap"

#include "gsoap_client.h"

using namespace interop_client;

namespace {

INTEROP_MEMBER(OutputString, outputString)
INTEROP_MEMBER(OutputInteger, outputInteger)
INTEROP_MEMBER(OutputFloat, outputFloat)

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gsoap_groupb_client ENDPOINT_URL\n");
    return 2;
  }
  Endpoint = argv[1];
  Soap = soap_new1(SOAP_C_UTFSTRING);
  Soap->connect_timeout = Soap->send_timeout = Soap->recv_timeout = 20;
  const std::string unicode = "Zo\xC3\xAB \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5"
                              "\xE6\x9C\xAC \xF0\x9F\x9A\x80 <&> \"' ]]>";
  s__SOAPStruct s1;
  s1.varString = unicode;
  s1.varInt = INT_MIN;
  s1.varFloat = FLT_MAX;
  {
    i__echoStructAsSimpleTypesResponse back;
    if (Ok(soap_call_i__echoStructAsSimpleTypes(Soap, Endpoint, nullptr, &s1, back),
           "echoStructAsSimpleTypes")) {
      Expect("echoStructAsSimpleTypes outputString", s1.varString, OutputString(back));
      Expect("echoStructAsSimpleTypes outputInteger", s1.varInt, OutputInteger(back));
      Expect("echoStructAsSimpleTypes outputFloat", s1.varFloat, OutputFloat(back));
    }
  }
  {
    i__echoSimpleTypesAsStructResponse back;
    if (Ok(soap_call_i__echoSimpleTypesAsStruct(Soap, Endpoint, nullptr, "b", INT_MAX, FLT_MIN,
                                                back),
           "echoSimpleTypesAsStruct")) {
      s__SOAPStruct want;
      want.varString = "b";
      want.varInt = INT_MAX;
      want.varFloat = FLT_MIN;
      Expect("echoSimpleTypesAsStruct", true, SameStruct(want, Result(back)));
    }
  }
  for (std::vector<std::string> items :
       {std::vector<std::string>{"a", "<&>", unicode, "d", "e", "f"},
        std::vector<std::string>{"x"}}) {
    // Row-major: two rows of three, or one of one.
    ArrayOfString2D grid;
    grid.__ptr = items.data();
    grid.__size[0] = items.size() == 1 ? 1 : 2;
    grid.__size[1] = items.size() == 1 ? 1 : 3;
    i__echo2DStringArrayResponse back;
    if (!Ok(soap_call_i__echo2DStringArray(Soap, Endpoint, nullptr, &grid, back),
            "echo2DStringArray"))
      continue;
    const ArrayOfString2D *got = Result(back);
    Expect("echo2DStringArray", true,
           got != nullptr && got->__size[0] == grid.__size[0] && got->__size[1] == grid.__size[1] &&
               std::vector<std::string>(got->__ptr, got->__ptr + items.size()) == items);
  }
  {
    s__SOAPStruct inner;
    inner.varString = "b";
    inner.varInt = 1;
    inner.varFloat = 0.5f;
    s__SOAPStructStruct nested;
    nested.varString = unicode;
    nested.varInt = 7;
    nested.varFloat = 0.1f;
    nested.varStruct = &inner;
    i__echoNestedStructResponse back;
    if (Ok(soap_call_i__echoNestedStruct(Soap, Endpoint, nullptr, &nested, back),
           "echoNestedStruct")) {
      const s__SOAPStructStruct *got = Result(back);
      Expect("echoNestedStruct", true,
             got != nullptr && got->varString == nested.varString && got->varInt == 7 &&
                 got->varFloat == 0.1f && SameStruct(inner, got->varStruct));
    }
  }
  for (std::vector<std::string> items :
       {std::vector<std::string>{unicode, "x"}, std::vector<std::string>{"one"}}) {
    ArrayOfstring array;
    Ptr(array) = items.data();
    array.__size = static_cast<int>(items.size());
    s__SOAPArrayStruct withArray;
    withArray.varString = "a";
    withArray.varInt = 1;
    withArray.varFloat = 1.0000001f;
    withArray.varArray = &array;
    i__echoNestedArrayResponse back;
    if (Ok(soap_call_i__echoNestedArray(Soap, Endpoint, nullptr, &withArray, back),
           "echoNestedArray")) {
      const s__SOAPArrayStruct *got = Result(back);
      Expect("echoNestedArray", true,
             got != nullptr && got->varString == "a" && got->varInt == 1 &&
                 got->varFloat == 1.0000001f &&
                 Items<ArrayOfstring, std::string>(got->varArray) == items);
    }
  }
  soap_destroy(Soap);
  soap_end(Soap);
  soap_free(Soap);
  return Failures == 0 ? 0 : 1;
}
