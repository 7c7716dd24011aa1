#pragma once
// TSOAPHeader: base of the classes whose objects travel as SOAP header elements.
#include <string>

#include <skiff/registry/type_info.h>

namespace skiff {

// A header object read from a request or sent with a response. Its published properties are the
// header element's content; MustUnderstand and Actor become attributes of the element.
class TSOAPHeader : public TRemotable {
  SKIFF_CLASS(TSOAPHeader, TRemotable, "System")
public:
  bool MustUnderstand = false;
  std::u16string Actor;
};

} // namespace skiff
