#pragma once
// The XML Schema wrapper classes: values of the schema's date, time, duration, hexBinary and
// decimal types, kept as the text they were read from or will be written as, and the errors
// their text checks raise. They and the attachment class are the rows of the type registry's
// built-in table that this layer adds.
#include <string>
#include <string_view>

#include <skiff/platform/exception.h>
#include <skiff/registry/type_info.h>

namespace skiff {

// Gives the type registry the rows of the classes above it: the attachment class and the XML
// Schema wrapper classes below. Start-up, the converter and the WSDL generator call it before
// their first lookup; calls after the first change nothing.
void RegisterSOAPBuiltInTypes();

// Malformed date, time, offset or duration text.
class EXSDateTimeException : public Exception {
public:
  using Exception::Exception;
};

// Text that is not hexadecimal digits.
class EXSHexBinaryException : public Exception {
public:
  using Exception::Exception;
};

// Base of the XML Schema wrapper classes: written as the text of their element and read from
// it; each keeps its value as the text it took. The text checks are in xs_types.cpp.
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
