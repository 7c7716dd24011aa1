#include <skiff/wsdl/web_serv_exp.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include <skiff/platform/convert.h>
#include <skiff/platform/text.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/xs_types.h>

namespace skiff {

namespace {

// ---- What the generator reads from the registries -------------------------------------------

struct TXmlName8 {
  std::string Namespace;
  std::string Name;
};

// Gives no value both for a null type and for one the registry has no XML name for. Callers then
// fall back on the native name or leave the type out.
std::optional<TXmlName8> XmlTypeOf(PTypeInfo type) {
  if (!type)
    return std::nullopt;
  std::optional<TXmlTypeName> xml = TypeRegistry().XmlTypeOf(type);
  if (!xml)
    return std::nullopt;
  return TXmlName8{Utf16ToUtf8(xml->Namespace), Utf16ToUtf8(xml->Name)};
}

// Whether the type registry has an entry for the type, without registering it.
bool IsRegisteredType(PTypeInfo type) {
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i)
    if (registry.TypeAt(i).MappedType == type)
      return true;
  return false;
}

// Every class of the type registry that inherits from `cls` (itself excluded), in registry
// order, each once.
std::vector<PTypeInfo> RegisteredSubclasses(PTypeInfo cls) {
  std::vector<PTypeInfo> result;
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i) {
    PTypeInfo t = registry.TypeAt(i).MappedType;
    // The kind is tested before t->Class is used, since the registry also lists types that are not
    // classes. The search in the result drops a class that is registered more than once.
    if (t && t != cls && t->Kind == tkClass && t->Class->InheritsFrom(cls->Class) &&
        std::find(result.begin(), result.end(), t) == result.end())
      result.push_back(t);
  }
  return result;
}

// The class's parent as base type, or nullptr where a schema type has no base.
PTypeInfo SchemaBaseOf(PTypeInfo cls) {
  // Only the direct parent is considered. If it is not registered the class counts as having no
  // base, even when a class further up is registered.
  const TClassInfo *parent = cls->Class->Parent;
  if (!parent)
    return nullptr;
  const std::string_view name = parent->Name();
  if (name == "TObject" || name == "TRemotable" || name == "TSOAPHeader" ||
      name == "ERemotableException")
    return nullptr;
  if (!IsRegisteredType(&parent->Type))
    return nullptr;
  return &parent->Type;
}

// Gives an empty namespace for an interface that is not in the registry; WriteBinding then writes
// an empty namespace attribute.
std::u16string IntfNamespaceOf(PTypeInfo intf) {
  TInvokableClassRegistry &registry = IntfRegistry();
  for (int i = 0, n = registry.InterfaceCount(); i < n; ++i) {
    InvRegIntfEntry entry = registry.InterfaceAt(i);
    if (entry.IntfType == intf)
      return entry.IntfNamespace;
  }
  return std::u16string();
}

// Walks from the class itself up through its parents and compares by name, so derived attachment
// classes count too. Null is accepted because WriteBinding passes the result type of methods that
// may have none.
bool IsAttachmentClass(PTypeInfo type) {
  if (!type || type->Kind != tkClass)
    return false;
  for (const TClassInfo *c = type->Class; c; c = c->Parent)
    if (c->Name() == "TSOAPAttachment")
      return true;
  return false;
}

constexpr unsigned SimpleContentOption = xoSimpleContent; // one property written as text

std::string ExternalPropertyName(PTypeInfo type, std::string_view name) {
  return Utf16ToUtf8(TypeRegistry().ExternalPropertyName(type, name));
}

// Any name not listed falls through to the wide string type, which is how "WideString" from
// EmitSchemaTypeDef is resolved.
PTypeInfo NamedScalar(std::string_view name) {
  if (name == "Integer")
    return TypeInfoOf<std::int32_t>();
  if (name == "Int64")
    return TypeInfoOf<std::int64_t>();
  if (name == "String")
    return TypeInfoOf<std::string>();
  return TypeInfoOf<std::u16string>();
}

// Follows unnamed nested arrays (names beginning with ".") down to the element type written in
// arrayType; `dims` receives the number of dimensions.
PTypeInfo InnermostElement(PTypeInfo array, int *dims) {
  // An array of an unnamed array of Integer gives Integer and d = 2. A nested array with a name of
  // its own ends the walk and is itself the element. The result is nullptr when an array does not
  // tell its element type.
  int d = 1;
  PTypeInfo element = array->ElType2 ? array->ElType2() : nullptr;
  while (element && element->Kind == tkDynArray && element->Name.starts_with(".")) {
    ++d;
    element = element->ElType2 ? element->ElType2() : nullptr;
  }
  if (dims)
    *dims = d;
  return element;
}

// These two tests sort parameters by direction: whatever is not "out" travels in the request,
// "var" and "out" travel in the response. A "var" parameter therefore appears in both.
bool IsOut(const TIntfParamEntry &arg) { return arg.ArgFlags.Contains(pfOut); }
bool IsVarOrOut(const TIntfParamEntry &arg) {
  return arg.ArgFlags.Contains(pfVar) || arg.ArgFlags.Contains(pfOut);
}

// ---- Header and fault items -----------------------------------------------------------------

// Position of `method` in a comma-separated method list (case ignored), or -1.
int MethodPosition(std::string_view list, std::string_view method) {
  // For the list "Add, Sub" and the method "sub" the first round compares "Add", the second the
  // trimmed "Sub", and the result is 1. The position matters beyond the match: it is the index
  // into Directions and RequiredFlags of a header item.
  int pos = 0;
  while (true) {
    std::size_t comma = list.find(',');
    if (SameTextIgnoreCase(TrimBlanks(list.substr(0, comma)), method))
      return pos;
    if (comma == std::string_view::npos)
      return -1;
    list.remove_prefix(comma + 1);
    ++pos;
  }
}

// A coarse test over the whole item: one matching entry in Directions is enough, whichever method
// it belongs to. HeaderApplies narrows the answer down to the method.
bool IsItemFor(const IntfHeaderItem &item, eHeaderMethodType direction) {
  if (item.DefaultDirection == hmtAll || item.DefaultDirection == direction)
    return true;
  for (eHeaderMethodType d : item.Directions)
    if (d == hmtAll || d == direction)
      return true;
  return false;
}

bool HeaderApplies(const IntfHeaderItem &item, std::string_view method,
                   eHeaderMethodType direction) {
  if (!IsItemFor(item, direction))
    return false;
  if (item.MethodList.empty())
    return true;
  // With the methods "A,B" and the directions request, response, B has position 1 and gets the
  // header in the response only. The item still passes IsItemFor for requests because of A, so the
  // entry at the method's own position has to decide.
  int pos = MethodPosition(item.MethodList, method);
  if (pos < 0)
    return false;
  // Without a direction per method the default direction decides, and IsItemFor has already
  // accepted it.
  if (item.Directions.empty())
    return true;
  // A listed method with no direction at its position does not get the header, once the item gives
  // directions at all.
  if (static_cast<std::size_t>(pos) >= item.Directions.size())
    return false;
  return item.Directions[pos] == hmtAll || item.Directions[pos] == direction;
}

bool HeaderRequired(const IntfHeaderItem &item, std::string_view method) {
  int pos = item.MethodList.empty() ? -1 : MethodPosition(item.MethodList, method);
  // The default holds only when the method is not listed. A listed method whose position lies past
  // the end of RequiredFlags counts as not required, whatever the default says.
  if (pos < 0)
    return item.DefaultRequired;
  return static_cast<std::size_t>(pos) < item.RequiredFlags.size() && item.RequiredFlags[pos];
}

// An empty method list means the fault applies to every method of the interface.
bool FaultApplies(const IntfExceptionItem &item, std::string_view method) {
  return item.MethodList.empty() || MethodPosition(item.MethodList, method) >= 0;
}

// Returns the address of the type information inside the class. Rows and registry entries are
// compared by that address, so a copy of it would not be found.
PTypeInfo ClassTypeInfo(TClass cls) { return cls ? &cls->Type : nullptr; }

// WriteMessages uses this as the part name and WriteBinding as the header's "part" attribute. Both
// must go through here, or the binding would refer to a part that does not exist.
std::string HeaderElementName(const IntfHeaderItem &item) {
  if (!item.ElemName.empty())
    return Utf16ToUtf8(item.ElemName);
  std::optional<TXmlName8> xml = XmlTypeOf(ClassTypeInfo(item.HeaderClass));
  return xml ? xml->Name : std::string();
}

std::string HeaderElementNamespace(PTypeInfo intf, const IntfHeaderItem &item) {
  if (!item.ElemNamespace.empty())
    return Utf16ToUtf8(item.ElemNamespace);
  return Utf16ToUtf8(IntfRegistry().HeaderNamespace(intf, item.HeaderClass));
}

// ---- One method's names ---------------------------------------------------------------------

struct TMethodNames {
  std::string External; // M
  std::string Request, Response, HeaderRequest, HeaderResponse;
};

TMethodNames NamesOf(PTypeInfo intf, const TIntfMethEntry &method, int index) {
  // The external name "Add" at index 0 gives "Add0Request", "Add0Response", "Add0headerRequest"
  // and "Add0headerResponse". The index keeps the messages of overloads with the same name apart.
  // Every section must pass the method's position in MethodEntries, or references between sections
  // break.
  TMethodNames n;
  n.External = Utf16ToUtf8(IntfRegistry().ExternalMethodName(intf, method.EntryName));
  const std::string stem = n.External + std::to_string(index);
  n.Request = stem + "Request";
  n.Response = stem + "Response";
  n.HeaderRequest = stem + "headerRequest";
  n.HeaderResponse = stem + "headerResponse";
  return n;
}

std::string ParamName(PTypeInfo intf, const TMethodNames &names, const TIntfParamEntry &arg) {
  return IntfRegistry().ExternalParamName(intf, names.External, arg.ArgName);
}

bool Selected(std::uint16_t selection, std::uint16_t own, std::uint16_t group) {
  // A section is written when its own bit or the bit of its group is set in the selection.
  return (selection & (own | group)) != 0;
}

// The namespaces that the qualified names in an element's type, base, ref and arrayType
// attributes point into, in order of first use.
void ReferencedNamespaces(const TXmlElement &element, std::vector<std::string> &out) {
  for (const auto &[name, value] : element.Attributes()) {
    // Matched by its ending, because the prefix in front of arrayType is chosen where the
    // attribute is written; EmitArray uses "n1".
    const bool arrayType = std::string_view(name).ends_with(":arrayType");
    if (name != "base" && name != "ref" && name != "type" && !arrayType)
      continue;
    // For "ns1:TItem[]" the part before the colon, "ns1", is the prefix. A value without a colon
    // names no other namespace by prefix and is skipped.
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos)
      continue;
    // The prefix is resolved from the element that carries the attribute, since it may be declared
    // there or on any element above it.
    std::optional<std::string> ns = element.LookupNamespace(value.substr(0, colon));
    if (ns && !ns->empty() && std::find(out.begin(), out.end(), *ns) == out.end())
      out.push_back(std::move(*ns));
  }
  for (const TXmlElement *child : element.Children())
    ReferencedNamespaces(*child, out);
}

// A schema may name another namespace's components only after importing it, or strict readers
// refuse the names as undefined; the SOAP encoding's Array is the usual one.
void ImportReferencedNamespaces(TXmlElement &schema, const std::string &targetNamespace,
                                const std::string &encodingLocation) {
  std::vector<std::string> namespaces;
  ReferencedNamespaces(schema, namespaces);
  for (auto it = namespaces.rbegin(); it != namespaces.rend(); ++it)
    if (*it != targetNamespace && !IsXMLSchemaNs(*it)) {
      TXmlElement &import = schema.InsertFirst(XmlSchemaNamespace, "import");
      import.SetAttribute("namespace", *it);
      if (*it == SoapEncodingNamespace && !encodingLocation.empty())
        import.SetAttribute("schemaLocation", encodingLocation);
    }
}

} // namespace

// ---- Type rules -----------------------------------------------------------------------------

bool NeedsSchemaTypeDef(PTypeInfo type) {
  if (!type)
    return false;
  switch (type->Kind) {
  case tkEnumeration:
  case tkSet:
  case tkClass:
  case tkDynArray:
    return true;
  case tkInteger:
  case tkInt64:
  case tkLString:
  case tkWString: {
    // These simple kinds usually map to a built-in schema type and need no definition. One is
    // needed only when the registry gives the type a name in another namespace; an unregistered
    // type needs none.
    std::optional<TXmlName8> xml = XmlTypeOf(type);
    return xml && xml->Namespace != XmlSchemaNamespace;
  }
  case tkUnknown:
  case tkChar:
  case tkFloat:
  case tkString:
  case tkMethod:
  case tkWChar:
  case tkVariant:
  case tkArray:
  case tkRecord:
  case tkInterface:
    return false;
  }
  return false;
}

// The pointer leads into FSchemaTypes, so it should not be kept across a call that may add a row.
TSchemaType *TWebServExp::FindRow(PTypeInfo type) {
  for (TSchemaType &row : FSchemaTypes)
    if (row.NativeType == type)
      return &row;
  return nullptr;
}

bool TWebServExp::RegisterSchemaType(PTypeInfo nativeType, const std::string &ns) {
  // The result reads the opposite way to what one may expect: true means that no row was added,
  // because the type is refused or already listed, and false means that a new row now stands at
  // the end. CollectType stops on true, and EmitTypeSystem relies on false before it touches the
  // last row.
  if (ns.empty() || !nativeType || nativeType->Kind == tkSet || IsXMLSchemaNs(ns) ||
      FindRow(nativeType))
    return true;
  TSchemaType row;
  std::optional<TXmlName8> xml = XmlTypeOf(nativeType);
  row.XmlName = xml ? xml->Name : std::string(nativeType->Name);
  row.Namespace = ns;
  row.NativeType = nativeType;
  FSchemaTypes.push_back(std::move(row));
  return false;
}

std::string TWebServExp::PrefixFor(const std::string &ns, const TXmlElement *from) {
  // The search starts at the element that will hold the name, so prefixes declared below the root
  // are found too. An empty prefix is not accepted because callers put a ":" after the result.
  const TXmlElement *start = from ? from : FRootElement;
  if (std::optional<std::string> prefix = start->LookupPrefix(ns); prefix && !prefix->empty())
    return *prefix;
  // New prefixes are declared on the root, which makes them visible to every element and lets
  // later calls find them again.
  std::string prefix = FRootElement->Document().GeneratePrefix(*FRootElement);
  FRootElement->DeclarePrefix(prefix, ns);
  return prefix;
}

std::string TWebServExp::TnsRef(const std::string &name) {
  // Without a target namespace there is nothing to qualify with, so the bare name is used.
  if (TargetNamespace.empty())
    return name;
  return PrefixFor(TargetNamespace) + ":" + name;
}

std::string TWebServExp::TypeRef(PTypeInfo type, const TXmlElement *from) {
  if (type && (type->Kind == tkEnumeration || type->Kind == tkSet || type->Kind == tkClass ||
               type->Kind == tkDynArray)) {
    // The cases go from specific to general: a type registered under the XML Schema namespace
    // takes that prefix, a listed type the prefix of its row, and an unlisted one its registered
    // namespace if FQualifyUnlisted is set. Otherwise the name stays without a prefix.
    std::optional<TXmlName8> xml = XmlTypeOf(type);
    std::string name = xml ? xml->Name : std::string(type->Name);
    if (xml && IsXMLSchemaNs(xml->Namespace))
      return PrefixFor(std::string(XmlSchemaNamespace), from) + ":" + name;
    const TSchemaType *row = FindRow(type);
    if (row && !row->Prefix.empty())
      return row->Prefix + ":" + row->XmlName;
    if (!row && FQualifyUnlisted && xml && !xml->Namespace.empty())
      return PrefixFor(xml->Namespace, from) + ":" + name;
    return row ? row->XmlName : name;
  }
  // Other kinds take their registered name, and anything without one, including a null type,
  // becomes "anyType".
  std::optional<TXmlName8> xml = type ? XmlTypeOf(type) : std::nullopt;
  if (xml && !xml->Name.empty())
    return PrefixFor(xml->Namespace, from) + ":" + xml->Name;
  return PrefixFor(std::string(XmlSchemaNamespace), from) + ":anyType";
}

// ---- Collecting -----------------------------------------------------------------------------

TWebServExp::TWebServExp() { RegisterSOAPBuiltInTypes(); }

void TWebServExp::CollectType(PTypeInfo type) {
  if (!NeedsSchemaTypeDef(type))
    return;
  // A type without a registered XML name passes an empty namespace, which RegisterSchemaType
  // refuses, so neither it nor the types it uses are followed. The row is added before the members
  // are visited; this ends the recursion for classes that refer to themselves or to each other.
  std::optional<TXmlName8> xml = XmlTypeOf(type);
  if (RegisterSchemaType(type, xml ? xml->Namespace : std::string()))
    return; // no row added: nothing more to follow
  if (type->Kind == tkClass) {
    std::vector<const TPropInfo *> props;
    ListPublishedProperties(type->Class, props);
    for (const TPropInfo *prop : props)
      if (prop)
        CollectType(prop->Type());
    // The base gets its row too: a type that extends a base nobody defines is no schema.
    if (PTypeInfo base = SchemaBaseOf(type))
      CollectType(base);
    // Subclasses are followed as well, so a derived class that no method signature mentions still
    // gets its definition.
    for (PTypeInfo sub : RegisteredSubclasses(type))
      CollectType(sub);
  } else if (type->Kind == tkDynArray) {
    // The unnamed arrays in between get no rows, since EmitArray expresses them as dimensions of
    // the outer array. Only the innermost element is followed.
    PTypeInfo element = InnermostElement(type, nullptr);
    if (element &&
        (element->Kind == tkDynArray || element->Kind == tkClass || element->Kind == tkEnumeration))
      CollectType(element);
  }
}

void TWebServExp::CollectSchemaTypes(PTypeInfo intf) {
  TIntfMetaData md;
  DescribeInterface(intf, md, false);
  // The order of the calls fixes the order of the rows, and with it the order of schemas and
  // definitions: parameters and result method by method, then header classes, then fault classes.
  for (const TIntfMethEntry &method : md.MethodEntries) {
    for (const TIntfParamEntry &arg : method.Args)
      CollectType(arg.ArgType);
    if (method.ResultType)
      CollectType(method.ResultType);
  }
  for (const IntfHeaderItem &item : IntfRegistry().HeaderItemsFor(intf, hmtAll))
    CollectType(ClassTypeInfo(item.HeaderClass));
  for (const IntfExceptionItem &item : IntfRegistry().ExceptionItemsFor(intf))
    CollectType(ClassTypeInfo(item.FaultClass));
}

// ---- Emitting schema types ------------------------------------------------------------------

void TWebServExp::EmitSchemaTypeDef(TXmlElement &schemaDef, PTypeInfo nativeType,
                                    const std::string &ns, PTypeInfo baseType) {
  if (!NeedsSchemaTypeDef(nativeType))
    return;
  // WriteTypes offers every type to every schema, and the namespace test lets only the matching
  // schema take it. A type without a row is not written at all.
  TSchemaType *found = FindRow(nativeType);
  if (!found || found->Namespace != ns || found->Emitted)
    return;
  // Marked before its content is written, so that a class with a property of its own type does not
  // start its definition again.
  found->Emitted = true;
  // Later rows may be added while this one is written; work on a copy.
  const TSchemaType row = *found;
  const std::string xs = PrefixFor(std::string(XmlSchemaNamespace), &schemaDef);
  switch (nativeType->Kind) {
  case tkEnumeration: {
    TXmlElement &simple = schemaDef.AddElement(XmlSchemaNamespace, "simpleType");
    simple.SetAttribute("name", row.XmlName);
    TXmlElement &restriction = simple.AddElement(XmlSchemaNamespace, "restriction");
    restriction.SetAttribute("base", xs + ":string");
    for (std::string_view member : nativeType->EnumNames)
      restriction.AddElement(XmlSchemaNamespace, "enumeration")
          .SetAttribute("value", ExternalPropertyName(nativeType, member));
    break;
  }
  case tkClass:
    EmitClass(schemaDef, nativeType, row, ns, baseType);
    break;
  case tkDynArray:
    EmitArray(schemaDef, nativeType, row);
    break;
  case tkInteger:
  case tkInt64:
  case tkLString:
  case tkWString: {
    TXmlElement &simple = schemaDef.AddElement(XmlSchemaNamespace, "simpleType");
    simple.SetAttribute("name", row.XmlName);
    const char *base = nativeType->Kind == tkInteger   ? "Integer"
                       : nativeType->Kind == tkInt64   ? "Int64"
                       : nativeType->Kind == tkLString ? "String"
                                                       : "WideString";
    // The base is the built-in type of the same kind. TypeRef on nativeType itself would name the
    // very type being defined.
    simple.AddElement(XmlSchemaNamespace, "restriction")
        .SetAttribute("base", TypeRef(NamedScalar(base), &schemaDef));
    break;
  }
  case tkUnknown:
  case tkChar:
  case tkFloat:
  case tkString:
  case tkSet:
  case tkMethod:
  case tkWChar:
  case tkVariant:
  case tkArray:
  case tkRecord:
  case tkInterface:
    break;
  }
}

void TWebServExp::EmitClass(TXmlElement &schema, PTypeInfo type, const TSchemaType &row,
                            const std::string &ns, PTypeInfo baseType) {
  PTypeInfo base = baseType ? baseType : SchemaBaseOf(type);
  std::vector<const TPropInfo *> props;
  ListPublishedProperties(type->Class, props);
  std::vector<const TPropInfo *> own;
  for (const TPropInfo *prop : props)
    if (prop)
      own.push_back(prop);

  if ((TypeRegistry().SerializationOptions(type) & SimpleContentOption) != 0 &&
      type->Class->Properties.size() == 1) {
    const std::string textType = TypeRef(type->Class->Properties.front().Type(), &schema);
    if (IntfRegistry().IsHeaderClass(type->Class)) {
      // .NET maps a header only to a class: a simple type there stops its wsdl tool.
      TXmlElement &complex = schema.AddElement(XmlSchemaNamespace, "complexType");
      complex.SetAttribute("name", row.XmlName);
      complex.AddElement(XmlSchemaNamespace, "simpleContent")
          .AddElement(XmlSchemaNamespace, "extension")
          .SetAttribute("base", textType);
      return;
    }
    TXmlElement &simple = schema.AddElement(XmlSchemaNamespace, "simpleType");
    simple.SetAttribute("name", row.XmlName);
    simple.AddElement(XmlSchemaNamespace, "restriction").SetAttribute("base", textType);
    return;
  }

  TXmlElement *container = nullptr;
  if (base) {
    EmitSchemaTypeDef(schema, base, ns, SchemaBaseOf(base));
    TXmlElement &complex = schema.AddElement(XmlSchemaNamespace, "complexType");
    complex.SetAttribute("name", row.XmlName);
    TXmlElement &extension = complex.AddElement(XmlSchemaNamespace, "complexContent")
                                 .AddElement(XmlSchemaNamespace, "extension");
    const TSchemaType *baseRow = FindRow(base);
    std::string baseName;
    if (baseRow)
      baseName =
          baseRow->Prefix.empty() ? baseRow->XmlName : baseRow->Prefix + ":" + baseRow->XmlName;
    else
      baseName = TypeRef(base, &schema);
    extension.SetAttribute("base", baseName);
    container = &extension;
  } else {
    TXmlElement &complex = schema.AddElement(XmlSchemaNamespace, "complexType");
    complex.SetAttribute("name", row.XmlName);
    container = &complex;
  }
  TXmlElement &sequence = container->AddElement(XmlSchemaNamespace, "sequence");
  for (const TPropInfo *prop : own) {
    const bool asAttribute = prop->StoredKind == skConstant && !prop->StoredConstant;
    TXmlElement &decl = asAttribute ? container->AddElement(XmlSchemaNamespace, "attribute")
                                    : sequence.AddElement(XmlSchemaNamespace, "element");
    decl.SetAttribute("name", ExternalPropertyName(type, prop->Name));
    decl.SetAttribute("type", TypeRef(prop->Type(), &schema));
    if (NeedsSchemaTypeDef(prop->Type()))
      EmitSchemaTypeDef(schema, prop->Type(), ns, nullptr);
  }
  for (PTypeInfo sub : RegisteredSubclasses(type))
    EmitSchemaTypeDef(schema, sub, ns, type);
}

void TWebServExp::EmitArray(TXmlElement &schema, PTypeInfo type, const TSchemaType &row) {
  int dims = 1;
  PTypeInfo element = InnermostElement(type, &dims);
  const std::string arrayType =
      TypeRef(element, &schema) + "[" + std::string(static_cast<std::size_t>(dims - 1), ',') + "]";
  if (!SoapEncodedArrays) {
    // Literal layout: a global element holding the items as an unbounded sequence.
    TXmlElement &global = schema.AddElement(XmlSchemaNamespace, "element");
    global.SetAttribute("name", row.XmlName);
    TXmlElement &sequence = global.AddElement(XmlSchemaNamespace, "complexType")
                                .AddElement(XmlSchemaNamespace, "sequence");
    TXmlElement &item = sequence.AddElement(XmlSchemaNamespace, "element");
    item.SetAttribute("name", "Dimension" + std::to_string(dims));
    item.SetAttribute("type", TypeRef(element, &schema));
    item.SetAttribute("maxOccurs", "unbounded");
    return;
  }
  const std::string soapenc = PrefixFor(std::string(SoapEncodingNamespace), &schema);
  TXmlElement &complex = schema.AddElement(XmlSchemaNamespace, "complexType");
  complex.SetAttribute("name", row.XmlName);
  TXmlElement &restriction = complex.AddElement(XmlSchemaNamespace, "complexContent")
                                 .AddElement(XmlSchemaNamespace, "restriction");
  restriction.SetAttribute("base", soapenc + ":Array");
  TXmlElement &sequence = restriction.AddElement(XmlSchemaNamespace, "sequence");
  // The items of a one-dimensional array as an optional, repeated element: with only the
  // arrayType attribute, zeep builds the content from the SOAP encoding's Array and then wants
  // at least one item. A rank-n array keeps the bare form, which stub generators read as rank n.
  if (dims == 1) {
    TXmlElement &item = sequence.AddElement(XmlSchemaNamespace, "element");
    item.SetAttribute("name", "item");
    item.SetAttribute("type", TypeRef(element, &schema));
    item.SetAttribute("minOccurs", "0");
    item.SetAttribute("maxOccurs", "unbounded");
  }
  TXmlElement &attribute = restriction.AddElement(XmlSchemaNamespace, "attribute");
  attribute.SetAttribute("ref", soapenc + ":arrayType");
  attribute.SetAttribute("n1:arrayType", arrayType);
  attribute.SetAttribute("xmlns:n1", WsdlNamespace);
}

// ---- Sections -------------------------------------------------------------------------------

void TWebServExp::WriteTypes(TXmlElement &root) {
  if (OnBeforePublishingTypes)
    OnBeforePublishingTypes(*this);
  if (FSchemaTypes.empty())
    return;
  for (std::size_t i = 0; i < FSchemaTypes.size(); ++i)
    FSchemaTypes[i].Prefix = PrefixFor(FSchemaTypes[i].Namespace);
  std::vector<std::string> namespaces;
  for (const TSchemaType &row : FSchemaTypes)
    if (std::find(namespaces.begin(), namespaces.end(), row.Namespace) == namespaces.end())
      namespaces.push_back(row.Namespace);

  TXmlElement &types = root.AddElement(WsdlNamespace, "types");
  for (const std::string &ns : namespaces) {
    TXmlElement &schema = types.AddElement(XmlSchemaNamespace, "schema");
    schema.SetAttribute("targetNamespace", ns);
    for (std::size_t i = 0; i < FSchemaTypes.size(); ++i) {
      PTypeInfo type = FSchemaTypes[i].NativeType;
      if (OnPublishingType)
        OnPublishingType(*this, schema, type, ns);
      EmitSchemaTypeDef(schema, type, ns, nullptr);
    }
    ImportReferencedNamespaces(schema, ns, EncodingSchemaLocation);
  }
}

void TWebServExp::WriteImports(TXmlElement &root) {
  // Reads both lists by the same index, so they must have equal length; BuildServiceDescription
  // checks that before calling.
  for (std::size_t i = 0; i < ImportNamespaces.size(); ++i) {
    TXmlElement &import = root.AddElement(WsdlNamespace, "import");
    import.SetAttribute("namespace", ImportNamespaces[i]);
    import.SetAttribute("location", ImportAddresses[i]);
  }
}

void TWebServExp::WriteMessages(PTypeInfo intf, TXmlElement &root) {
  TIntfMetaData md;
  DescribeInterface(intf, md, false);
  // Fetched for all directions at once; HeaderApplies sorts them by method and direction below.
  const std::vector<IntfHeaderItem> headers = IntfRegistry().HeaderItemsFor(intf, hmtAll);
  const std::vector<IntfExceptionItem> faults = IntfRegistry().ExceptionItemsFor(intf);
  for (std::size_t i = 0; i < md.MethodEntries.size(); ++i) {
    const TIntfMethEntry &method = md.MethodEntries[i];
    const TMethodNames names = NamesOf(intf, method, static_cast<int>(i));
    auto addPart = [&](TXmlElement &message, const std::string &name, PTypeInfo type) {
      TXmlElement &part = message.AddElement(WsdlNamespace, "part");
      part.SetAttribute("name", name);
      part.SetAttribute("type", TypeRef(type));
    };
    TXmlElement &request = root.AddElement(WsdlNamespace, "message");
    request.SetAttribute("name", names.Request);
    // For a method with a plain parameter a, a "var" b, an "out" c and a result, the request
    // carries a and b, and the response carries b, c and "return".
    for (const TIntfParamEntry &arg : method.Args)
      if (!IsOut(arg))
        addPart(request, ParamName(intf, names, arg), arg.ArgType);
    TXmlElement &response = root.AddElement(WsdlNamespace, "message");
    response.SetAttribute("name", names.Response);
    for (const TIntfParamEntry &arg : method.Args)
      if (IsVarOrOut(arg))
        addPart(response, ParamName(intf, names, arg), arg.ArgType);
    if (method.ResultType)
      addPart(response, "return", method.ResultType);

    for (auto [direction, messageName] : {std::pair{hmtRequest, names.HeaderRequest},
                                          std::pair{hmtResponse, names.HeaderResponse}}) {
      TXmlElement *message = nullptr;
      for (const IntfHeaderItem &item : headers) {
        if (!HeaderApplies(item, method.EntryName, direction))
          continue;
        // The header message is created with its first part, so a method without headers in this
        // direction gets no such message. WriteBinding applies the same HeaderApplies test and
        // thus refers only to messages that are written here.
        if (!message) {
          message = &root.AddElement(WsdlNamespace, "message");
          message->SetAttribute("name", messageName);
        }
        addPart(*message, HeaderElementName(item), ClassTypeInfo(item.HeaderClass));
      }
    }
    // The number k counts through all faults of the interface, not only those that apply, so a
    // method at index 0 may have "Add0fault1" without "Add0fault0". WritePortType builds the same
    // name and must count the same way.
    for (std::size_t k = 0; k < faults.size(); ++k) {
      if (!FaultApplies(faults[k], method.EntryName))
        continue;
      TXmlElement &message = root.AddElement(WsdlNamespace, "message");
      message.SetAttribute("name",
                           names.External + std::to_string(i) + "fault" + std::to_string(k));
      addPart(message, std::string(faults[k].FaultClass->Name()),
              ClassTypeInfo(faults[k].FaultClass));
    }
  }
}

void TWebServExp::WritePortType(PTypeInfo intf, TXmlElement &root) {
  TIntfMetaData md;
  DescribeInterface(intf, md, false);
  const std::vector<IntfExceptionItem> faults = IntfRegistry().ExceptionItemsFor(intf);
  TXmlElement &portType = root.AddElement(WsdlNamespace, "portType");
  portType.SetAttribute("name", FPortTypeName);
  for (std::size_t i = 0; i < md.MethodEntries.size(); ++i) {
    const TIntfMethEntry &method = md.MethodEntries[i];
    const TMethodNames names = NamesOf(intf, method, static_cast<int>(i));
    TXmlElement &operation = portType.AddElement(WsdlNamespace, "operation");
    operation.SetAttribute("name", names.External);
    // Without it, .NET and Axis take the first output part for the result, not `return`.
    // An empty list is no NMTOKENS value, so an operation without parameters has none.
    std::string order;
    for (const TIntfParamEntry &arg : method.Args) {
      if (!order.empty())
        order += ' ';
      order += ParamName(intf, names, arg);
    }
    if (!order.empty())
      operation.SetAttribute("parameterOrder", order);
    operation.AddElement(WsdlNamespace, "input").SetAttribute("message", TnsRef(names.Request));
    operation.AddElement(WsdlNamespace, "output").SetAttribute("message", TnsRef(names.Response));
    for (std::size_t k = 0; k < faults.size(); ++k) {
      if (!FaultApplies(faults[k], method.EntryName))
        continue;
      TXmlElement &fault = operation.AddElement(WsdlNamespace, "fault");
      fault.SetAttribute("name", std::string(faults[k].FaultClass->Name()));
      fault.SetAttribute("message",
                         TnsRef(names.External + std::to_string(i) + "fault" + std::to_string(k)));
    }
  }
}

void TWebServExp::WriteBinding(PTypeInfo intf, TXmlElement &root) {
  TIntfMetaData md;
  DescribeInterface(intf, md, false);
  const std::vector<IntfHeaderItem> headers = IntfRegistry().HeaderItemsFor(intf, hmtAll);
  const std::vector<IntfExceptionItem> faults = IntfRegistry().ExceptionItemsFor(intf);
  const std::string intfNamespace = Utf16ToUtf8(IntfNamespaceOf(intf));

  TXmlElement &binding = root.AddElement(WsdlNamespace, "binding");
  binding.SetAttribute("name", FPortTypeName + "binding");
  binding.SetAttribute("type", TnsRef(FPortTypeName));
  if (BindingType == btSoap) {
    TXmlElement &soapBinding = binding.AddElement(WsdlSoapNamespace, "binding");
    soapBinding.SetAttribute("style", "rpc");
    soapBinding.SetAttribute("transport", SoapHttpTransportNamespace);
  }
  auto addBody = [&](TXmlElement &parent, std::string_view name) -> TXmlElement & {
    TXmlElement &body = parent.AddElement(WsdlSoapNamespace, name);
    body.SetAttribute("use", "encoded");
    body.SetAttribute("encodingStyle", SoapEncodingNamespace);
    body.SetAttribute("namespace", intfNamespace);
    return body;
  };

  for (std::size_t i = 0; i < md.MethodEntries.size(); ++i) {
    const TIntfMethEntry &method = md.MethodEntries[i];
    const TMethodNames names = NamesOf(intf, method, static_cast<int>(i));
    TXmlElement &operation = binding.AddElement(WsdlNamespace, "operation");
    operation.SetAttribute("name", names.External);
    if (BindingType == btSoap) {
      TXmlElement &soapOperation = operation.AddElement(WsdlSoapNamespace, "operation");
      soapOperation.SetAttribute(
          "soapAction",
          IntfRegistry().ActionFor(intf, Utf8ToUtf16(names.External), static_cast<int>(i)));
      soapOperation.SetAttribute("style", "rpc");
    }

    struct TDirection {
      eHeaderMethodType Kind;
      const char *Element;
      const std::string &HeaderMessage;
    };
    for (const TDirection &dir : {TDirection{hmtRequest, "input", names.HeaderRequest},
                                  TDirection{hmtResponse, "output", names.HeaderResponse}}) {
      // Parameters (by native name) that travel as attachments in this direction.
      std::vector<std::string> attachments;
      for (const TIntfParamEntry &arg : method.Args) {
        bool inThisDirection = dir.Kind == hmtRequest ? !IsOut(arg) : IsVarOrOut(arg);
        if (inThisDirection && IsAttachmentClass(arg.ArgType) && AttachmentsAsMime)
          attachments.push_back(arg.ArgName);
      }
      if (dir.Kind == hmtResponse && IsAttachmentClass(method.ResultType) && AttachmentsAsMime)
        attachments.push_back("return");

      // WSDL 1.1 takes no `message` here, and a `name` only to tell overloaded operations
      // apart; one that differs from the port type's default name breaks the match in wsdl4j.
      TXmlElement &element = operation.AddElement(WsdlNamespace, dir.Element);
      TXmlElement *multipart = nullptr;
      if (attachments.empty()) {
        addBody(element, "body");
      } else {
        multipart = &element.AddElementWithPrefix(WsdlMimeNamespace, "multipartRelated");
        addBody(multipart->AddElement(WsdlMimeNamespace, "part"), "body");
      }
      for (const IntfHeaderItem &item : headers) {
        if (!HeaderApplies(item, method.EntryName, dir.Kind))
          continue;
        TXmlElement &header = element.AddElement(WsdlSoapNamespace, "header");
        if (HeaderRequired(item, method.EntryName)) {
          header.SetAttribute("xmlns:n1", WsdlNamespace);
          header.SetAttribute("n1:required", "true");
        }
        header.SetAttribute("use", "encoded");
        header.SetAttribute("message", TnsRef(dir.HeaderMessage));
        header.SetAttribute("part", HeaderElementName(item));
        header.SetAttribute("encodingStyle", SoapEncodingNamespace);
        header.SetAttribute("namespace", HeaderElementNamespace(intf, item));
      }
      for (const std::string &part : attachments) {
        TXmlElement &content = multipart->AddElement(WsdlMimeNamespace, "part")
                                   .AddElement(WsdlMimeNamespace, "content");
        content.SetAttribute("part", part);
        content.SetAttribute("type", "application/binary");
      }
    }

    // One binding fault per port type fault, named as it: both names are required.
    for (const IntfExceptionItem &item : faults)
      if (FaultApplies(item, method.EntryName)) {
        const std::string name(item.FaultClass->Name());
        TXmlElement &fault = operation.AddElement(WsdlNamespace, "fault");
        fault.SetAttribute("name", name);
        TXmlElement &soapFault = fault.AddElement(WsdlSoapNamespace, "fault");
        soapFault.SetAttribute("name", name);
        soapFault.SetAttribute("use", "encoded");
        soapFault.SetAttribute("encodingStyle", SoapEncodingNamespace);
        soapFault.SetAttribute("namespace", intfNamespace);
      }
  }
}

void TWebServExp::WriteService(TXmlElement &root, const std::vector<std::string> &portNames,
                               const std::vector<std::string> &locations) {
  TXmlElement &service = root.AddElement(WsdlNamespace, "service");
  service.SetAttribute("name", FPortTypeName + "service");
  // The locations decide how many ports are written. A location without a matching port name gets
  // an empty name, and surplus names are ignored.
  for (std::size_t i = 0; i < locations.size(); ++i) {
    TXmlElement &port = service.AddElement(WsdlNamespace, "port");
    port.SetAttribute("name", i < portNames.size() ? portNames[i] : std::string());
    port.SetAttribute("binding", TnsRef(FPortTypeName + "binding"));
    port.AddElement(WsdlSoapNamespace, "address").SetAttribute("location", locations[i]);
  }
}

void TWebServExp::EmitTypeSystem(TXmlElement &schema, const std::string &ns,
                                 const std::vector<std::pair<PTypeInfo, std::string>> &types) {
  FRootElement = &schema;
  schema.DeclarePrefix(WsdlSoapEncodingPrefix, SoapEncodingNamespace);
  schema.SetAttribute("targetNamespace", ns);
  for (const auto &[type, name] : types)
    if (NeedsSchemaTypeDef(type) && !RegisterSchemaType(type, ns))
      FSchemaTypes.back().XmlName = name;
  for (std::size_t i = 0; i < FSchemaTypes.size(); ++i)
    FSchemaTypes[i].Prefix = PrefixFor(FSchemaTypes[i].Namespace);
  // Types of other namespaces get no row here, so they are named with their own prefix.
  FQualifyUnlisted = true;
  for (std::size_t i = 0; i < FSchemaTypes.size(); ++i)
    EmitSchemaTypeDef(schema, FSchemaTypes[i].NativeType, ns, nullptr);
  ImportReferencedNamespaces(schema, ns, EncodingSchemaLocation);
}

// ---- The run --------------------------------------------------------------------------------

void TWebServExp::BuildServiceDescription(PTypeInfo interfaceType, TWSDLDocument &document,
                                          const std::vector<std::string> &portNames,
                                          const std::vector<std::string> &locations) {
  TIntfMetaData md;
  DescribeInterface(interfaceType, md, false);
  // An interface without a name in its metadata ends the run before the document is touched.
  if (md.IntfName.empty())
    return;
  if (!document.Root())
    document.Activate();
  TXmlElement &root = *document.Root();
  // Set before any section runs, because PrefixFor and everything that builds qualified names
  // start from it.
  FRootElement = &root;
  FPortTypeName = Utf16ToUtf8(IntfRegistry().ExternalInterfaceName(interfaceType, md.IntfName));

  root.SetAttribute("name", md.IntfName + "service");
  // The "tns" prefix is declared up front, so TnsRef finds a prefix for the target namespace
  // instead of generating one.
  if (!TargetNamespace.empty()) {
    root.SetAttribute("targetNamespace", TargetNamespace);
    root.DeclarePrefix("tns", TargetNamespace);
  }
  root.DeclarePrefix(WsdlSoapPrefix, WsdlSoapNamespace);
  root.DeclarePrefix(WsdlSoapEncodingPrefix, SoapEncodingNamespace);
  root.DeclarePrefix(WsdlMimePrefix, WsdlMimeNamespace);
  // An encoding already set on the document is kept; otherwise the one registered for the
  // interface is used, and "utf-8" if there is none.
  if (document.Encoding().empty()) {
    std::string encoding =
        Utf16ToUtf8(IntfRegistry().InterfaceWsdlEncoding(interfaceType, md.IntfName));
    document.SetEncoding(encoding.empty() ? "utf-8" : encoding);
  }
  // Comes before the sections, since they are what makes PrefixFor generate prefixes.
  document.SetPrefixBase("ns");

  const std::uint16_t s = SectionSelection;
  if (Selected(s, wsTypes, wsGroupMain)) {
    // Collecting must be complete before WriteTypes assigns prefixes, and both come before the
    // messages, whose parts name types through the prefixes in the rows.
    CollectSchemaTypes(interfaceType);
    WriteTypes(root);
  }
  // If the two import lists differ in length, the whole section is left out rather than written in
  // part.
  if (Selected(s, wsImport, wsGroupService) && ImportNamespaces.size() == ImportAddresses.size())
    WriteImports(root);
  if (Selected(s, wsMessages, wsGroupMain))
    WriteMessages(interfaceType, root);
  if (Selected(s, wsPortType, wsGroupMain))
    WritePortType(interfaceType, root);
  if (Selected(s, wsBinding, wsGroupMain))
    WriteBinding(interfaceType, root);
  if (Selected(s, wsService, wsGroupService))
    WriteService(root, portNames, locations);
  // Called last, so the handler sees the document with all selected sections in place.
  if (OnAfterPublishingWSDL)
    OnAfterPublishingWSDL(document);
}

} // namespace skiff
