#pragma once
// Classes of the type registry's built-in table: the XML Schema wrapper classes (written as
// simple values) and the attachment class. Their descriptors live here so the built-in table
// can name them; their behaviour (text forms, validation, attachment data) is added by the
// components that use them.
#include "registry/type_info.h"
#include "soap/attachment.h"  // TSOAPAttachment

namespace skiff {

// Base of the XML Schema wrapper classes.
class TRemotableXS : public TRemotable {
  SKIFF_CLASS(TRemotableXS, TRemotable, "XSTypes")
};

class TXSDateTime : public TRemotableXS {
  SKIFF_CLASS(TXSDateTime, TRemotableXS, "XSTypes")
};

class TXSTime : public TRemotableXS {
  SKIFF_CLASS(TXSTime, TRemotableXS, "XSTypes")
};

class TXSDate : public TRemotableXS {
  SKIFF_CLASS(TXSDate, TRemotableXS, "XSTypes")
};

class TXSDuration : public TRemotableXS {
  SKIFF_CLASS(TXSDuration, TRemotableXS, "XSTypes")
};

class TXSHexBinary : public TRemotableXS {
  SKIFF_CLASS(TXSHexBinary, TRemotableXS, "XSTypes")
};

class TXSDecimal : public TRemotableXS {
  SKIFF_CLASS(TXSDecimal, TRemotableXS, "XSTypes")
};

} // namespace skiff
