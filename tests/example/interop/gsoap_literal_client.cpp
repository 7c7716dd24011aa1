// Calls every base operation, or with INTEROP_GROUP_B every group B operation, through gSOAP
// stubs that wsdl2h (typemap: prefixes b, i and s, xsd:dateTime kept as its text) and soapcpp2
// generated from our document/literal WSDL, and compares each answer with what was sent. Prints
// one line per mismatch or fault; exits 1 when there was one. The generated namespace table is
// expected as interop.nsmap. Usage: gsoap_literal_client ENDPOINT_URL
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

const std::string Unicode = "Zo\xC3\xAB \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5"
                            "\xE6\x9C\xAC \xF0\x9F\x9A\x80 <&> \"' ]]>";

s__SOAPStruct Struct(const std::string &text, int number, float single) {
  s__SOAPStruct made;
  made.varString = text;
  made.varInt = number;
  made.varFloat = single;
  return made;
}

// Sends `field` of a request holding `value` and compares the `return_` of the answer.
template <class Request, class Response, class Value, class Call>
void Echo(const char *what, Call call, Value Request::*field, const Value &value) {
  Request request;
  request.*field = value;
  Response response;
  if (Ok(call(Soap, Endpoint, nullptr, &request, response), what))
    Expect(what, value, response.return_);
}

#ifndef INTEROP_GROUP_B
void Base() {
  for (const std::string &text : {Unicode, std::string(), std::string("  lead\ttab\nline  ")})
    Echo<_i__echoString, _i__echoStringResponse>("echoString", soap_call___b__echoString,
                                                 &_i__echoString::inputString, text);
  for (const std::vector<std::string> &items :
       {std::vector<std::string>{}, {"one"}, {Unicode, "", "<&>"}})
    Echo<_i__echoStringArray, _i__echoStringArrayResponse>(
        "echoStringArray", soap_call___b__echoStringArray, &_i__echoStringArray::inputStringArray,
        items);
  for (int number : {INT_MIN, INT_MAX, 0})
    Echo<_i__echoInteger, _i__echoIntegerResponse>("echoInteger", soap_call___b__echoInteger,
                                                   &_i__echoInteger::inputInteger, number);
  for (const std::vector<int> &items : {std::vector<int>{}, {1}, {INT_MIN, INT_MAX}})
    Echo<_i__echoIntegerArray, _i__echoIntegerArrayResponse>(
        "echoIntegerArray", soap_call___b__echoIntegerArray,
        &_i__echoIntegerArray::inputIntegerArray, items);
  const std::vector<float> floats = {0.1f, FLT_MIN, FLT_MAX, -FLT_MAX, 1.0000001f, 0.0f};
  for (float single : floats)
    Echo<_i__echoFloat, _i__echoFloatResponse>("echoFloat", soap_call___b__echoFloat,
                                               &_i__echoFloat::inputFloat, single);
  for (const std::vector<float> &items : {std::vector<float>{}, {0.5f}, floats})
    Echo<_i__echoFloatArray, _i__echoFloatArrayResponse>(
        "echoFloatArray", soap_call___b__echoFloatArray, &_i__echoFloatArray::inputFloatArray,
        items);
  s__SOAPStruct s1 = Struct(Unicode, INT_MIN, FLT_MAX);
  s__SOAPStruct s2 = Struct("b", INT_MAX, FLT_MIN);
  {
    _i__echoStruct request;
    request.inputStruct = &s1;
    _i__echoStructResponse response;
    if (Ok(soap_call___b__echoStruct(Soap, Endpoint, nullptr, &request, response), "echoStruct"))
      Expect("echoStruct", true, SameStruct(s1, response.return_));
  }
  for (const std::vector<s__SOAPStruct *> &items :
       {std::vector<s__SOAPStruct *>{}, {&s1}, {&s1, &s2}}) {
    _i__echoStructArray request;
    request.inputStructArray = items;
    _i__echoStructArrayResponse response;
    if (!Ok(soap_call___b__echoStructArray(Soap, Endpoint, nullptr, &request, response),
            "echoStructArray"))
      continue;
    bool same = response.return_.size() == items.size();
    for (std::size_t i = 0; same && i < items.size(); ++i)
      same = SameStruct(*items[i], response.return_[i]);
    Expect("echoStructArray", true, same);
  }
  {
    _i__echoVoid request;
    _i__echoVoidResponse response;
    Ok(soap_call___b__echoVoid(Soap, Endpoint, nullptr, &request, response), "echoVoid");
  }
  std::vector<unsigned char> bytes(256);
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  {
    _i__echoBase64 request;
    request.inputBase64.__ptr = bytes.data();
    request.inputBase64.__size = 256;
    _i__echoBase64Response response;
    if (Ok(soap_call___b__echoBase64(Soap, Endpoint, nullptr, &request, response), "echoBase64"))
      Expect("echoBase64", bytes,
             std::vector<unsigned char>(response.return_.__ptr,
                                        response.return_.__ptr + response.return_.__size));
  }
  {
    xsd__hexBinary sent;
    sent.__ptr = bytes.data();
    sent.__size = 256;
    _i__echoHexBinary request;
    request.inputHexBinary = &sent;
    _i__echoHexBinaryResponse response;
    if (Ok(soap_call___b__echoHexBinary(Soap, Endpoint, nullptr, &request, response),
           "echoHexBinary"))
      Expect("echoHexBinary", bytes,
             response.return_ == nullptr
                 ? std::vector<unsigned char>()
                 : std::vector<unsigned char>(response.return_->__ptr,
                                              response.return_->__ptr + response.return_->__size));
  }
  // Dates and decimals travel as their text here: milliseconds and offsets come back as sent.
  for (std::string date : {"2001-02-03T04:05:06.789-05:30", "2024-02-29T00:00:00.001+14:00"}) {
    _i__echoDate request;
    request.inputDate = &date;
    _i__echoDateResponse response;
    if (Ok(soap_call___b__echoDate(Soap, Endpoint, nullptr, &request, response), "echoDate"))
      Expect("echoDate", date, response.return_ ? *response.return_ : std::string("nil"));
  }
  for (std::string decimal : {"123456789012345678901234567890.123456789", "-0.000000001"}) {
    _i__echoDecimal request;
    request.inputDecimal = &decimal;
    _i__echoDecimalResponse response;
    if (Ok(soap_call___b__echoDecimal(Soap, Endpoint, nullptr, &request, response), "echoDecimal"))
      Expect("echoDecimal", decimal, response.return_ ? *response.return_ : std::string("nil"));
  }
  for (bool value : {true, false})
    Echo<_i__echoBoolean, _i__echoBooleanResponse>("echoBoolean", soap_call___b__echoBoolean,
                                                   &_i__echoBoolean::inputBoolean, value);
}
#else
std::vector<std::vector<std::string>> Rows(const std::vector<s__ArrayOfString2DItem *> &rows) {
  std::vector<std::vector<std::string>> plain;
  for (const s__ArrayOfString2DItem *row : rows)
    plain.push_back(row == nullptr ? std::vector<std::string>() : row->item);
  return plain;
}

void GroupB() {
  s__SOAPStruct s1 = Struct(Unicode, INT_MIN, FLT_MAX);
  {
    _i__echoStructAsSimpleTypes request;
    request.inputStruct = &s1;
    _i__echoStructAsSimpleTypesResponse response;
    if (Ok(soap_call___b__echoStructAsSimpleTypes(Soap, Endpoint, nullptr, &request, response),
           "echoStructAsSimpleTypes"))
      Expect("echoStructAsSimpleTypes", true,
             response.outputString == s1.varString && response.outputInteger == s1.varInt &&
                 response.outputFloat == s1.varFloat);
  }
  {
    _i__echoSimpleTypesAsStruct request;
    request.inputString = "b";
    request.inputInteger = INT_MAX;
    request.inputFloat = FLT_MIN;
    _i__echoSimpleTypesAsStructResponse response;
    if (Ok(soap_call___b__echoSimpleTypesAsStruct(Soap, Endpoint, nullptr, &request, response),
           "echoSimpleTypesAsStruct"))
      Expect("echoSimpleTypesAsStruct", true,
             SameStruct(Struct("b", INT_MAX, FLT_MIN), response.return_));
  }
  for (const std::vector<std::vector<std::string>> &rows :
       {std::vector<std::vector<std::string>>{{"a", "<&>", Unicode}, {"d", "e", "f"}}, {{"x"}}}) {
    std::vector<s__ArrayOfString2DItem> items(rows.size());
    _i__echo2DStringArray request;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      items[i].item = rows[i];
      request.input2DStringArray.push_back(&items[i]);
    }
    _i__echo2DStringArrayResponse response;
    if (Ok(soap_call___b__echo2DStringArray(Soap, Endpoint, nullptr, &request, response),
           "echo2DStringArray"))
      Expect("echo2DStringArray", rows, Rows(response.return_));
  }
  {
    s__SOAPStruct inner = Struct("b", INT_MAX, FLT_MIN);
    s__SOAPStructStruct nested;
    nested.varString = Unicode;
    nested.varInt = 7;
    nested.varFloat = 0.1f;
    nested.varStruct = &inner;
    _i__echoNestedStruct request;
    request.inputStruct = &nested;
    _i__echoNestedStructResponse response;
    if (Ok(soap_call___b__echoNestedStruct(Soap, Endpoint, nullptr, &request, response),
           "echoNestedStruct"))
      Expect("echoNestedStruct", true,
             response.return_ != nullptr && response.return_->varString == Unicode &&
                 response.return_->varInt == 7 && response.return_->varFloat == 0.1f &&
                 SameStruct(inner, response.return_->varStruct));
  }
  for (const std::vector<std::string> &items : {std::vector<std::string>{}, {Unicode, "x"}}) {
    s__ArrayOfstring array;
    array.item = items;
    s__SOAPArrayStruct value;
    value.varString = "a";
    value.varInt = 1;
    value.varFloat = 1.0000001f;
    value.varArray = &array;
    _i__echoNestedArray request;
    request.inputStruct = &value;
    _i__echoNestedArrayResponse response;
    if (Ok(soap_call___b__echoNestedArray(Soap, Endpoint, nullptr, &request, response),
           "echoNestedArray"))
      Expect("echoNestedArray", true,
             response.return_ != nullptr && response.return_->varString == "a" &&
                 response.return_->varFloat == 1.0000001f &&
                 response.return_->varArray != nullptr &&
                 response.return_->varArray->item == items);
  }
}
#endif

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gsoap_literal_client ENDPOINT_URL\n");
    return 2;
  }
  Endpoint = argv[1];
  Soap = soap_new1(SOAP_C_UTFSTRING);
  Soap->connect_timeout = Soap->send_timeout = Soap->recv_timeout = 20;
#ifndef INTEROP_GROUP_B
  Base();
#else
  GroupB();
#endif
  soap_destroy(Soap);
  soap_end(Soap);
  soap_free(Soap);
  return Failures == 0 ? 0 : 1;
}
