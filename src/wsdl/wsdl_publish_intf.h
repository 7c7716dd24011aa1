#pragma once
// IWSDLPublish: the publisher's listing and WSDL documents offered as a SOAP interface.
#include <string>

#include <skiff/platform/interface.h>
#include <skiff/registry/type_info.h>

namespace skiff {

struct IWSDLPublish : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{C01651BE-AF62-40C8-B041-30E7B6870EB7}");
  virtual TWideStringDynArray GetPortTypeList() = 0;
  virtual std::u16string GetWSDLForPortType(const std::u16string &PortType) = 0;
  virtual TWideStringDynArray GetTypeSystemsList() = 0;
  virtual std::u16string GetXSDForTypeSystem(const std::u16string &TypeSystem) = 0;
};

SKIFF_INTERFACE(IWSDLPublish, IInvokable, "WSDLPublish",
                Method<&IWSDLPublish::GetPortTypeList>("GetPortTypeList", ccStdCall),
                Method<&IWSDLPublish::GetWSDLForPortType>("GetWSDLForPortType", ccStdCall,
                                                          "PortType"),
                Method<&IWSDLPublish::GetTypeSystemsList>("GetTypeSystemsList", ccStdCall),
                Method<&IWSDLPublish::GetXSDForTypeSystem>("GetXSDForTypeSystem", ccStdCall,
                                                           "TypeSystem"));

} // namespace skiff
