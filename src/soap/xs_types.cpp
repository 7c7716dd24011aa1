#include <skiff/soap/xs_types.h>

#include <cstdint>
#include <mutex>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/registry/namespaces.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/type_translator.h>

namespace skiff {

namespace {

constexpr std::string_view MsgInvalidDuration = "Invalid duration string: %s";
constexpr std::string_view MsgInvalidHex = "%s is not a valid hex string";

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Reads the components of a duration in their fixed order: Y, M, D, then after "T" H, M, S.
// Only the seconds may have a fraction. Every component is optional.
std::u16string NormalisedDuration(std::u16string_view text) {
  auto fail = [&]() -> void {
    throw EXSDateTimeException(Format(MsgInvalidDuration, Utf16ToUtf8(text)));
  };
  if (text.empty() || text[0] != u'P')
    fail();
  static constexpr char16_t DateDesignators[] = {u'Y', u'M', u'D'};
  static constexpr char16_t TimeDesignators[] = {u'H', u'M', u'S'};
  std::int64_t fields[5] = {0, 0, 0, 0, 0}; // years, months, days, hours, minutes
  double seconds = 0;
  std::size_t i = 1;
  bool inTime = false;
  int next = 0; // the first designator still allowed in the current part
  while (i < text.size()) {
    if (text[i] == u'T') {
      if (inTime)
        fail();
      inTime = true;
      next = 0;
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
      ++i;
    const std::size_t wholeEnd = i;
    if (i < text.size() && text[i] == u'.') {
      ++i;
      while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    }
    if (wholeEnd == start || i >= text.size())
      fail();
    const std::u16string_view number = text.substr(start, i - start);
    const bool hasFraction = i != wholeEnd;
    const char16_t *designators = inTime ? TimeDesignators : DateDesignators;
    int slot = next;
    while (slot < 3 && designators[slot] != text[i])
      ++slot;
    if (slot == 3)
      fail();
    if (inTime && slot == 2) {
      seconds = ParseXmlFloat(number);
    } else {
      if (hasFraction || number.size() > 9)
        fail();
      fields[(inTime ? 3 : 0) + slot] = ParseXmlInt(number);
    }
    next = slot + 1;
    ++i;
  }
  std::u16string out = u"P";
  auto add = [&out](std::int64_t value, char16_t designator) {
    out += FormatXmlInt(value);
    out += designator;
  };
  add(fields[0], u'Y');
  add(fields[1], u'M');
  add(fields[2], u'D');
  out += u'T';
  add(fields[3], u'H');
  add(fields[4], u'M');
  out += FormatXmlFloat(seconds);
  out += u'S';
  return out;
}

// This layer's rows of the type registry's built-in table, in their order: the attachment class
// (its schema name is answered by the byte array's earlier row), then the wrapper classes.
void AddBuiltInClassRows(TRemotableTypeRegistry &registry) {
  const std::u16string_view xsd = XmlSchemaNamespaceW;
  registry.AddClassType(TSOAPAttachment::StaticClassInfo(), xsd, u"base64Binary", {}, false,
                        ocNoMultiRef);
  registry.AddClassType(TSOAPAttachment::StaticClassInfo(), TypesNamespaceW(), u"TSOAPAttachment",
                        {}, false, ocNoMultiRef);
  auto scalar = [&](TClass cls, std::u16string_view name) {
    registry.AddClassType(cls, xsd, name, {}, true, ocDefault);
  };
  scalar(TXSDateTime::StaticClassInfo(), u"dateTime");
  scalar(TXSDateTime::StaticClassInfo(), u"timeInstant");
  scalar(TXSTime::StaticClassInfo(), u"time");
  scalar(TXSDate::StaticClassInfo(), u"date");
  scalar(TXSDuration::StaticClassInfo(), u"duration");
  scalar(TXSDuration::StaticClassInfo(), u"timeDuration");
  scalar(TXSHexBinary::StaticClassInfo(), u"hexBinary");
  for (std::u16string_view name : {u"decimal", u"negativeInteger", u"nonNegativeInteger",
                                   u"nonPositiveInteger", u"positiveInteger"})
    scalar(TXSDecimal::StaticClassInfo(), name);
}

} // namespace

void RegisterSOAPBuiltInTypes() {
  // Once, and with the process registry made first, so that a registry made on another thread
  // meanwhile cannot miss the rows; concurrent callers wait until they are in.
  static std::once_flag once;
  std::call_once(once, [] {
    TypeRegistry();
    SetBuiltInClassRows(&AddBuiltInClassRows);
  });
}

void TXSDateTime::XSToNative(std::u16string_view data) {
  ParseXmlDateTime(data);
  FText = data;
}

void TXSDate::XSToNative(std::u16string_view data) {
  ValidateXmlDate(data);
  FText = data;
}

void TXSTime::XSToNative(std::u16string_view data) { FText = data; }

void TXSDecimal::XSToNative(std::u16string_view data) { FText = data; }

void TXSDuration::XSToNative(std::u16string_view data) { FText = NormalisedDuration(data); }

void TXSHexBinary::XSToNative(std::u16string_view data) {
  for (char16_t c : data)
    if (!IsHexDigit(c))
      throw EXSHexBinaryException(Format(MsgInvalidHex, Utf16ToUtf8(data)));
  FText = data;
}

} // namespace skiff
