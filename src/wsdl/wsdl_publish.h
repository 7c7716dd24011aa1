#pragma once
// The WSDL publisher: the web module's WSDLPublish component that serves the interface listing,
// the WSDL documents and the administration pages, and TWSDLPublish, the same service offered
// as the invokable interface IWSDLPublish.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/set.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/web/web_module.h>
#include <skiff/wsdl/web_serv_exp.h>
#include <skiff/wsdl/wsdl_publish_intf.h>

namespace skiff {

// poLocalEncodingSchema: the publisher serves its own copy of the parts of the SOAP encoding
// schema that WSDL documents use, at /wsdl/soap-encoding.xsd, and the documents import it from
// there (for clients that fetch the schema and cannot reach its public address).
enum TSOAPPublishOption : std::uint8_t {
  poDefault,
  poPublishLocationAsSecure,
  poLocalEncodingSchema
};
using TSOAPPublishOptions = TSet<TSOAPPublishOption, 8>;

// May supply a WSDL document instead of the generated one by setting Handled.
using TBeforePublishingWSDLEvent =
    std::function<void(const std::u16string &IntfName, std::u16string &WSDL, bool &Handled)>;

// Implements IWSDLPublish. The publisher makes one per request with the ports of the asked
// interface; the SOAP invoker makes one per call with every field empty.
class TWSDLPublish : public TInvokableClass, public IWSDLPublish {
  SKIFF_CLASS(TWSDLPublish, TInvokableClass, "uPublish", Implements<IWSDLPublish>())
  SKIFF_IINTERFACE_IMPL
public:
  std::vector<std::string> Locations;
  std::vector<std::string> PortNames; // same length as Locations
  std::u16string TargetNamespace;     // the placeholder is used when empty
  // Attachment parameters and results described as base64Binary parts of the body, as MTOM
  // clients send and read them, instead of SOAP-with-Attachments MIME parts.
  bool MtomAttachments = false;
  // The schemaLocation of the SOAP encoding import; empty: none.
  std::string EncodingSchemaLocation;
  TBeforePublishingWSDLEvent OnBeforePublishingWSDL;
  TBeforePublishingTypesEvent OnBeforePublishingTypes;
  TPublishingTypeEvent OnPublishingType;
  TAfterPublishingWSDLEvent OnAfterPublishingWSDL;

  TWideStringDynArray GetPortTypeList() override;
  std::u16string GetWSDLForPortType(const std::u16string &PortType) override;
  TWideStringDynArray GetTypeSystemsList() override;
  std::u16string GetXSDForTypeSystem(const std::u16string &TypeSystem) override;

  // The document/literal WSDL of the interface (its ports' addresses as given: the caller
  // makes them the literal endpoints); empty for an unknown interface. Not an operation.
  std::u16string GetLiteralWSDLForPortType(const std::u16string &PortType);
};

// A port of a WSDL service as a remotable value; registered, used by no interface here.
class TWSDLSOAPPort : public TRemotable {
  SKIFF_CLASS(TWSDLSOAPPort, TRemotable, "uPublish", Property<&TWSDLSOAPPort::PortName>("PortName"),
              Property<&TWSDLSOAPPort::Addresses>("Addresses"))
public:
  std::u16string PortName;
  TWideStringDynArray Addresses;
};

// Registers TWSDLPublish as an invokable class of `registry` and TWSDLSOAPPort as a remotable
// type; the interface IWSDLPublish itself is registered with the program's interfaces.
void RegisterWSDLPublishClasses(TInvokableClassRegistry &registry);

// Who may change the settings file through the port page. With User set, a change needs HTTP
// Basic credentials of that user whose password crypt(3) maps to PasswordHash (the salted
// SHA-512 form "$6$salt$hash"); a hash of any other form refuses every change. With neither
// set, only clients on a loopback address may change the file. Reading stays open to all.
struct TAdminCredentials {
  std::string User;
  std::string PasswordHash;
  bool Configured() const { return !User.empty() || !PasswordHash.empty(); }
  // False when configured but unusable (no user, or a hash not of the SHA-512 form).
  bool Usable() const;
};

// Bounds of what the port page stores: the bytes of an interface name, a port name or an
// address, and the ports of one interface.
constexpr std::size_t MaxAdminTextLength = 2048;
constexpr std::size_t MaxPortsPerInterface = 64;

// The running program's settings file of published addresses: its executable's full path
// without extension, followed by "_WSDLADMIN.INI".
std::string DefaultAdminFileName();

// The WSDLPublish component. Its settings are made when the module is built and only read
// afterwards, so requests on many threads share it without a lock; the settings file has its
// own process-wide lock.
class TWSDLHTMLPublish : public TComponent, public IAutoDispatch {
public:
  explicit TWSDLHTMLPublish(std::string name);

  TWebDispatch &WebDispatch() { return FWebDispatch; }
  void SetWebDispatch(const TWebDispatch &value) { FWebDispatch.Assign(value); }
  bool AdminEnabled() const { return FAdminEnabled; }
  void SetAdminEnabled(bool value) { FAdminEnabled = value; }
  // The placeholder namespace while none is set.
  std::u16string TargetNamespace() const;
  void SetTargetNamespace(std::u16string value) { FTargetNamespace = std::move(value); }
  TSOAPPublishOptions PublishOptions() const { return FPublishOptions; }
  void SetPublishOptions(TSOAPPublishOptions value) { FPublishOptions = value; }
  TBeforePublishingWSDLEvent OnBeforePublishingWSDL;
  TBeforePublishingTypesEvent OnBeforePublishingTypes;
  TPublishingTypeEvent OnPublishingType;
  TAfterPublishingWSDLEvent OnAfterPublishingWSDL;

  // The settings file (default: beside the executable, "<name>_WSDLADMIN.INI") and the
  // executable's base name shown in the listing's title.
  const std::string &AdminFileName() const { return FAdminFileName; }
  void SetAdminFileName(std::string value) { FAdminFileName = std::move(value); }
  const std::string &ExeBaseName() const { return FExeBaseName; }
  void SetExeBaseName(std::string value) { FExeBaseName = std::move(value); }
  const TAdminCredentials &AdminCredentials() const { return FAdminCredentials; }
  void SetAdminCredentials(TAdminCredentials value) { FAdminCredentials = std::move(value); }
  // Whether the document/literal WSDLs are served (/wsdl/literal/<Interface>) and linked from
  // the listing. Their ports are the interface's ports with "/literal/" inserted (see
  // LiteralPortAddress), so the administration pages edit both bindings' addresses at once.
  bool LiteralBinding() const { return FLiteralBinding; }
  void SetLiteralBinding(bool value) { FLiteralBinding = value; }
  // The rpc/encoded documents describe attachments as MTOM clients send them (see
  // TWSDLPublish::MtomAttachments); off, as SOAP-with-Attachments parts.
  bool MtomAttachments() const { return FMtomAttachments; }
  void SetMtomAttachments(bool value) { FMtomAttachments = value; }

  bool IsEnabled() override { return true; }
  TMethodType GetMethodType() override { return FWebDispatch.MethodType(); }
  // Fills the response (an error page when anything fails) and always returns true.
  bool ServeRequest(TWebDispatcher &sender, TWebRequest &request, TWebResponse &response) override;
  const TMask &GetPathMask() override { return FWebDispatch.Mask(); }

  // Answers the WSDL document of the registered interface `intfName` as "GET /wsdl/<intfName>"
  // does (the same ports, the same errors); for "GET <soap path>?wsdl".
  // `literal` answers the document/literal WSDL instead ("GET /soap/literal/<intfName>?wsdl").
  void ServeInterfaceWSDL(const TWebRequest &request, TWebResponse &response,
                          const std::string &intfName, bool literal = false) const;

private:
  enum TWriteAccess : std::uint8_t { waAllowed, waNeedsCredentials, waForbidden };
  struct TPage;
  void Serve(const TWebRequest &request, TWebResponse &response) const;
  bool MayCreateWhileReading(const TWebRequest &request) const;
  TWriteAccess WriteAccess(const TWebRequest &request) const;
  void EnsureSettingsFile(const TPage &page, bool write) const;
  TRef<TWSDLPublish> NewPublish() const;
  void ListingPage(const TPage &page, std::vector<std::string> &lines) const;
  void WSDLPage(const TPage &page, const std::string &intfName, std::vector<std::string> &lines,
                std::string &contentType, bool literal = false) const;
  void ApplyCommand(const TWebRequest &request, const std::string &intfName) const;
  void PortPage(const TPage &page, std::vector<std::string> &lines) const;
  void Refuse(TWriteAccess access, TWebResponse &response) const;

  TWebDispatch FWebDispatch;
  bool FAdminEnabled = false;
  std::u16string FTargetNamespace;
  TSOAPPublishOptions FPublishOptions;
  std::string FAdminFileName;
  std::string FExeBaseName;
  TAdminCredentials FAdminCredentials;
  bool FLiteralBinding = false;
  bool FMtomAttachments = false;
};

// The base address of published documents for a request.
std::string PublishBaseAddress(const TWebRequest &request, TSOAPPublishOptions options);
// The publisher's copy of the SOAP encoding schema's parts that WSDL documents use (served at
// /wsdl/soap-encoding.xsd with poLocalEncodingSchema).
std::string_view LocalEncodingSchema();

// Inserts WSDLPublish (WebDispatch.MethodType mtAny, WebDispatch.PathInfo "wsdl*", AdminEnabled
// true, TargetNamespace targetNamespace or, when empty, the placeholder) into the module.
TWSDLHTMLPublish &CreateWSDLPublishComponent(TWebModule &module,
                                             std::u16string_view targetNamespace = {});

} // namespace skiff
