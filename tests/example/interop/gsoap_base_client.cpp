// Calls every base operation through gSOAP stubs that wsdl2h and soapcpp2 generated from an
// interop WSDL (ours or the published contract), and compares each answer with what was sent.
// Prints one line per mismatch or fault; exits 1 when there was one. The generated namespace
// table is expected as interop.nsmap. Usage: gsoap_base_client ENDPOINT_URL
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

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gsoap_base_client ENDPOINT_URL\n");
    return 2;
  }
  Endpoint = argv[1];
  Soap = soap_new1(SOAP_C_UTFSTRING);
  Soap->connect_timeout = Soap->send_timeout = Soap->recv_timeout = 20;
  const std::string unicode = "Zo\xC3\xAB \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5"
                              "\xE6\x9C\xAC \xF0\x9F\x9A\x80 <&> \"' ]]>";

  for (const std::string &text : {unicode, std::string("x"), std::string("  lead\ttab\nline  ")}) {
    std::string back;
    if (Ok(soap_call_i__echoString(Soap, Endpoint, nullptr, text, back), "echoString"))
      Expect("echoString", text, back);
  }
  for (std::vector<std::string> items :
       {std::vector<std::string>{}, {"one"}, {unicode, "b", "<&>"}}) {
    ArrayOfstring array;
    Ptr(array) = items.data();
    array.__size = static_cast<int>(items.size());
    i__echoStringArrayResponse back;
    if (Ok(soap_call_i__echoStringArray(Soap, Endpoint, nullptr, &array, back), "echoStringArray"))
      Expect("echoStringArray", items, Items<ArrayOfstring, std::string>(Result(back)));
  }
  for (int number : {INT_MIN, INT_MAX, 0}) {
    int back = 1;
    if (Ok(soap_call_i__echoInteger(Soap, Endpoint, nullptr, number, back), "echoInteger"))
      Expect("echoInteger", number, back);
  }
  for (std::vector<int> items : {std::vector<int>{}, {1}, {INT_MIN, INT_MAX}}) {
    ArrayOfint array;
    Ptr(array) = items.data();
    array.__size = static_cast<int>(items.size());
    i__echoIntegerArrayResponse back;
    if (Ok(soap_call_i__echoIntegerArray(Soap, Endpoint, nullptr, &array, back),
           "echoIntegerArray"))
      Expect("echoIntegerArray", items, Items<ArrayOfint, int>(Result(back)));
  }
  const std::vector<float> floats = {0.1f, FLT_MIN, FLT_MAX, -FLT_MAX, 1.0000001f, 0.0f};
  for (float single : floats) {
    float back = 1;
    if (Ok(soap_call_i__echoFloat(Soap, Endpoint, nullptr, single, back), "echoFloat"))
      Expect("echoFloat", single, back);
  }
  for (std::vector<float> items : {std::vector<float>{}, {0.5f}, floats}) {
    ArrayOffloat array;
    Ptr(array) = items.data();
    array.__size = static_cast<int>(items.size());
    i__echoFloatArrayResponse back;
    if (Ok(soap_call_i__echoFloatArray(Soap, Endpoint, nullptr, &array, back), "echoFloatArray"))
      Expect("echoFloatArray", items, Items<ArrayOffloat, float>(Result(back)));
  }
  s__SOAPStruct s1;
  s1.varString = unicode;
  s1.varInt = INT_MIN;
  s1.varFloat = FLT_MAX;
  s__SOAPStruct s2;
  s2.varString = "b";
  s2.varInt = INT_MAX;
  s2.varFloat = FLT_MIN;
  {
    i__echoStructResponse back;
    if (Ok(soap_call_i__echoStruct(Soap, Endpoint, nullptr, &s1, back), "echoStruct") &&
        !SameStruct(s1, Result(back))) {
      ++Failures;
      std::printf("echoStruct: answer differs\n");
    }
  }
  for (std::vector<s__SOAPStruct *> items : {std::vector<s__SOAPStruct *>{}, {&s1}, {&s1, &s2}}) {
    ArrayOfSOAPStruct array;
    Ptr(array) = items.data();
    array.__size = static_cast<int>(items.size());
    i__echoStructArrayResponse back;
    if (!Ok(soap_call_i__echoStructArray(Soap, Endpoint, nullptr, &array, back), "echoStructArray"))
      continue;
    const auto got = Items<ArrayOfSOAPStruct, s__SOAPStruct *>(Result(back));
    bool same = got.size() == items.size();
    for (std::size_t i = 0; same && i < got.size(); ++i)
      same = SameStruct(*items[i], got[i]);
    if (!same) {
      ++Failures;
      std::printf("echoStructArray: answer differs\n");
    }
  }
  {
    i__echoVoidResponse back;
    Ok(soap_call_i__echoVoid(Soap, Endpoint, nullptr, back), "echoVoid");
  }
  std::vector<unsigned char> bytes(256);
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  {
    xsd__base64Binary sent;
    sent.__ptr = bytes.data();
    sent.__size = 256;
    xsd__base64Binary back;
    if (Ok(soap_call_i__echoBase64(Soap, Endpoint, nullptr, sent, back), "echoBase64"))
      Expect("echoBase64", bytes, std::vector<unsigned char>(back.__ptr, back.__ptr + back.__size));
  }
  {
    xsd__hexBinary sent;
    sent.__ptr = bytes.data();
    sent.__size = 256;
    xsd__hexBinary back;
    if (Ok(soap_call_i__echoHexBinary(Soap, Endpoint, nullptr, sent, back), "echoHexBinary"))
      Expect("echoHexBinary", bytes,
             std::vector<unsigned char>(back.__ptr, back.__ptr + back.__size));
  }
  {
    // gSOAP maps dateTime to time_t: whole seconds.
    const time_t date = 981173106; // 2001-02-03T04:05:06Z
    time_t back = 0;
    if (Ok(soap_call_i__echoDate(Soap, Endpoint, nullptr, date, back), "echoDate"))
      Expect("echoDate", date, back);
  }
  for (const std::string decimal : {"123456789012345678901234567890.123456789", "-0.000000001"}) {
    std::string back;
    if (Ok(soap_call_i__echoDecimal(Soap, Endpoint, nullptr, decimal, back), "echoDecimal"))
      Expect("echoDecimal", decimal, back);
  }
  for (bool value : {true, false}) {
    bool back = !value;
    if (Ok(soap_call_i__echoBoolean(Soap, Endpoint, nullptr, value, back), "echoBoolean"))
      Expect("echoBoolean", value, back);
  }
  soap_destroy(Soap);
  soap_end(Soap);
  soap_free(Soap);
  return Failures == 0 ? 0 : 1;
}
