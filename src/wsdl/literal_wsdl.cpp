#include <skiff/wsdl/literal_wsdl.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include <skiff/platform/convert.h>
#include <skiff/platform/text.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/namespaces.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/converter_values.h>

namespace skiff {

namespace {

constexpr unsigned SimpleContentOption = 1u << 4; // a class of one property written as text

struct TQName {
  std::string Namespace;
  std::string Name;
};

std::optional<TQName> XmlNameOf(PTypeInfo type) {
  const std::optional<TXmlTypeName> xml = TypeRegistry().XmlTypeOf(type);
  if (!xml)
    return std::nullopt;
  return TQName{Utf16ToUtf8(xml->Namespace), Utf16ToUtf8(xml->Name)};
}

bool InheritsFromNamed(PTypeInfo type, std::string_view name) {
  if (type == nullptr || type->Kind != tkClass)
    return false;
  for (const TClassInfo *c = type->Class; c != nullptr; c = c->Parent)
    if (c->Name() == name)
      return true;
  return false;
}

bool IsUnnamedArray(PTypeInfo type) {
  return type != nullptr && type->Kind == tkDynArray && type->Name.starts_with(".");
}

// Members that may be nil on the wire: objects and variants. Nothing else is nillable, so
// generators make plain values of the rest.
bool Nillable(PTypeInfo type) {
  return type != nullptr && (type->Kind == tkClass || type->Kind == tkVariant);
}

bool IsOut(const TIntfParamEntry &arg) { return arg.ArgFlags.Contains(pfOut); }
bool IsVarOrOut(const TIntfParamEntry &arg) {
  return arg.ArgFlags.Contains(pfVar) || arg.ArgFlags.Contains(pfOut);
}

// The class's parent when it is a registered class of its own, else nullptr.
PTypeInfo ExtendedBase(PTypeInfo cls) {
  const TClassInfo *parent = cls->Class->Parent;
  if (parent == nullptr)
    return nullptr;
  const std::string_view name = parent->Name();
  if (name == "TObject" || name == "TRemotable" || name == "TSOAPHeader" ||
      name == "ERemotableException")
    return nullptr;
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i)
    if (registry.TypeAt(i).MappedType == &parent->Type)
      return &parent->Type;
  return nullptr;
}

std::string HeaderName(const IntfHeaderItem &item) {
  if (!item.ElemName.empty())
    return Utf16ToUtf8(item.ElemName);
  const std::optional<TQName> xml = XmlNameOf(&item.HeaderClass->Type);
  return xml ? xml->Name : std::string(item.HeaderClass->Name());
}

bool AppliesTo(std::string_view list, std::string_view method) {
  if (list.empty())
    return true;
  while (true) {
    const std::size_t comma = list.find(',');
    if (SameTextIgnoreCase(TrimBlanks(list.substr(0, comma)), method))
      return true;
    if (comma == std::string_view::npos)
      return false;
    list.remove_prefix(comma + 1);
  }
}

bool HeaderFor(const IntfHeaderItem &item, std::string_view method, eHeaderMethodType direction) {
  if (!AppliesTo(item.MethodList, method))
    return false;
  if (item.DefaultDirection == hmtAll || item.DefaultDirection == direction)
    return true;
  return std::any_of(item.Directions.begin(), item.Directions.end(),
                     [&](eHeaderMethodType d) { return d == hmtAll || d == direction; });
}

// One run over one interface.
class TLiteralWriter {
public:
  TLiteralWriter(PTypeInfo intf, TXmlElement &root, std::string targetNamespace)
      : FIntf(intf), FRoot(root), FTns(std::move(targetNamespace)) {
    DescribeInterface(intf, FMd, false);
    FIntfNs = IntfRegistry().NamespaceForGuid(FMd.IntfGuid);
    FPortType = Utf16ToUtf8(IntfRegistry().ExternalInterfaceName(intf, FMd.IntfName));
    FHeaders = IntfRegistry().HeaderItemsFor(intf, hmtAll);
    for (const TIntfMethEntry &method : FMd.MethodEntries) {
      std::vector<PTypeInfo> faults = method.Faults;
      for (const IntfExceptionItem &item : IntfRegistry().ExceptionItemsFor(intf))
        if (AppliesTo(item.MethodList, method.EntryName))
          faults.push_back(&item.FaultClass->Type);
      std::vector<PTypeInfo> unique;
      for (PTypeInfo fault : faults)
        if (std::find(unique.begin(), unique.end(), fault) == unique.end())
          unique.push_back(fault);
      FMethodFaults.push_back(std::move(unique));
    }
  }

  void Write(const std::vector<std::string> &portNames, const std::vector<std::string> &locations);

private:
  struct TSchema {
    std::string Namespace;
    std::vector<std::string> Imports;
    std::vector<std::function<void(TXmlElement &)>> Items;
  };

  std::string Prefix(const std::string &ns);
  TSchema &SchemaOf(const std::string &ns);
  void Uses(const std::string &from, const std::string &ns);
  std::string TypeRef(PTypeInfo type, const std::string &from);
  void Collect(PTypeInfo type, const std::string &arrayName = {});
  void DeclareClass(PTypeInfo type, const TQName &name);
  void DeclareArray(PTypeInfo type, const TQName &name);
  void Member(TXmlElement &sequence, const std::string &ns, const std::string &name, PTypeInfo type,
              bool part);
  void WriteTypes();
  void WriteMessages();
  void WritePortType();
  void WriteBinding();
  std::string MessageStem(std::size_t i) const {
    return Utf16ToUtf8(IntfRegistry().ExternalMethodName(FIntf, FMd.MethodEntries[i].EntryName)) +
           std::to_string(i);
  }
  std::string External(std::size_t i) const {
    return Utf16ToUtf8(IntfRegistry().ExternalMethodName(FIntf, FMd.MethodEntries[i].EntryName));
  }
  std::string Tns(const std::string &name) { return FTns.empty() ? name : "tns:" + name; }
  std::string FaultName(PTypeInfo fault) const { return std::string(fault->Class->Name()); }

  PTypeInfo FIntf;
  TXmlElement &FRoot;
  std::string FTns;
  TIntfMetaData FMd;
  std::string FIntfNs;
  std::string FPortType;
  THeaderItemArray FHeaders;
  std::vector<std::vector<PTypeInfo>> FMethodFaults;
  std::deque<TSchema> FSchemas; // deque: a schema keeps its place while items add others
  std::vector<PTypeInfo> FCollected;
  std::map<PTypeInfo, TQName> FArrayNames; // unnamed inner arrays: named after the outer one
};

std::string TLiteralWriter::Prefix(const std::string &ns) {
  if (ns == XmlSchemaNamespace)
    return std::string(WsdlSchemaPrefix);
  if (const std::optional<std::string> known = FRoot.LookupPrefix(ns); known && !known->empty())
    return *known;
  const std::string prefix = FRoot.Document().GeneratePrefix(FRoot);
  FRoot.DeclarePrefix(prefix, ns);
  return prefix;
}

TLiteralWriter::TSchema &TLiteralWriter::SchemaOf(const std::string &ns) {
  for (TSchema &schema : FSchemas)
    if (schema.Namespace == ns)
      return schema;
  Prefix(ns);
  FSchemas.push_back(TSchema{ns, {}, {}});
  return FSchemas.back();
}

void TLiteralWriter::Uses(const std::string &from, const std::string &ns) {
  if (ns == from || ns.empty() || ns == XmlSchemaNamespace)
    return;
  std::vector<std::string> &imports = SchemaOf(from).Imports;
  if (std::find(imports.begin(), imports.end(), ns) == imports.end())
    imports.push_back(ns);
}

// The qualified name of a type's schema component, as written in a schema of `from`.
std::string TLiteralWriter::TypeRef(PTypeInfo type, const std::string &from) {
  const std::string xs(WsdlSchemaPrefix);
  if (type == nullptr || type->Kind == tkVariant)
    return xs + ":anyType";
  // An attachment is bytes: base64 inline, or an MTOM part, which is what clients send for it.
  if (InheritsFromNamed(type, "TSOAPAttachment") ||
      (type->Kind == tkDynArray && IsByteOrdinal(type->ElType2 ? type->ElType2() : nullptr)))
    return xs + ":base64Binary";
  std::optional<TQName> name;
  if (const auto found = FArrayNames.find(type); found != FArrayNames.end())
    name = found->second;
  else
    name = XmlNameOf(type);
  if (!name)
    return xs + ":anyType";
  if (name->Namespace == XmlSchemaNamespace || IsXMLSchemaNs(name->Namespace))
    return xs + ":" + name->Name;
  const bool ownComponent =
      type->Kind == tkClass || type->Kind == tkDynArray || type->Kind == tkEnumeration;
  if (!ownComponent) {
    // A scalar registered outside XML Schema: its XML Schema base stands for it.
    switch (type->Kind) {
    case tkInteger:
      return xs + ":int";
    case tkInt64:
      return xs + ":long";
    case tkFloat:
      return xs + ":double";
    default:
      return xs + ":string";
    }
  }
  Uses(from, name->Namespace);
  return Prefix(name->Namespace) + ":" + name->Name;
}

void TLiteralWriter::Collect(PTypeInfo type, const std::string &arrayName) {
  if (type == nullptr || std::find(FCollected.begin(), FCollected.end(), type) != FCollected.end())
    return;
  if (type->Kind != tkClass && type->Kind != tkDynArray && type->Kind != tkEnumeration)
    return;
  std::optional<TQName> name = XmlNameOf(type);
  if (IsUnnamedArray(type)) {
    if (arrayName.empty())
      return;
    name = TQName{FArrayNames.count(type) ? FArrayNames[type].Namespace : std::string(), arrayName};
  }
  if (!name || name->Namespace.empty() || IsXMLSchemaNs(name->Namespace))
    return;
  if (type->Kind == tkClass &&
      (InheritsFromNamed(type, "TRemotableXS") || InheritsFromNamed(type, "TSOAPAttachment")))
    return;
  FCollected.push_back(type);
  switch (type->Kind) {
  case tkEnumeration: {
    const PTypeInfo enumType = type;
    const std::string ns = name->Namespace;
    const std::string xmlName = name->Name;
    SchemaOf(ns).Items.push_back([enumType, xmlName](TXmlElement &schema) {
      TXmlElement &simple = schema.AddElement(XmlSchemaNamespace, "simpleType");
      simple.SetAttribute("name", xmlName);
      TXmlElement &restriction = simple.AddElement(XmlSchemaNamespace, "restriction");
      restriction.SetAttribute("base", std::string(WsdlSchemaPrefix) + ":string");
      for (std::string_view member : enumType->EnumNames)
        restriction.AddElement(XmlSchemaNamespace, "enumeration")
            .SetAttribute("value",
                          Utf16ToUtf8(TypeRegistry().ExternalPropertyName(enumType, member)));
    });
    return;
  }
  case tkClass:
    DeclareClass(type, *name);
    return;
  case tkDynArray:
    DeclareArray(type, *name);
    return;
  default:
    return;
  }
}

void TLiteralWriter::DeclareClass(PTypeInfo type, const TQName &name) {
  const PTypeInfo base = ExtendedBase(type);
  const std::vector<const TPropInfo *> props = [&] {
    std::vector<const TPropInfo *> own;
    for (const TPropInfo &prop : type->Class->Properties)
      own.push_back(&prop);
    return own;
  }();
  SchemaOf(name.Namespace); // the schema exists before its members' schemas
  Collect(base);
  for (const TPropInfo *prop : props)
    Collect(prop->Type());
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i) {
    PTypeInfo sub = registry.TypeAt(i).MappedType;
    if (sub != nullptr && sub != type && sub->Kind == tkClass &&
        sub->Class->InheritsFrom(type->Class))
      Collect(sub);
  }
  const bool simple =
      (registry.SerializationOptions(type) & SimpleContentOption) != 0 && props.size() == 1;
  SchemaOf(name.Namespace)
      .Items.push_back([this, type, name, base, props, simple](TXmlElement &schema) {
        if (simple) {
          TXmlElement &simpleType = schema.AddElement(XmlSchemaNamespace, "simpleType");
          simpleType.SetAttribute("name", name.Name);
          simpleType.AddElement(XmlSchemaNamespace, "restriction")
              .SetAttribute("base", TypeRef(props.front()->Type(), name.Namespace));
          return;
        }
        TXmlElement &complex = schema.AddElement(XmlSchemaNamespace, "complexType");
        complex.SetAttribute("name", name.Name);
        TXmlElement *container = &complex;
        if (base != nullptr) {
          container = &complex.AddElement(XmlSchemaNamespace, "complexContent")
                           .AddElement(XmlSchemaNamespace, "extension");
          container->SetAttribute("base", TypeRef(base, name.Namespace));
        }
        TXmlElement &sequence = container->AddElement(XmlSchemaNamespace, "sequence");
        for (const TPropInfo *prop : props)
          Member(sequence, name.Namespace,
                 Utf16ToUtf8(TypeRegistry().ExternalPropertyName(type, prop->Name)), prop->Type(),
                 false);
      });
}

void TLiteralWriter::DeclareArray(PTypeInfo type, const TQName &name) {
  const PTypeInfo item = type->ElType2 ? type->ElType2() : nullptr;
  if (item == nullptr || IsByteOrdinal(item))
    return;
  SchemaOf(name.Namespace);
  if (IsUnnamedArray(item)) {
    FArrayNames[item] = TQName{name.Namespace, name.Name + "Item"};
    Collect(item, name.Name + "Item");
  } else {
    Collect(item);
  }
  SchemaOf(name.Namespace).Items.push_back([this, name, item](TXmlElement &schema) {
    TXmlElement &complex = schema.AddElement(XmlSchemaNamespace, "complexType");
    complex.SetAttribute("name", name.Name);
    TXmlElement &element = complex.AddElement(XmlSchemaNamespace, "sequence")
                               .AddElement(XmlSchemaNamespace, "element");
    element.SetAttribute("name", "item");
    element.SetAttribute("type", TypeRef(item, name.Namespace));
    element.SetAttribute("minOccurs", "0");
    element.SetAttribute("maxOccurs", "unbounded");
    if (Nillable(item))
      element.SetAttribute("nillable", "true");
  });
}

// One element of a sequence. A part (a wrapper's child) of an array type is the array's items.
void TLiteralWriter::Member(TXmlElement &sequence, const std::string &ns, const std::string &name,
                            PTypeInfo type, bool part) {
  TXmlElement &element = sequence.AddElement(XmlSchemaNamespace, "element");
  element.SetAttribute("name", name);
  if (part && IsWrapperArrayPart(type)) {
    const PTypeInfo item = type->ElType2();
    element.SetAttribute("type", TypeRef(item, ns));
    element.SetAttribute("minOccurs", "0");
    element.SetAttribute("maxOccurs", "unbounded");
    if (Nillable(item))
      element.SetAttribute("nillable", "true");
    return;
  }
  element.SetAttribute("type", TypeRef(type, ns));
  if (Nillable(type))
    element.SetAttribute("nillable", "true");
}

void TLiteralWriter::WriteTypes() {
  // Everything the messages name, so that every schema and its imports are known first.
  for (std::size_t i = 0; i < FMd.MethodEntries.size(); ++i) {
    const TIntfMethEntry &method = FMd.MethodEntries[i];
    SchemaOf(FIntfNs);
    // A part of an array type names its items' type, which an unnamed inner array gets from
    // the outer one; the array's own type is declared too (the schema stays whole).
    const auto collectPart = [&](PTypeInfo type) {
      Collect(type);
      if (IsWrapperArrayPart(type))
        Collect(type->ElType2());
    };
    for (const TIntfParamEntry &arg : method.Args)
      collectPart(arg.ArgType);
    if (method.ResultType != nullptr)
      collectPart(method.ResultType);
    for (PTypeInfo fault : FMethodFaults[i]) {
      Collect(fault);
      const std::optional<TQName> name = XmlNameOf(fault);
      if (!name || std::find(FCollected.begin(), FCollected.end(), fault) == FCollected.end())
        continue;
      // Once per fault class: the element the fault's detail holds.
      bool declared = false;
      for (std::size_t k = 0; k < i && !declared; ++k)
        declared = std::find(FMethodFaults[k].begin(), FMethodFaults[k].end(), fault) !=
                   FMethodFaults[k].end();
      if (declared)
        continue;
      SchemaOf(name->Namespace).Items.push_back([this, fault, name](TXmlElement &schema) {
        TXmlElement &element = schema.AddElement(XmlSchemaNamespace, "element");
        element.SetAttribute("name", name->Name);
        element.SetAttribute("type", TypeRef(fault, name->Namespace));
      });
    }
  }
  std::vector<std::pair<std::string, std::string>> headerElements;
  for (const IntfHeaderItem &item : FHeaders) {
    Collect(&item.HeaderClass->Type);
    const std::string ns = Utf16ToUtf8(IntfRegistry().HeaderNamespace(FIntf, item.HeaderClass));
    const std::string name = HeaderName(item);
    if (std::find(headerElements.begin(), headerElements.end(), std::pair{ns, name}) !=
        headerElements.end())
      continue;
    headerElements.emplace_back(ns, name);
    const PTypeInfo type = &item.HeaderClass->Type;
    SchemaOf(ns).Items.push_back([this, ns, name, type](TXmlElement &schema) {
      TXmlElement &element = schema.AddElement(XmlSchemaNamespace, "element");
      element.SetAttribute("name", name);
      element.SetAttribute("type", TypeRef(type, ns));
    });
  }
  // The wrappers.
  for (std::size_t i = 0; i < FMd.MethodEntries.size(); ++i) {
    SchemaOf(FIntfNs).Items.push_back([this, i](TXmlElement &schema) {
      const TIntfMethEntry &method = FMd.MethodEntries[i];
      const auto wrapper = [&](const std::string &name) -> TXmlElement & {
        TXmlElement &element = schema.AddElement(XmlSchemaNamespace, "element");
        element.SetAttribute("name", name);
        return element.AddElement(XmlSchemaNamespace, "complexType")
            .AddElement(XmlSchemaNamespace, "sequence");
      };
      const std::string external = External(i);
      TXmlElement &input = wrapper(external);
      for (const TIntfParamEntry &arg : method.Args)
        if (!IsOut(arg))
          Member(input, FIntfNs,
                 IntfRegistry().ExternalParamName(FIntf, method.EntryName, arg.ArgName),
                 arg.ArgType, true);
      TXmlElement &output = wrapper(external + "Response");
      if (method.ResultType != nullptr)
        Member(output, FIntfNs, "return", method.ResultType, true);
      for (const TIntfParamEntry &arg : method.Args)
        if (IsVarOrOut(arg))
          Member(output, FIntfNs,
                 IntfRegistry().ExternalParamName(FIntf, method.EntryName, arg.ArgName),
                 arg.ArgType, true);
    });
  }

  // Write every schema's items once, so that its imports are all known; then place each schema
  // after the ones it imports (readers that resolve an import without schemaLocation look only
  // at the schemas before it).
  std::vector<std::string> order;
  const std::function<void(const std::string &, std::vector<std::string> &)> visit =
      [&](const std::string &ns, std::vector<std::string> &path) {
        if (std::find(order.begin(), order.end(), ns) != order.end() ||
            std::find(path.begin(), path.end(), ns) != path.end())
          return;
        path.push_back(ns);
        for (const std::string &import : SchemaOf(ns).Imports)
          visit(import, path);
        path.pop_back();
        order.push_back(ns);
      };
  TXmlElement &types = FRoot.AddElement(WsdlNamespace, "types");
  std::vector<std::string> namespaces;
  for (const TSchema &schema : FSchemas)
    namespaces.push_back(schema.Namespace);
  // A first pass resolves every reference (and so every import) without output.
  {
    TWSDLDocument probeDoc;
    probeDoc.Activate();
    TXmlElement &probeRoot = *probeDoc.Root();
    for (std::size_t k = 0; k < FSchemas.size(); ++k) {
      TXmlElement &probe = probeRoot.AddElement(XmlSchemaNamespace, "schema");
      for (std::size_t j = 0; j < FSchemas[k].Items.size(); ++j)
        FSchemas[k].Items[j](probe);
    }
  }
  for (const std::string &ns : namespaces) {
    std::vector<std::string> path;
    visit(ns, path);
  }
  for (const std::string &ns : order) {
    TSchema &schema = SchemaOf(ns);
    TXmlElement &element = types.AddElement(XmlSchemaNamespace, "schema");
    element.SetAttribute("targetNamespace", ns);
    element.SetAttribute("elementFormDefault", "qualified");
    for (const std::string &import : schema.Imports)
      element.AddElement(XmlSchemaNamespace, "import").SetAttribute("namespace", import);
    for (const auto &item : schema.Items)
      item(element);
  }
}

void TLiteralWriter::WriteMessages() {
  const std::string interfacePrefix = Prefix(FIntfNs);
  std::vector<PTypeInfo> faultMessages;
  for (std::size_t i = 0; i < FMd.MethodEntries.size(); ++i) {
    const TIntfMethEntry &method = FMd.MethodEntries[i];
    const std::string stem = MessageStem(i);
    const auto message = [&](const std::string &name, const std::string &part,
                             const std::string &element) {
      TXmlElement &msg = FRoot.AddElement(WsdlNamespace, "message");
      msg.SetAttribute("name", name);
      TXmlElement &p = msg.AddElement(WsdlNamespace, "part");
      p.SetAttribute("name", part);
      p.SetAttribute("element", element);
      return &msg;
    };
    message(stem + "Request", "parameters", interfacePrefix + ":" + External(i));
    message(stem + "Response", "parameters", interfacePrefix + ":" + External(i) + "Response");
    for (auto [direction, suffix] :
         {std::pair{hmtRequest, "headerRequest"}, std::pair{hmtResponse, "headerResponse"}}) {
      TXmlElement *msg = nullptr;
      for (const IntfHeaderItem &item : FHeaders) {
        if (!HeaderFor(item, method.EntryName, direction))
          continue;
        if (msg == nullptr) {
          msg = &FRoot.AddElement(WsdlNamespace, "message");
          msg->SetAttribute("name", stem + suffix);
        }
        const std::string ns = Utf16ToUtf8(IntfRegistry().HeaderNamespace(FIntf, item.HeaderClass));
        TXmlElement &p = msg->AddElement(WsdlNamespace, "part");
        p.SetAttribute("name", HeaderName(item));
        p.SetAttribute("element", Prefix(ns) + ":" + HeaderName(item));
      }
    }
    for (PTypeInfo fault : FMethodFaults[i]) {
      if (std::find(faultMessages.begin(), faultMessages.end(), fault) != faultMessages.end())
        continue;
      faultMessages.push_back(fault);
      const std::optional<TQName> name = XmlNameOf(fault);
      if (name)
        message(FaultName(fault), "fault", Prefix(name->Namespace) + ":" + name->Name);
    }
  }
}

void TLiteralWriter::WritePortType() {
  TXmlElement &portType = FRoot.AddElement(WsdlNamespace, "portType");
  portType.SetAttribute("name", FPortType);
  for (std::size_t i = 0; i < FMd.MethodEntries.size(); ++i) {
    TXmlElement &operation = portType.AddElement(WsdlNamespace, "operation");
    operation.SetAttribute("name", External(i));
    operation.AddElement(WsdlNamespace, "input")
        .SetAttribute("message", Tns(MessageStem(i) + "Request"));
    operation.AddElement(WsdlNamespace, "output")
        .SetAttribute("message", Tns(MessageStem(i) + "Response"));
    for (PTypeInfo fault : FMethodFaults[i]) {
      TXmlElement &f = operation.AddElement(WsdlNamespace, "fault");
      f.SetAttribute("name", FaultName(fault));
      f.SetAttribute("message", Tns(FaultName(fault)));
    }
  }
}

void TLiteralWriter::WriteBinding() {
  TXmlElement &binding = FRoot.AddElement(WsdlNamespace, "binding");
  binding.SetAttribute("name", FPortType + "binding");
  binding.SetAttribute("type", Tns(FPortType));
  TXmlElement &soapBinding = binding.AddElement(WsdlSoapNamespace, "binding");
  soapBinding.SetAttribute("style", "document");
  soapBinding.SetAttribute("transport", SoapHttpTransportNamespace);
  for (std::size_t i = 0; i < FMd.MethodEntries.size(); ++i) {
    const TIntfMethEntry &method = FMd.MethodEntries[i];
    TXmlElement &operation = binding.AddElement(WsdlNamespace, "operation");
    operation.SetAttribute("name", External(i));
    TXmlElement &soapOperation = operation.AddElement(WsdlSoapNamespace, "operation");
    soapOperation.SetAttribute(
        "soapAction",
        IntfRegistry().ActionFor(FIntf, Utf8ToUtf16(External(i)), static_cast<int>(i)));
    soapOperation.SetAttribute("style", "document");
    for (auto [direction, name, suffix] : {std::tuple{hmtRequest, "input", "headerRequest"},
                                           std::tuple{hmtResponse, "output", "headerResponse"}}) {
      TXmlElement &element = operation.AddElement(WsdlNamespace, name);
      element.AddElement(WsdlSoapNamespace, "body").SetAttribute("use", "literal");
      for (const IntfHeaderItem &item : FHeaders) {
        if (!HeaderFor(item, method.EntryName, direction))
          continue;
        TXmlElement &header = element.AddElement(WsdlSoapNamespace, "header");
        header.SetAttribute("message", Tns(MessageStem(i) + suffix));
        header.SetAttribute("part", HeaderName(item));
        header.SetAttribute("use", "literal");
      }
    }
    for (PTypeInfo fault : FMethodFaults[i]) {
      TXmlElement &f = operation.AddElement(WsdlNamespace, "fault");
      f.SetAttribute("name", FaultName(fault));
      TXmlElement &soapFault = f.AddElement(WsdlSoapNamespace, "fault");
      soapFault.SetAttribute("name", FaultName(fault));
      soapFault.SetAttribute("use", "literal");
    }
  }
}

void TLiteralWriter::Write(const std::vector<std::string> &portNames,
                           const std::vector<std::string> &locations) {
  FRoot.SetAttribute("name", FMd.IntfName + "service");
  if (!FTns.empty()) {
    FRoot.SetAttribute("targetNamespace", FTns);
    FRoot.DeclarePrefix("tns", FTns);
  }
  FRoot.DeclarePrefix(WsdlSoapPrefix, WsdlSoapNamespace);
  WriteTypes();
  WriteMessages();
  WritePortType();
  WriteBinding();
  TXmlElement &service = FRoot.AddElement(WsdlNamespace, "service");
  service.SetAttribute("name", FPortType + "service");
  for (std::size_t i = 0; i < locations.size(); ++i) {
    TXmlElement &port = service.AddElement(WsdlNamespace, "port");
    port.SetAttribute("name", i < portNames.size() ? portNames[i] : FPortType + "Port");
    port.SetAttribute("binding", Tns(FPortType + "binding"));
    port.AddElement(WsdlSoapNamespace, "address").SetAttribute("location", locations[i]);
  }
}

} // namespace

void BuildLiteralServiceDescription(PTypeInfo interfaceType, TWSDLDocument &document,
                                    const std::string &targetNamespace,
                                    const std::vector<std::string> &portNames,
                                    const std::vector<std::string> &locations) {
  if (!document.Root())
    document.Activate();
  document.SetPrefixBase("ns");
  TLiteralWriter(interfaceType, *document.Root(), targetNamespace).Write(portNames, locations);
}

std::string LiteralPortAddress(std::string_view address) {
  std::string result(address);
  if (const std::size_t soap = result.find("/soap/"); soap != std::string::npos)
    return result.insert(soap + 6, "literal/");
  const std::size_t slash = result.rfind('/');
  return slash == std::string::npos ? "literal/" + result : result.insert(slash + 1, "literal/");
}

} // namespace skiff
