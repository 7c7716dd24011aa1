#pragma once
// Classes of the type registry's built-in table: the XML Schema wrapper classes (written as
// simple values) and the attachment class. Their descriptors live here so the built-in table
// can name them; their behaviour (text forms, validation, attachment data) is added by the
// components that use them.
#include <string>
#include <string_view>

#include <skiff/registry/type_info.h>
#include <skiff/soap/attachment.h> // TSOAPAttachment

namespace skiff {

// Base of the XML Schema wrapper classes: written as the text of their element and read from
// it; each keeps its value as the text it took. The text checks are in soap/xs_types.cpp.
class TRemotableXS : public TRemotable {
  SKIFF_CLASS(TRemotableXS, TRemotable, "XSTypes")
public:
  // Takes the element text; raises, keeping the old value, when it is no value of the class.
  virtual void XSToNative(std::u16string_view data) = 0;
  // The element text to write.
  virtual std::u16string NativeToXS() const { return FText; }

protected:
  std::u16string FText;
};

class TXSDateTime : public TRemotableXS {
  SKIFF_CLASS(TXSDateTime, TRemotableXS, "XSTypes")
public:
  void XSToNative(std::u16string_view data) override;
};

class TXSTime : public TRemotableXS {
  SKIFF_CLASS(TXSTime, TRemotableXS, "XSTypes")
public:
  void XSToNative(std::u16string_view data) override;
};

class TXSDate : public TRemotableXS {
  SKIFF_CLASS(TXSDate, TRemotableXS, "XSTypes")
public:
  void XSToNative(std::u16string_view data) override;
};

class TXSDuration : public TRemotableXS {
  SKIFF_CLASS(TXSDuration, TRemotableXS, "XSTypes")
public:
  void XSToNative(std::u16string_view data) override;
};

class TXSHexBinary : public TRemotableXS {
  SKIFF_CLASS(TXSHexBinary, TRemotableXS, "XSTypes")
public:
  void XSToNative(std::u16string_view data) override;
};

class TXSDecimal : public TRemotableXS {
  SKIFF_CLASS(TXSDecimal, TRemotableXS, "XSTypes")
public:
  void XSToNative(std::u16string_view data) override;
};

} // namespace skiff
