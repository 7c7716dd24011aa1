// Remotable objects of the converter, both directions.
#include "platform/format.h"
#include "soap/converter.h"

namespace skiff {

void TSOAPDomConv::WriteObject(TSOAPConvState &, TXmlNode, TXmlNode, std::string_view, TObject *obj,
                               std::string_view) const {
  throw ESOAPDomConvertError(
      Format("Values of TypeKind: %s are not supported by this converter yet",
             obj != nullptr ? obj->ClassName() : "Class"));
}

TObject *TSOAPDomConv::ReadObject(TSOAPConvState &, TXmlNode, TXmlNode, TObject *, TClass) const {
  throw ESOAPDomConvertError("Values of TypeKind: Class are not supported by this converter yet");
}

} // namespace skiff
