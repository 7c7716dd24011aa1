#pragma once
// The SOAP converter: reads a request envelope into an invocation context, writes the response
// or fault envelope. One component per invoker; its bodies are spread over converter.cpp (the
// component, options, envelope skeleton), converter_read.cpp, converter_write.cpp,
// converter_fault.cpp, converter_array.cpp (arrays and variants) and converter_object.cpp.
//
// The component holds configuration only (options in force, encoding, header processors,
// events) and is read, never changed, while requests run. Everything a single request changes
// lives in a TSOAPConvState that the caller makes for that request, so requests on different
// threads share nothing mutable through the converter.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/platform/interface.h>
#include <skiff/platform/ref_counted.h>
#include <skiff/platform/set.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/namespaces.h>
#include <skiff/registry/type_info.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/decode_limit.h>

namespace skiff {

class ERemotableException;
class TInvContext;
class THeaderList;
class TSoapDataList;
class TSOAPAttachmentData;
struct TSecurityHeader;

enum TSOAPConvertOption : std::uint8_t {
  soSendUntyped,
  soSendMultiRefObj,
  soSendMultiRefArray,
  soTryAllSchema,
  soRootRefNodesToBody,
  soDocument,
  soReturnSuccessForFault,
  soUTF8InHeader,
  soDontSendEmptyNodes,
  soCacheMimeResponse,
  soDontClearOutBoundHeaders,
  soCustomFaultAtDetailsNode,
  soLiteralParams,
  soUTF8EncodeXML,
  soXXXXHdr
};

// The converter's 16-bit option set; bit n is the option with ordinal n.
using TSOAPConvertOptions = TSet<TSOAPConvertOption, 16>;

// The option set a converter starts with; a web module usually stores its own.
inline constexpr TSOAPConvertOptions DefaultConvertOptions = {
    soSendMultiRefObj, soTryAllSchema, soRootRefNodesToBody, soCacheMimeResponse, soUTF8EncodeXML};

class ESOAPDomConvertError : public Exception {
public:
  using Exception::Exception;
};

// A handler for SOAP header elements of one name and namespace, consulted when no header class
// is registered for them. Set `abort` to refuse the request, `handled` when it was dealt with.
// The request document is only read: the reader walks and indexes it around the call.
struct IDOMHeaderProcessor : IInterface {
  static constexpr TGUID IID = GuidLiteral("{27F8C3E0-5B1A-4C4B-9D2E-6A0C1F7B3E51}");
  virtual void ProcessHeader(TXmlNode header, bool &handled, bool &abort) = 0;
};

// The elements carrying an id among the element children of a node, indexed on the first href
// lookup there, so that a request with many references is read in linear time. Holds views
// into the request document; emptied when the reader leaves it.
class THrefIndex {
public:
  // The first element child of `parent`, in document order, whose id attribute is `id`.
  TXmlNode Find(TXmlNode parent, std::string_view id);
  void Clear() { FScopes.clear(); }

private:
  // Sorted by id; the sort is stable, so equal ids keep document order. A sorted vector rather
  // than a hash table: the ids come from outside and must not be able to force collisions.
  using TScope = std::vector<std::pair<std::string_view, TXmlNode>>;
  std::unordered_map<const void *, TScope> FScopes; // by pugixml node
};

// The working state of one request through the converter. Made by the caller for that request
// and dropped afterwards; never shared between threads.
struct TSOAPConvState {
  explicit TSOAPConvState(TSOAPConvertOptions options, TSoapDataList *attachments = nullptr)
      : Options(options), Attachments(attachments) {}

  TSOAPConvertOptions Options;
  TSoapDataList *Attachments; // borrowed; may be null when the request carries none
  // MTOM. The request is an XOP package: xop:Include elements name parts of Attachments, and
  // XopTaken lists the parts they took. Binary values longer than XopThreshold bytes are
  // written as parts (negative: none are). TempDir holds what arrives as base64 for an
  // attachment parameter.
  bool XopRequest = false;
  mutable std::vector<const TSOAPAttachmentData *> XopTaken; // bookkeeping of const readers too
  std::int64_t XopThreshold = -1;
  std::string TempDir;
  // The call came on the document/literal binding: the request is read and the response or
  // fault written by its rules (converter_literal.cpp) instead of the rpc/encoded ones.
  bool Literal = false;
  std::int32_t NextMultiRefId = 1;
  // Multi-reference elements written so far, per root node, in creation order.
  struct TMultiRefRoot {
    TXmlNode Root;
    std::vector<TXmlNode> Elements;
  };
  std::vector<TMultiRefRoot> MultiRefRoots;
  // Objects already written or read in this message and their ids.
  std::vector<std::pair<const void *, std::string>> RefMap;
  std::vector<const void *> ObjectsWriting; // guards against cycles while objects are written
  THrefIndex HrefIndex;                     // of the request being read
  // Bytes the values read from this request may take (arrays, strings, variants, objects);
  // charged before each is made, so no shape of request multiplies past it. Negative: no bound.
  std::int64_t DecodedBudget = -1;
  mutable std::int64_t DecodedBytes = 0;
  // Counts `bytes` more against DecodedBudget; raises ESOAPDomConvertError past it.
  void ChargeDecoded(std::size_t bytes) const;
  // A string value of `text`: its UTF-16 form at most twice the UTF-8 bytes.
  void ChargeText(std::string_view text) const { ChargeDecoded(2 * text.size()); }
  // Set when the call checks UsernameTokens: the reader then takes the wsse:Security header
  // into it (instead of faulting it when it must be understood).
  TSecurityHeader *Security = nullptr;
  // The bytes the request text views, when nothing reads them after the request is read: the
  // reader takes them and parses them in place instead of copying them. Null: it copies.
  std::string *RequestBytes = nullptr;
  // A large string argument read from a request parsed in place, most of its bytes: its slot
  // gets the request's bytes themselves, cut to the text, once the reader is done with the
  // document (ReadingArgSlot is the argument slot being read, TakenText the text to cut).
  void *ReadingArgSlot = nullptr;
  std::string *TakenSlot = nullptr;
  std::string_view TakenText;
  // Prefixes found for (root node, namespace) in the document being written. Declarations are
  // only ever added on root nodes or on new elements below them, so a found prefix stays right
  // for the whole document. Emptied whenever a document is started.
  struct TPrefixEntry {
    TXmlNode Root;
    std::string NamespaceURI;
    std::string Prefix;
  };
  mutable std::vector<TPrefixEntry> Prefixes;
};

// Whether a parameter or result of this type is written, on the document/literal binding, as
// its items repeated under the part's name (every dynamic array but a byte array, which is
// one base64 element).
bool IsWrapperArrayPart(PTypeInfo type);

// The DOM header processors and the default header handling.
class TSOAPDOMProcessor {
public:
  virtual ~TSOAPDOMProcessor() = default;

  // Exact comparison of all three keys; the first match or nullptr.
  IDOMHeaderProcessor *FindHeaderProcessor(std::string_view namespaceURI,
                                           std::string_view elementName,
                                           std::string_view key3) const;
  // Call while the converter is being set up, never while requests run.
  void AddHeaderProcessor(TRef<IDOMHeaderProcessor> processor, std::string_view namespaceURI,
                          std::string_view elementName, std::string_view key3 = {});
  // Called for a header that neither a header class nor a processor takes: refuses it when it
  // is marked mustUnderstand, otherwise ignores it.
  virtual void DefaultProcessHeader(TXmlNode header, bool &handled, bool &abort);

private:
  struct TProcessorEntry {
    TRef<IDOMHeaderProcessor> Processor;
    std::string NamespaceURI;
    std::string ElementName;
    std::string Key3;
  };
  std::vector<TProcessorEntry> FProcessors;
};

// The value conversion used in both directions, and the converter's configuration.
class TSOAPDomConv : public TSOAPDOMProcessor {
public:
  using TUnhandledNodeEvent = std::function<void(std::string_view name, std::string_view nodeXml)>;
  using TMemberDataNotReceivedEvent =
      std::function<void(std::string_view className, std::string_view member)>;

  // The options a request starts with (per request the caller may change its own copy).
  TSOAPConvertOptions Options() const { return FOptions; }
  void SetOptions(TSOAPConvertOptions options) { FOptions = options; }

  // Fired for elements of a message that no parameter or header consumed. The XML is serialised
  // only when a handler is set.
  const TUnhandledNodeEvent &OnUnhandledNode() const { return FOnUnhandledNode; }
  void SetOnUnhandledNode(TUnhandledNodeEvent handler) { FOnUnhandledNode = std::move(handler); }
  const TMemberDataNotReceivedEvent &OnMemberDataNotReceived() const {
    return FOnMemberDataNotReceived;
  }
  void SetOnMemberDataNotReceived(TMemberDataNotReceivedEvent handler) {
    FOnMemberDataNotReceived = std::move(handler);
  }

protected:
  // One element into one storage, by kind of the type. `root` bounds the href search.
  void ReadValue(TSOAPConvState &state, void *storage, PTypeInfo type, TXmlNode root,
                 TXmlNode element, bool translate) const;
  // One value as one element under `parent`, by kind of the type.
  void WriteValueElement(TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                         std::string_view name, const void *storage, PTypeInfo type) const;
  void WriteScalarElement(const TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                          std::string_view name, std::string_view typeNamespace,
                          std::string_view typeName, std::string_view text) const;
  TXmlNode WriteNilElement(TXmlNode parent, std::string_view name) const;
  void SetTypeAttribute(const TSOAPConvState &state, TXmlNode root, TXmlNode element,
                        std::string_view typeNamespace, std::string_view typeName) const;
  // The prefix bound to `uri` in the scope of `root`; declares a generated one on `root` when
  // there is none and `declare` is set (else answers empty).
  std::string PrefixFor(const TSOAPConvState &state, TXmlNode root, std::string_view uri,
                        bool declare) const;
  // Creates a multi-reference element under `root` with the next id and records it; returns it
  // with its id.
  TXmlNode AddMultiRefElement(TSOAPConvState &state, TXmlNode root, std::string_view typeNamespace,
                              std::string_view localName, std::string &id) const;
  // Attaches every multi-reference element that is not yet under its root and forgets the
  // per-message tables.
  void FinishMultiRefs(TSOAPConvState &state) const;

  // Dynamic arrays and variants (converter_array.cpp). `array` is the storage of `type`.
  void WriteDynArray(TSOAPConvState &state, TXmlNode root, TXmlNode parent, std::string_view name,
                     const void *array, PTypeInfo type, bool inlineItems) const;
  void ReadDynArray(TSOAPConvState &state, void *array, PTypeInfo type, TXmlNode element,
                    TXmlNode root) const;
  void WriteVariantElement(TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                           std::string_view name, const TVariant &value) const;
  void ReadVariantElement(const TSOAPConvState &state, TXmlNode element, TVariant &value) const;
  TVariant ReadVariantArray(const TSOAPConvState &state, TXmlNode element) const;
  // A variant held by an array item or an object property.
  void ReadVariantItem(const TSOAPConvState &state, TXmlNode element, bool isProperty,
                       TVariant &value) const;

  // Remotable objects (converter_object.cpp). `propertyName` is set for an object held by a
  // property of another object.
  void WriteObject(TSOAPConvState &state, TXmlNode root, TXmlNode parent, std::string_view name,
                   TObject *obj, std::string_view propertyName = {}) const;
  TObject *ReadObject(TSOAPConvState &state, TXmlNode root, TXmlNode element, TObject *existing,
                      TClass expected) const;

  // Multi-reference resolution: the element an href points to (or `element` itself); `id`
  // receives the id that the element carries or was reached by.
  static TXmlNode ResolveHref(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                              std::string *id);
  static bool IsNilElement(TXmlNode element);
  // The text of an element whose children are text and CDATA sections (joined), else the markup
  // of all its children.
  static std::string ValueText(TXmlNode element);
  // The same as a view into the document when the element holds one text node (no copy of a
  // large value), else of `scratch`, which then holds the markup.
  static std::string_view ValueTextView(TXmlNode element, std::string &scratch);
  // A scalar from its element's text, charged to the call's budget.
  static void ReadScalarText(TSOAPConvState &state, TXmlNode element, PTypeInfo type, bool nil,
                             void *storage);
  // The type the sender declared with xsi:type (or SOAP-ENC:Array); false when none.
  bool ReadTypeAttribute(const TSOAPConvState &state, TXmlNode element, std::string &typeNamespace,
                         std::string &typeName) const;

  // The document/literal binding (converter_literal.cpp). One value as the element `name` in
  // namespace `ns` under `parent`, by the literal schema of its type; namespaces are declared
  // on `root`. The items of an unnamed (rank-n) array level go into `rowItemsNs`, the namespace
  // of the named array around it (empty: `ns`).
  void WriteLiteralValue(TSOAPConvState &state, TXmlNode root, TXmlNode parent, std::string_view ns,
                         std::string_view name, const void *storage, PTypeInfo type,
                         std::string_view rowItemsNs = {}) const;
  // The element `name` qualified by `ns` (a prefix declared on `root` when none is in scope).
  TXmlNode AddLiteralElement(const TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                             std::string_view ns, std::string_view name) const;
  // The content of an object's element; `declared` is the class the schema names there.
  void WriteLiteralObject(TSOAPConvState &state, TXmlNode root, TXmlNode element, TObject &obj,
                          TClass declared) const;
  // One element into one storage; absent members keep their defaults.
  void ReadLiteralValue(TSOAPConvState &state, void *storage, PTypeInfo type,
                        TXmlNode element) const;

private:
  class TArrayWriter; // the steps of WriteDynArray (converter_array.cpp)
  void WriteLiteralVariant(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                           const TVariant &value) const;
  void ReadLiteralObject(TSOAPConvState &state, TXmlNode element, TObject &obj) const;
  // The steps of WriteObject and ReadObject (converter_object.cpp).
  TXmlNode AddObjectElement(const TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                            std::string_view name, const TObject &obj, const std::string &ns,
                            bool header, TSerializationOptions classOptions) const;
  void WriteObjectContent(TSOAPConvState &state, TXmlNode root, TXmlNode element, TObject &obj,
                          TSerializationOptions classOptions) const;
  void WriteObjectProperty(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                           const TObject &obj, const TPropInfo &prop,
                           TSerializationOptions classOptions) const;
  // The class to read an element into: the declared one when it fits the expected one; a new
  // object unless `existing` already is of that class.
  TObject *ObjectToRead(const TSOAPConvState &state, TXmlNode element, TObject *existing,
                        TClass expected) const;
  void ReadObjectContent(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                         TObject &obj) const;
  // The child nodes of an object's element, and which of them a property took.
  struct TObjectChildren {
    std::vector<TXmlNode> Nodes;
    std::vector<bool> Taken;
  };
  // Reads one property; false when the message holds nothing for it.
  bool ReadObjectProperty(TSOAPConvState &state, TXmlNode root, TXmlNode element, TObject &obj,
                          const TPropInfo &prop, TObjectChildren &children,
                          TSerializationOptions classOptions) const;

  TSOAPConvertOptions FOptions = DefaultConvertOptions;
  TUnhandledNodeEvent FOnUnhandledNode;
  TMemberDataNotReceivedEvent FOnMemberDataNotReceived;
};

// What the invoker calls on its converter.
class IOPConvert {
public:
  virtual ~IOPConvert() = default;
  virtual TSOAPConvertOptions Options() const = 0;
  virtual void SetOptions(TSOAPConvertOptions options) = 0;
  virtual const std::string &TempDir() const = 0;
  virtual void SetTempDir(std::string_view dir) = 0;
  virtual const std::u16string &Encoding() const = 0;
  virtual void SetEncoding(std::u16string_view encoding) = 0;

  // Parses the request, reads its headers into `headers`, selects the method (stored into
  // `methodIndex`) and fills the context's argument slots.
  virtual void ReadRequestText(TSOAPConvState &state, std::u16string_view request,
                               const TIntfMetaData &md, THeaderList &headers, TInvContext &ctx,
                               int &methodIndex) const = 0;
  virtual void ReadRequest(TSOAPConvState &state, std::string_view request, const TIntfMetaData &md,
                           THeaderList &headers, TInvContext &ctx, int &methodIndex) const = 0;
  // Replaces `response` with the response envelope; nothing is written when it raises.
  virtual void WriteResponse(TSOAPConvState &state, const TIntfMetaData &md, int methodIndex,
                             THeaderList *headers, std::string &response,
                             TInvContext &ctx) const = 0;
  // Replaces `response` with the fault envelope for `error`.
  virtual void WriteFault(const TSOAPConvState &state, const Exception &error,
                          std::string &response) const = 0;
};

// The SOAP converter component.
class TOPToSoapDomConvert : public TSOAPDomConv, public IOPConvert {
public:
  TOPToSoapDomConvert(); // makes sure the type registry has the built-in class rows
  TSOAPConvertOptions Options() const override { return TSOAPDomConv::Options(); }
  void SetOptions(TSOAPConvertOptions options) override { TSOAPDomConv::SetOptions(options); }
  // Where received attachments are spooled; always ends with a path separator when set.
  const std::string &TempDir() const override { return FTempDir; }
  void SetTempDir(std::string_view dir) override;
  // Named in the XML declaration of what is written; empty names no encoding.
  const std::u16string &Encoding() const override { return FEncoding; }
  void SetEncoding(std::u16string_view encoding) override { FEncoding = encoding; }
  // MTOM replies: every reply may send binary values longer than MtomThreshold bytes as XOP
  // parts when Mtom is set; otherwise only replies to a request that came as MTOM do.
  bool Mtom() const noexcept { return FMtom; }
  void SetMtom(bool mtom) noexcept { FMtom = mtom; }
  std::int64_t MtomThreshold() const noexcept { return FMtomThreshold; }
  void SetMtomThreshold(std::int64_t threshold) noexcept { FMtomThreshold = threshold; }
  // What the values of one request may take in memory, in bytes (TSOAPConvState::DecodedBudget);
  // negative: no bound.
  std::int64_t MaxDecodedBytes() const noexcept { return FMaxDecodedBytes; }
  void SetMaxDecodedBytes(std::int64_t bytes) noexcept { FMaxDecodedBytes = bytes; }
  // How an rpc response whose values are all scalars is written: as bytes directly, through
  // the tree where the direct bytes could differ (the default); always through the tree; or
  // directly only, raising where it would fall back. The bytes are the same whichever way, as
  // the tests that compare them show.
  enum TScalarWriting : std::uint8_t { swDirect, swTree, swDirectOnly };
  void SetScalarWriting(TScalarWriting writing) noexcept { FScalarWriting = writing; }

  void ReadRequestText(TSOAPConvState &state, std::u16string_view request, const TIntfMetaData &md,
                       THeaderList &headers, TInvContext &ctx, int &methodIndex) const override;
  void ReadRequest(TSOAPConvState &state, std::string_view request, const TIntfMetaData &md,
                   THeaderList &headers, TInvContext &ctx, int &methodIndex) const override;
  void WriteResponse(TSOAPConvState &state, const TIntfMetaData &md, int methodIndex,
                     THeaderList *headers, std::string &response, TInvContext &ctx) const override;
  void WriteFault(const TSOAPConvState &state, const Exception &error,
                  std::string &response) const override;

protected:
  // The envelope skeleton shared by responses and faults.
  TXmlNode BuildEnvelope(TXmlDocument &doc, TSOAPConvertOptions options) const;
  static TXmlNode AddHeader(TXmlNode envelope);
  static TXmlNode AddBody(TXmlNode envelope);
  static TXmlNode AddFault(TXmlNode body);
  void SaveDocument(const TXmlDocument &doc, TSOAPConvertOptions options, std::string &out) const;

  // The document/literal binding: the Body's wrapper element (named after the operation, its
  // children after the parameters), the <operation>Response wrapper, and a fault whose detail
  // holds the exception's element. ReadRequest, WriteResponse and WriteFault come here when
  // the state says Literal; the envelope and headers are handled as on the rpc binding.
  void ReadLiteralMethod(TSOAPConvState &state, TXmlNode method, const TIntfMetaData &md,
                         TInvContext &ctx, int &methodIndex) const;
  void WriteLiteralResponse(TSOAPConvState &state, const TIntfMetaData &md, int methodIndex,
                            THeaderList *headers, std::string &response, TInvContext &ctx) const;
  void WriteLiteralFault(const TSOAPConvState &state, const Exception &error,
                         std::string &response) const;

private:
  // The bytes of a literal response of scalars only, without the tree; false where the tree
  // could write anything else.
  bool AppendScalarLiteralResponse(const TIntfMetaData &md, int methodIndex, std::string &response,
                                   TInvContext &ctx) const;
  void ReadHeader(TSOAPConvState &state, TXmlNode envelope, TXmlNode header,
                  THeaderList &headers) const;
  void ReadMethod(TSOAPConvState &state, TXmlNode method, const TIntfMetaData &md, TInvContext &ctx,
                  int &methodIndex) const;
  void CheckEncodingStyle(TXmlNode element) const;
  void WriteExceptionProperties(const TSOAPConvState &state, TXmlNode content,
                                const ERemotableException &error) const;
  void NewDocument(TXmlDocument &doc) const;

  std::string FTempDir;
  std::u16string FEncoding;
  bool FMtom = false;
  std::int64_t FMtomThreshold = 1024;
  std::int64_t FMaxDecodedBytes = DefaultMaxDecodedBytes;
  TScalarWriting FScalarWriting = swDirect;
};

} // namespace skiff
