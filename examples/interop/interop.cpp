#include "interop.h"

#include <type_traits>

namespace interop {

namespace {

constexpr std::u16string_view MethodNamespace = u"http://soapinterop.org/";
constexpr std::u16string_view TypesNamespace = u"http://soapinterop.org/xsd";
constexpr std::u16string_view EchoHeaderNamespace = u"http://soapinterop.org/echoheader/";

template <class H>
void RegisterEchoHeader(std::u16string_view name, skiff::eHeaderMethodType direction) {
  skiff::RegisterHeaderClass<InteropTestPortType, H>(EchoHeaderNamespace, name, direction);
  // The contract types them xsd:string and SOAPStruct, not as classes of their own.
  skiff::TypeRegistry().AddClassType(H::StaticClassInfo());
  constexpr bool text =
      std::is_same_v<TEchoMeString, H> || std::is_same_v<TEchoMeStringResponse, H>;
  skiff::TypeRegistry().SetSerializationOptions(
      H::StaticClassInfo(),
      skiff::xoNoTypeAttr | (text ? skiff::xoSimpleContent : skiff::TSerializationOptions{0}));
}

} // namespace

void TInteropBase::EchoHeaders() {
  if (auto *in = SOAPHeaders().TakeHeader<TEchoMeString>()) {
    auto *out = new TEchoMeStringResponse(); // belongs to the call
    out->Value = in->Value;
    SOAPHeaders().SendHeader(out);
  }
  if (auto *in = SOAPHeaders().TakeHeader<TEchoMeStruct>()) {
    auto *out = new TEchoMeStructResponse();
    out->varString = in->varString;
    out->varInt = in->varInt;
    out->varFloat = in->varFloat;
    SOAPHeaders().SendHeader(out);
  }
}

// The arguments belong to the call, like the objects made in it: an echo answers with them.
std::string TInteropBase::echoString(std::string inputString) {
  EchoHeaders();
  return inputString;
}
TArrayOfstring TInteropBase::echoStringArray(TArrayOfstring inputStringArray) {
  EchoHeaders();
  return inputStringArray;
}
std::int32_t TInteropBase::echoInteger(std::int32_t inputInteger) {
  EchoHeaders();
  return inputInteger;
}
TArrayOfint TInteropBase::echoIntegerArray(TArrayOfint inputIntegerArray) {
  EchoHeaders();
  return inputIntegerArray;
}
float TInteropBase::echoFloat(float inputFloat) {
  EchoHeaders();
  return inputFloat;
}
TArrayOffloat TInteropBase::echoFloatArray(TArrayOffloat inputFloatArray) {
  EchoHeaders();
  return inputFloatArray;
}
TSOAPStruct *TInteropBase::echoStruct(TSOAPStruct *inputStruct) {
  EchoHeaders();
  return inputStruct;
}
TArrayOfSOAPStruct TInteropBase::echoStructArray(TArrayOfSOAPStruct inputStructArray) {
  EchoHeaders();
  return inputStructArray;
}
void TInteropBase::echoVoid() { EchoHeaders(); }
skiff::TByteDynArray TInteropBase::echoBase64(skiff::TByteDynArray inputBase64) {
  EchoHeaders();
  return inputBase64;
}
skiff::TXSDateTime *TInteropBase::echoDate(skiff::TXSDateTime *inputDate) {
  EchoHeaders();
  return inputDate;
}
skiff::TXSHexBinary *TInteropBase::echoHexBinary(skiff::TXSHexBinary *inputHexBinary) {
  EchoHeaders();
  return inputHexBinary;
}
skiff::TXSDecimal *TInteropBase::echoDecimal(skiff::TXSDecimal *inputDecimal) {
  EchoHeaders();
  return inputDecimal;
}
bool TInteropBase::echoBoolean(bool inputBoolean) {
  EchoHeaders();
  return inputBoolean;
}

void TInteropB::echoStructAsSimpleTypes(TSOAPStruct *inputStruct,
                                        skiff::TOut<std::string> outputString,
                                        skiff::TOut<std::int32_t> outputInteger,
                                        skiff::TOut<float> outputFloat) {
  if (inputStruct == nullptr)
    return;
  *outputString = inputStruct->varString;
  *outputInteger = inputStruct->varInt;
  *outputFloat = inputStruct->varFloat;
}

TSOAPStruct *TInteropB::echoSimpleTypesAsStruct(std::string inputString, std::int32_t inputInteger,
                                                float inputFloat) {
  auto *result = new TSOAPStruct(); // belongs to the call
  result->varString = std::move(inputString);
  result->varInt = inputInteger;
  result->varFloat = inputFloat;
  return result;
}

TArrayOfString2D TInteropB::echo2DStringArray(TArrayOfString2D input2DStringArray) {
  return input2DStringArray;
}
TSOAPStructStruct *TInteropB::echoNestedStruct(TSOAPStructStruct *inputStruct) {
  return inputStruct;
}
TSOAPArrayStruct *TInteropB::echoNestedArray(TSOAPArrayStruct *inputStruct) { return inputStruct; }

void RegisterInterop() {
  // The published names, not the C++ ones.
  skiff::RegisterXmlType<TSOAPStruct>(TypesNamespace, u"SOAPStruct");
  skiff::RegisterXmlType<TSOAPStructStruct>(TypesNamespace, u"SOAPStructStruct");
  skiff::RegisterXmlType<TSOAPArrayStruct>(TypesNamespace, u"SOAPArrayStruct");
  skiff::RegisterXmlType<TArrayOfstring>(TypesNamespace, u"ArrayOfstring");
  skiff::RegisterXmlType<TArrayOfint>(TypesNamespace, u"ArrayOfint");
  skiff::RegisterXmlType<TArrayOffloat>(TypesNamespace, u"ArrayOffloat");
  skiff::RegisterXmlType<TArrayOfSOAPStruct>(TypesNamespace, u"ArrayOfSOAPStruct");
  skiff::RegisterXmlType<TArrayOfString2D>(TypesNamespace, u"ArrayOfString2D");

  // One namespace and one SOAP action for both interfaces: the path tells them apart.
  skiff::RegisterInterface<InteropTestPortType>(MethodNamespace);
  skiff::RegisterInterface<InteropTestPortTypeB>(MethodNamespace);
  skiff::SetInterfaceAction<InteropTestPortType>(MethodNamespace);
  skiff::SetInterfaceAction<InteropTestPortTypeB>(MethodNamespace);
  RegisterEchoHeader<TEchoMeString>(u"echoMeStringRequest", skiff::hmtRequest);
  RegisterEchoHeader<TEchoMeStringResponse>(u"echoMeStringResponse", skiff::hmtResponse);
  RegisterEchoHeader<TEchoMeStruct>(u"echoMeStructRequest", skiff::hmtRequest);
  RegisterEchoHeader<TEchoMeStructResponse>(u"echoMeStructResponse", skiff::hmtResponse);
  skiff::RegisterImplementation<TInteropBase>();
  skiff::RegisterImplementation<TInteropB>();
}

} // namespace interop
