#pragma once
// The interoperability test services: every operation echoes what it is given. The types and
// names are those of the published contract (namespace http://soapinterop.org/, types in
// http://soapinterop.org/xsd), so clients generated from it call this server unchanged.
#include <cstdint>
#include <string>

#include <skiff/skiff.h>

namespace interop {

class TSOAPStruct : public skiff::TRemotable {
  SKIFF_CLASS(TSOAPStruct, TRemotable, "interop", Property<&TSOAPStruct::varString>("varString"),
              Property<&TSOAPStruct::varInt>("varInt"),
              Property<&TSOAPStruct::varFloat>("varFloat"))
public:
  std::string varString;
  std::int32_t varInt = 0;
  float varFloat = 0;
};

using TArrayOfstring = skiff::TDynArray<std::string, struct TArrayOfstringTag>;
SKIFF_DYNARRAY(TArrayOfstring, "interop");
using TArrayOfint = skiff::TDynArray<std::int32_t, struct TArrayOfintTag>;
SKIFF_DYNARRAY(TArrayOfint, "interop");
using TArrayOffloat = skiff::TDynArray<float, struct TArrayOffloatTag>;
SKIFF_DYNARRAY(TArrayOffloat, "interop");
using TArrayOfSOAPStruct = skiff::TDynArray<TSOAPStruct *, struct TArrayOfSOAPStructTag>;
SKIFF_DYNARRAY(TArrayOfSOAPStruct, "interop");
// Rank 2 (string[,]): rows of equal length, items in row-major order on the wire.
using TArrayOfString2D =
    skiff::TDynArray<skiff::TArrayDim<std::string>, struct TArrayOfString2DTag>;
SKIFF_DYNARRAY(TArrayOfString2D, "interop");

class TSOAPStructStruct : public skiff::TRemotable {
  SKIFF_CLASS(TSOAPStructStruct, TRemotable, "interop",
              Property<&TSOAPStructStruct::varString>("varString"),
              Property<&TSOAPStructStruct::varInt>("varInt"),
              Property<&TSOAPStructStruct::varFloat>("varFloat"),
              Property<&TSOAPStructStruct::varStruct>("varStruct"))
public:
  std::string varString;
  std::int32_t varInt = 0;
  float varFloat = 0;
  TSOAPStruct *varStruct = nullptr;
};

class TSOAPArrayStruct : public skiff::TRemotable {
  SKIFF_CLASS(TSOAPArrayStruct, TRemotable, "interop",
              Property<&TSOAPArrayStruct::varString>("varString"),
              Property<&TSOAPArrayStruct::varInt>("varInt"),
              Property<&TSOAPArrayStruct::varFloat>("varFloat"),
              Property<&TSOAPArrayStruct::varArray>("varArray"))
public:
  std::string varString;
  std::int32_t varInt = 0;
  float varFloat = 0;
  TArrayOfstring varArray;
};

// Group C: the echo headers. A request header echoMeStringRequest (a string) or
// echoMeStructRequest (a SOAPStruct) comes back as echoMeStringResponse / echoMeStructResponse
// with the same value, from every base operation.
class TEchoMeString : public skiff::TSOAPHeader {
  SKIFF_CLASS(TEchoMeString, TSOAPHeader, "interop", Property<&TEchoMeString::Value>("Value"))
public:
  std::string Value; // the element's text
};
class TEchoMeStringResponse : public skiff::TSOAPHeader {
  SKIFF_CLASS(TEchoMeStringResponse, TSOAPHeader, "interop",
              Property<&TEchoMeStringResponse::Value>("Value"))
public:
  std::string Value;
};

class TEchoMeStruct : public skiff::TSOAPHeader {
  SKIFF_CLASS(TEchoMeStruct, TSOAPHeader, "interop",
              Property<&TEchoMeStruct::varString>("varString"),
              Property<&TEchoMeStruct::varInt>("varInt"),
              Property<&TEchoMeStruct::varFloat>("varFloat"))
public:
  std::string varString;
  std::int32_t varInt = 0;
  float varFloat = 0;
};
class TEchoMeStructResponse : public skiff::TSOAPHeader {
  SKIFF_CLASS(TEchoMeStructResponse, TSOAPHeader, "interop",
              Property<&TEchoMeStructResponse::varString>("varString"),
              Property<&TEchoMeStructResponse::varInt>("varInt"),
              Property<&TEchoMeStructResponse::varFloat>("varFloat"))
public:
  std::string varString;
  std::int32_t varInt = 0;
  float varFloat = 0;
};

// Round 2 base.
struct InteropTestPortType : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{6C0F4E2A-1B3D-4A5E-9F70-8A1B2C3D4E5F}");
  virtual std::string echoString(std::string inputString) = 0;
  virtual TArrayOfstring echoStringArray(TArrayOfstring inputStringArray) = 0;
  virtual std::int32_t echoInteger(std::int32_t inputInteger) = 0;
  virtual TArrayOfint echoIntegerArray(TArrayOfint inputIntegerArray) = 0;
  virtual float echoFloat(float inputFloat) = 0;
  virtual TArrayOffloat echoFloatArray(TArrayOffloat inputFloatArray) = 0;
  virtual TSOAPStruct *echoStruct(TSOAPStruct *inputStruct) = 0;
  virtual TArrayOfSOAPStruct echoStructArray(TArrayOfSOAPStruct inputStructArray) = 0;
  virtual void echoVoid() = 0;
  virtual skiff::TByteDynArray echoBase64(skiff::TByteDynArray inputBase64) = 0;
  virtual skiff::TXSDateTime *echoDate(skiff::TXSDateTime *inputDate) = 0;
  virtual skiff::TXSHexBinary *echoHexBinary(skiff::TXSHexBinary *inputHexBinary) = 0;
  virtual skiff::TXSDecimal *echoDecimal(skiff::TXSDecimal *inputDecimal) = 0;
  virtual bool echoBoolean(bool inputBoolean) = 0;
};

SKIFF_INTERFACE(
    InteropTestPortType, IInvokable, "interop",
    Method<&InteropTestPortType::echoString>("echoString", ccStdCall, "inputString"),
    Method<&InteropTestPortType::echoStringArray>("echoStringArray", ccStdCall, "inputStringArray"),
    Method<&InteropTestPortType::echoInteger>("echoInteger", ccStdCall, "inputInteger"),
    Method<&InteropTestPortType::echoIntegerArray>("echoIntegerArray", ccStdCall,
                                                   "inputIntegerArray"),
    Method<&InteropTestPortType::echoFloat>("echoFloat", ccStdCall, "inputFloat"),
    Method<&InteropTestPortType::echoFloatArray>("echoFloatArray", ccStdCall, "inputFloatArray"),
    Method<&InteropTestPortType::echoStruct>("echoStruct", ccStdCall, "inputStruct"),
    Method<&InteropTestPortType::echoStructArray>("echoStructArray", ccStdCall, "inputStructArray"),
    Method<&InteropTestPortType::echoVoid>("echoVoid", ccStdCall),
    Method<&InteropTestPortType::echoBase64>("echoBase64", ccStdCall, "inputBase64"),
    Method<&InteropTestPortType::echoDate>("echoDate", ccStdCall, "inputDate"),
    Method<&InteropTestPortType::echoHexBinary>("echoHexBinary", ccStdCall, "inputHexBinary"),
    Method<&InteropTestPortType::echoDecimal>("echoDecimal", ccStdCall, "inputDecimal"),
    Method<&InteropTestPortType::echoBoolean>("echoBoolean", ccStdCall, "inputBoolean"));

// Group B.
struct InteropTestPortTypeB : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{7D1A5F3B-2C4E-4B6F-8A81-9B2C3D4E5F60}");
  virtual void echoStructAsSimpleTypes(TSOAPStruct *inputStruct,
                                       skiff::TOut<std::string> outputString,
                                       skiff::TOut<std::int32_t> outputInteger,
                                       skiff::TOut<float> outputFloat) = 0;
  virtual TSOAPStruct *echoSimpleTypesAsStruct(std::string inputString, std::int32_t inputInteger,
                                               float inputFloat) = 0;
  virtual TArrayOfString2D echo2DStringArray(TArrayOfString2D input2DStringArray) = 0;
  virtual TSOAPStructStruct *echoNestedStruct(TSOAPStructStruct *inputStruct) = 0;
  virtual TSOAPArrayStruct *echoNestedArray(TSOAPArrayStruct *inputStruct) = 0;
};

SKIFF_INTERFACE(
    InteropTestPortTypeB, IInvokable, "interop",
    Method<&InteropTestPortTypeB::echoStructAsSimpleTypes>("echoStructAsSimpleTypes", ccStdCall,
                                                           "inputStruct", "outputString",
                                                           "outputInteger", "outputFloat"),
    Method<&InteropTestPortTypeB::echoSimpleTypesAsStruct>("echoSimpleTypesAsStruct", ccStdCall,
                                                           "inputString", "inputInteger",
                                                           "inputFloat"),
    Method<&InteropTestPortTypeB::echo2DStringArray>("echo2DStringArray", ccStdCall,
                                                     "input2DStringArray"),
    Method<&InteropTestPortTypeB::echoNestedStruct>("echoNestedStruct", ccStdCall, "inputStruct"),
    Method<&InteropTestPortTypeB::echoNestedArray>("echoNestedArray", ccStdCall, "inputStruct"));

class TInteropBase : public skiff::TInvokableClass, public InteropTestPortType {
  SKIFF_CLASS(TInteropBase, TInvokableClass, "interop", Implements<InteropTestPortType>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string echoString(std::string inputString) override;
  TArrayOfstring echoStringArray(TArrayOfstring inputStringArray) override;
  std::int32_t echoInteger(std::int32_t inputInteger) override;
  TArrayOfint echoIntegerArray(TArrayOfint inputIntegerArray) override;
  float echoFloat(float inputFloat) override;
  TArrayOffloat echoFloatArray(TArrayOffloat inputFloatArray) override;
  TSOAPStruct *echoStruct(TSOAPStruct *inputStruct) override;
  TArrayOfSOAPStruct echoStructArray(TArrayOfSOAPStruct inputStructArray) override;
  void echoVoid() override;
  skiff::TByteDynArray echoBase64(skiff::TByteDynArray inputBase64) override;
  skiff::TXSDateTime *echoDate(skiff::TXSDateTime *inputDate) override;
  skiff::TXSHexBinary *echoHexBinary(skiff::TXSHexBinary *inputHexBinary) override;
  skiff::TXSDecimal *echoDecimal(skiff::TXSDecimal *inputDecimal) override;
  bool echoBoolean(bool inputBoolean) override;

private:
  // Answers the call's echo headers; every operation calls it first.
  void EchoHeaders();
};

class TInteropB : public skiff::TInvokableClass, public InteropTestPortTypeB {
  SKIFF_CLASS(TInteropB, TInvokableClass, "interop", Implements<InteropTestPortTypeB>())
  SKIFF_IINTERFACE_IMPL
public:
  void echoStructAsSimpleTypes(TSOAPStruct *inputStruct, skiff::TOut<std::string> outputString,
                               skiff::TOut<std::int32_t> outputInteger,
                               skiff::TOut<float> outputFloat) override;
  TSOAPStruct *echoSimpleTypesAsStruct(std::string inputString, std::int32_t inputInteger,
                                       float inputFloat) override;
  TArrayOfString2D echo2DStringArray(TArrayOfString2D input2DStringArray) override;
  TSOAPStructStruct *echoNestedStruct(TSOAPStructStruct *inputStruct) override;
  TSOAPArrayStruct *echoNestedArray(TSOAPArrayStruct *inputStruct) override;
};

// Registers both interfaces, their classes and the published names of the types.
void RegisterInterop();

} // namespace interop
