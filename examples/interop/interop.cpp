#include "interop.h"

namespace interop {

namespace {

constexpr std::u16string_view MethodNamespace = u"http://soapinterop.org/";
constexpr std::u16string_view TypesNamespace = u"http://soapinterop.org/xsd";

} // namespace

// The arguments belong to the call, like the objects made in it: an echo answers with them.
std::string TInteropBase::echoString(std::string inputString) { return inputString; }
TArrayOfstring TInteropBase::echoStringArray(TArrayOfstring inputStringArray) {
  return inputStringArray;
}
std::int32_t TInteropBase::echoInteger(std::int32_t inputInteger) { return inputInteger; }
TArrayOfint TInteropBase::echoIntegerArray(TArrayOfint inputIntegerArray) {
  return inputIntegerArray;
}
float TInteropBase::echoFloat(float inputFloat) { return inputFloat; }
TArrayOffloat TInteropBase::echoFloatArray(TArrayOffloat inputFloatArray) {
  return inputFloatArray;
}
TSOAPStruct *TInteropBase::echoStruct(TSOAPStruct *inputStruct) { return inputStruct; }
TArrayOfSOAPStruct TInteropBase::echoStructArray(TArrayOfSOAPStruct inputStructArray) {
  return inputStructArray;
}
void TInteropBase::echoVoid() {}
skiff::TByteDynArray TInteropBase::echoBase64(skiff::TByteDynArray inputBase64) {
  return inputBase64;
}
skiff::TXSDateTime *TInteropBase::echoDate(skiff::TXSDateTime *inputDate) { return inputDate; }
skiff::TXSHexBinary *TInteropBase::echoHexBinary(skiff::TXSHexBinary *inputHexBinary) {
  return inputHexBinary;
}
skiff::TXSDecimal *TInteropBase::echoDecimal(skiff::TXSDecimal *inputDecimal) {
  return inputDecimal;
}
bool TInteropBase::echoBoolean(bool inputBoolean) { return inputBoolean; }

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
  skiff::RegisterImplementation<TInteropBase>();
  skiff::RegisterImplementation<TInteropB>();
}

} // namespace interop
