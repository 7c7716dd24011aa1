#pragma once
// The WSDL generator: turns the registration of one invokable interface into a WSDL 1.1 service
// description (rpc style, SOAP encoded) in a document object. One generator serves one run.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <skiff/registry/type_info.h>
#include <skiff/soap/binding_type.h>
#include <skiff/wsdl/wsdl_document.h>

namespace skiff {

// One native type that needs a definition in the types section.
struct TSchemaType {
  std::string XmlName;
  std::string Namespace;
  PTypeInfo NativeType = nullptr;
  std::string Prefix; // of Namespace, declared on the root
  bool Emitted = false;
};

// What hook handlers may do with the generator during a run.
class IWebServExp {
public:
  // Adds a row for the type unless the namespace is empty or an XML Schema namespace, the type is
  // a set, or it has a row already. Returns false when a row was added.
  virtual bool RegisterSchemaType(PTypeInfo nativeType, const std::string &ns) = 0;
  // Writes the definition of one type into one schema element (nothing when the type's row
  // belongs to another namespace or has been written).
  virtual void EmitSchemaTypeDef(TXmlElement &schemaDef, PTypeInfo nativeType,
                                 const std::string &ns, PTypeInfo baseType) = 0;

protected:
  ~IWebServExp() = default;
};

using TBeforePublishingTypesEvent = std::function<void(IWebServExp &WebServ)>;
using TPublishingTypeEvent = std::function<void(IWebServExp &WebServ, TXmlElement &SchemaDef,
                                                PTypeInfo ATypeInfo, const std::string &Namespace)>;
using TAfterPublishingWSDLEvent = std::function<void(TWSDLDocument &WSDLDoc)>;

// Bits of SectionSelection; a section is written when its own bit or its group bit is set.
enum TWSDLSectionBit : std::uint16_t {
  wsGroupMain = 1 << 0,    // types, messages, port type, binding
  wsGroupService = 1 << 1, // import, service
  wsMessages = 1 << 2,
  wsPortType = 1 << 3,
  wsBinding = 1 << 4,
  wsService = 1 << 5,
  wsTypes = 1 << 6,
  wsImport = 1 << 7,
};

class TWebServExp : public IWebServExp {
public:
  TWebServExp(); // makes sure the type registry has the built-in class rows
  TWebServExp(const TWebServExp &) = delete;
  TWebServExp &operator=(const TWebServExp &) = delete;

  std::string TargetNamespace;
  TWebServiceBindingType BindingType = btUnknown;
  std::uint16_t SectionSelection = wsGroupMain;
  bool SoapEncodedArrays = true;
  // Where the SOAP encoding schema can be read (the import's schemaLocation); empty: no
  // location, so readers use the schema they know or fetch it from its namespace address.
  std::string EncodingSchemaLocation;
  // Attachment parameters and results as SOAP-with-Attachments MIME parts of the binding; false
  // leaves them base64Binary parts of the body, as MTOM clients send and read them.
  bool AttachmentsAsMime = true;
  std::vector<std::string> ImportNamespaces;
  std::vector<std::string> ImportAddresses;
  TBeforePublishingTypesEvent OnBeforePublishingTypes;
  TPublishingTypeEvent OnPublishingType;
  TAfterPublishingWSDLEvent OnAfterPublishingWSDL;

  const std::vector<TSchemaType> &SchemaTypes() const { return FSchemaTypes; }

  // Fills the activated, empty `document` with the description of `interfaceType`; port i is
  // portNames[i] at locations[i] (the lists have equal length). Errors of the metadata builder
  // pass to the caller.
  void BuildServiceDescription(PTypeInfo interfaceType, TWSDLDocument &document,
                               const std::vector<std::string> &portNames,
                               const std::vector<std::string> &locations);

  bool RegisterSchemaType(PTypeInfo nativeType, const std::string &ns) override;
  void EmitSchemaTypeDef(TXmlElement &schemaDef, PTypeInfo nativeType, const std::string &ns,
                         PTypeInfo baseType) override;

  // Writes the definitions of `types` (each registered under `ns` with the given XML name) into
  // `schema`, the root of a schema-only document, which gets `ns` as its target namespace. A
  // type registered under several names is defined by its name in `ns`, so names that belong
  // to other namespaces (an XML Schema built-in, say) are never defined here.
  void EmitTypeSystem(TXmlElement &schema, const std::string &ns,
                      const std::vector<std::pair<PTypeInfo, std::string>> &types);

private:
  TSchemaType *FindRow(PTypeInfo type);
  void CollectType(PTypeInfo type);
  void CollectSchemaTypes(PTypeInfo intf);
  void WriteTypes(TXmlElement &root);
  void WriteImports(TXmlElement &root);
  void WriteMessages(PTypeInfo intf, TXmlElement &root);
  void WritePortType(PTypeInfo intf, TXmlElement &root);
  void WriteBinding(PTypeInfo intf, TXmlElement &root);
  void WriteService(TXmlElement &root, const std::vector<std::string> &portNames,
                    const std::vector<std::string> &locations);
  void EmitClass(TXmlElement &schema, PTypeInfo type, const TSchemaType &row, const std::string &ns,
                 PTypeInfo baseType);
  void EmitArray(TXmlElement &schema, PTypeInfo type, const TSchemaType &row);

  // The prefix bound to `ns` from `from` up to the root; one is generated on the root when none.
  std::string PrefixFor(const std::string &ns, const TXmlElement *from = nullptr);
  // The qualified name written for a native type.
  std::string TypeRef(PTypeInfo type, const TXmlElement *from = nullptr);
  // "tns:" + name, or the bare name without a target namespace.
  std::string TnsRef(const std::string &name);

  TXmlElement *FRootElement = nullptr;
  bool FQualifyUnlisted = false; // a type without a row is named with its namespace's prefix
  std::string FPortTypeName;
  std::vector<TSchemaType> FSchemaTypes;
};

// True when the type gets a definition of its own in the types section.
bool NeedsSchemaTypeDef(PTypeInfo type);

} // namespace skiff
