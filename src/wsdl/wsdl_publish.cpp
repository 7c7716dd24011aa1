#include <skiff/wsdl/wsdl_publish.h>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

#include <skiff/platform/base64.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
#include <skiff/platform/net_address.h>
#include <skiff/platform/password.h>
#include <skiff/platform/text.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/registry/namespaces.h>
#include <skiff/web/web_module.h>
#include <skiff/wsdl/literal_wsdl.h>
#include <skiff/wsdl/wsdl_admin_store.h>
#include <skiff/wsdl/wsdl_html.h>

namespace skiff {

namespace {

constexpr std::string_view LiteralWsdlPath = "/wsdl/literal/";

constexpr std::string_view MsgInterfaceNotFound =
    "<html><head></head><body><h1>Error Encountered</h1><P>Interface %s not found</P></body>"
    "</html>";
constexpr std::string_view MsgForbidden =
    "<html><head></head><body><h1>Forbidden (403)</h1><P>Access Forbidden</P></body></html>";
constexpr std::string_view MsgUnauthorized =
    "<html><head></head><body><h1>Unauthorized (401)</h1><P>Credentials Required</P></body>"
    "</html>";
constexpr std::string_view MsgTooLong = "%s is longer than %d bytes";
constexpr std::string_view MsgNotUtf8 = "%s is not UTF-8 text";
constexpr std::string_view MsgNotXmlText = "%s holds a character XML does not allow";
constexpr std::string_view MsgTooManyPorts = "Interface %s already has %d ports";
constexpr std::string_view MsgNotRegistered = "Interface %s is not registered";
// Every page declares its encoding, so browsers send form fields as UTF-8.
constexpr std::string_view TextHtml = "text/html; charset=utf-8";
constexpr std::string_view TextListing = "WebService Listing";
constexpr std::string_view TextListingAdmin = "WebService Listing Administrator";
constexpr std::string_view TextPortsFor = "WSDL Ports for PortType";
constexpr std::string_view TableStart = "<table border=1 cellspacing=1 cellpadding=2 >";
// The link text placed before each interface name in the WSDL column.
constexpr std::string_view TextWSDLLink = "";

// The parts of the SOAP encoding schema (http://schemas.xmlsoap.org/soap/encoding/) that our
// documents refer to. No name in it points into its own namespace: zeep fetches that
// namespace's public copy for any such name it meets outside an import.
constexpr std::string_view EncodingSchemaPath = "/wsdl/soap-encoding.xsd";
constexpr std::string_view EncodingSchema =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "targetNamespace=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
    "  <xs:attribute name=\"root\" type=\"xs:boolean\"/>\r\n"
    "  <xs:attribute name=\"arrayType\" type=\"xs:string\"/>\r\n"
    "  <xs:attribute name=\"offset\" type=\"xs:string\"/>\r\n"
    "  <xs:complexType name=\"Array\">\r\n"
    "    <xs:sequence>\r\n"
    "      <xs:any namespace=\"##any\" minOccurs=\"0\" maxOccurs=\"unbounded\" "
    "processContents=\"lax\"/>\r\n"
    "    </xs:sequence>\r\n"
    "    <xs:attribute name=\"id\" type=\"xs:ID\"/>\r\n"
    "    <xs:attribute name=\"href\" type=\"xs:anyURI\"/>\r\n"
    "    <xs:anyAttribute namespace=\"##any\" processContents=\"lax\"/>\r\n"
    "  </xs:complexType>\r\n"
    "</xs:schema>";

// A published interface as the pages show it.
struct TPublishedIntf {
  std::string Name;
  std::string Namespace;
  std::string Documentation;
};

// The registered interfaces that have an implementation class, in registration order, with
// IWSDLPublish moved to the end.
std::vector<TPublishedIntf> PublishedInterfaces() {
  std::vector<TPublishedIntf> result;
  std::optional<TPublishedIntf> publisher;
  TInvokableClassRegistry &registry = IntfRegistry();
  for (int i = 0, n = registry.InterfaceCount(); i < n; ++i) {
    if (!registry.HasImplementationAt(i))
      continue;
    InvRegIntfEntry entry = registry.InterfaceAt(i);
    TPublishedIntf intf{entry.IntfName, Utf16ToUtf8(entry.IntfNamespace), entry.DocText};
    // The publisher is recognised by its type and not by its name, and is held back until the loop
    // has ended.
    if (entry.IntfType == TypeInfoOf<IWSDLPublish>())
      publisher = std::move(intf);
    else
      result.push_back(std::move(intf));
  }
  if (publisher)
    result.push_back(std::move(*publisher));
  return result;
}

// The class name an error page shows for an exception.
std::string ClassNameOf(const std::exception &e) {
  // Applied to a reference to a polymorphic object, typeid gives the class that was thrown and not
  // std::exception.
  const char *mangled = typeid(e).name();
  int status = 0;
  // The demangled text is allocated with malloc, hence std::free as the deleter. If demangling
  // fails, the mangled name is shown instead.
  std::unique_ptr<char, void (*)(void *)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // The qualification is dropped, so "skiff::Exception" becomes "Exception".
  if (std::size_t colon = name.rfind("::"); colon != std::string::npos)
    name.erase(0, colon + 2);
  return name;
}

// The ports of interface `name`: its section of the settings file, or the one default port.
void ReadPorts(const TWSDLAdminStore &store, const std::string &name, const std::string &base,
               TWSDLPublish &publish) {
  TIniContent content = store.Read();
  // A section that exists is taken as it stands, even without entries; the default port applies
  // just when the section is missing. PortNames and Locations are filled in step, so equal indexes
  // belong to the same port.
  if (const TIniSection *section = content.FindSection(name)) {
    for (const auto &[key, value] : section->Entries) {
      publish.PortNames.push_back(key);
      publish.Locations.push_back(value);
    }
    return;
  }
  publish.PortNames.push_back(name + "Port");
  publish.Locations.push_back(base + "/soap/" + name);
}

// `literalBase` (when set) adds each interface's document/literal WSDL link.
void AddInterfaceTable(std::vector<std::string> &lines, const std::string &linkBase,
                       const std::string &literalBase = {}) {
  lines.emplace_back(TableStart);
  lines.emplace_back("<tr>");
  for (const char *header : {"Port Type", "Namespace URI", "Documentation", "WSDL"})
    lines.push_back(Cell("TblHdr", header));
  lines.emplace_back("</tr>");
  for (const TPublishedIntf &intf : PublishedInterfaces()) {
    lines.emplace_back("<tr>");
    lines.push_back(Cell("TblRow", intf.Name));
    lines.push_back(Cell("TblRow", intf.Namespace));
    lines.push_back(Cell("TblRow", intf.Documentation.empty() ? "&nbsp;" : intf.Documentation));
    std::string links = "<a href=\"" + XmlEscaped(linkBase, emHtml) + "/" + intf.Name + "\">" +
                        std::string(TextWSDLLink) + intf.Name + "</a>";
    if (!literalBase.empty())
      links += "<br><a href=\"" + XmlEscaped(literalBase, emHtml) + "/" + intf.Name + "\">" +
               std::string(TextWSDLLink) + intf.Name + " (document/literal)</a>";
    lines.push_back(Cell("TblRow", links));
    lines.emplace_back("</tr>");
  }
  lines.emplace_back("</table>");
}

// An interface without a section still gets the table with its header row.
void AddPortTable(std::vector<std::string> &lines, const TIniContent &content,
                  const std::string &name) {
  lines.emplace_back(TableStart);
  lines.emplace_back("<tr>");
  lines.push_back(Cell("TblHdr", "PortName"));
  lines.push_back(Cell("TblHdr", "address"));
  lines.emplace_back("</tr>");
  if (const TIniSection *section = content.FindSection(name))
    for (const auto &[key, value] : section->Entries) {
      lines.emplace_back("<tr>");
      lines.push_back(Cell("TblRow", XmlEscaped(key, emHtml)));
      lines.push_back(Cell("TblRow", XmlEscaped(value, emHtml)));
      lines.emplace_back("</tr>");
    }
  lines.emplace_back("</table>");
}

// GET puts the fields into the query string, which is where HasCommand and ApplyCommand look for
// them.
std::string FormStart(const std::string &action) {
  return "<FORM NAME=\"admin\" METHOD=\"GET\" ACTION=\"" + XmlEscaped(action, emHtml) +
         "\" accept-charset=\"utf-8\">";
}

// A browser sends the name of the submit button that was pressed and not of the other, and that is
// how adding and removing are told apart. The length limits act in the browser alone; a request
// typed as an address bypasses them, so CheckStorable has to test the length again.
void AddPortForm(std::vector<std::string> &lines, const std::string &page) {
  lines.push_back(FormStart(page));
  lines.emplace_back(TableStart);
  lines.emplace_back("<tr>");
  lines.push_back(Cell("TblHdr", "PortName"));
  lines.push_back(Cell("TblHdr", "address"));
  lines.emplace_back("</tr>");
  lines.emplace_back("<tr>");
  lines.push_back(
      Cell("TblRow",
           "<INPUT TYPE=\"TEXT\" NAME=\"PortName\" SIZE=\"20\" VALUE=\"\" MAXLENGTH=\"4096\">"));
  lines.push_back(
      Cell("TblRow",
           "<INPUT TYPE=\"TEXT\" NAME=\"address\" SIZE=\"40\" VALUE=\"\" MAXLENGTH=\"4096\">"));
  lines.emplace_back("</tr>");
  lines.emplace_back("</table>");
  lines.emplace_back("<p>");
  lines.emplace_back("<INPUT TYPE=\"SUBMIT\" VALUE=\"Add\" NAME=\"COMMAND_ADD\">");
  lines.emplace_back("<INPUT TYPE=\"SUBMIT\" VALUE=\"Remove\" NAME=\"COMMAND_REMOVE\">");
  lines.emplace_back("</FORM>");
}

// Runs `serve`; an error it raises becomes the error page. The status stays as it was.
template <class F> void Guarded(TWebResponse &response, F &&serve) {
  try {
    serve();
  } catch (const std::exception &e) {
    // ErrorHead ends inside an open heading, which is closed here after the message and the class
    // name.
    response.SetContent(ErrorHead() + "Error: " + XmlEscaped(e.what(), emHtml) + "/" +
                        XmlEscaped(ClassNameOf(e), emHtml) + "</h1></body></html>");
    response.SetContentType(std::string(TextHtml));
  } catch (...) {
    // Reached for thrown values that do not derive from std::exception and so carry no message to
    // show.
    response.SetContent(ErrorHead() + "Unknown Error</h1></body></html>");
    response.SetContentType(std::string(TextHtml));
  }
}

// Each entry is followed by CR LF, the last one too. An entry may hold several lines of its own,
// as a whole WSDL document does, and an empty list gives an empty body.
void SendLines(TWebResponse &response, int status, std::string_view contentType,
               const std::vector<std::string> &lines) {
  std::string content;
  for (const std::string &line : lines) {
    content += line;
    content += "\r\n";
  }
  response.SetStatusCode(status);
  response.SetContentType(std::string(contentType));
  response.SetContent(std::move(content));
}

// The port page changes the file when it is asked to add or remove.
bool HasCommand(const TWebRequest &request) {
  // A command counts when its field has a non-empty value; the buttons of the port form send "Add"
  // and "Remove".
  return !request.QueryFields().empty() && (!request.QueryFieldValue("COMMAND_ADD").empty() ||
                                            !request.QueryFieldValue("COMMAND_REMOVE").empty());
}

// User and password of an "Authorization: Basic ..." header.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view header) {
  constexpr std::string_view Scheme = "basic ";
  // The compared scheme includes its trailing space and ignores case. A header no longer than that
  // has no token and counts as no credentials.
  if (header.size() <= Scheme.size() ||
      !SameTextIgnoreCase(header.substr(0, Scheme.size()), Scheme))
    return std::nullopt;
  std::string_view token = header.substr(Scheme.size());
  while (!token.empty() && token.front() == ' ')
    token.remove_prefix(1);
  const std::vector<std::uint8_t> bytes = Base64Decode(token);
  const std::string text(bytes.begin(), bytes.end());
  // The first colon separates the two parts, since a password may contain colons but a user name
  // may not: "ann:a:b" gives the user ann and the password a:b.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

// Raises for a text the settings file must not take: not UTF-8 (what a browser sends for a page
// in another encoding), a control character no XML document can carry, or too long.
void CheckStorable(std::string_view what, std::string_view text) {
  // The limit counts bytes, not characters. It is tested first, so an overlong text is not
  // converted or scanned.
  if (text.size() > MaxAdminTextLength)
    throw Exception(Format(MsgTooLong, what, static_cast<int>(MaxAdminTextLength)));
  // The text passes when the trip to UTF-16 and back returns the same bytes; malformed sequences
  // do not survive it unchanged.
  if (Utf16ToUtf8(Utf8ToUtf16(text)) != text)
    throw Exception(Format(MsgNotUtf8, what));
  // Line breaks and NUL are the store's to refuse, with the text in its message.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\0')
      throw Exception(Format(MsgNotXmlText, what));
  // These are the UTF-8 forms of U+FFFE and U+FFFF, which lie outside the characters XML 1.0
  // permits although they encode without error.
  if (text.find("\xEF\xBF\xBE") != std::string_view::npos ||
      text.find("\xEF\xBF\xBF") != std::string_view::npos)
    throw Exception(Format(MsgNotXmlText, what));
}

std::string DefaultExeBaseName() {
  std::string path = ChangeFileExt(ExecutablePath(), "");
  // The directory is removed, so /srv/shop yields "shop". The result appears in the listing title
  // and in the login realm.
  if (std::size_t slash = path.rfind('/'); slash != std::string::npos)
    path.erase(0, slash + 1);
  return path;
}

// A TWSDLPublish made for a SOAP call has no target namespace; its documents use the
// placeholder, so every reference in them still resolves.
std::string DocumentNamespace(const std::u16string &targetNamespace) {
  return targetNamespace.empty() ? std::string(PlaceholderTargetNamespace())
                                 : Utf16ToUtf8(targetNamespace);
}

void StartDocument(TWSDLDocument &document) {
  document.Activate();
  document.SetEncoding("utf-8");
}

} // namespace

std::string DefaultAdminFileName() { return RuntimeFileStem() + "_WSDLADMIN.INI"; }

// ---- TWSDLPublish ---------------------------------------------------------------------------

TWideStringDynArray TWSDLPublish::GetPortTypeList() {
  // Unlike PublishedInterfaces, this list also holds interfaces without an implementation class
  // and leaves the publisher at its registered place.
  TWideStringDynArray names;
  TInvokableClassRegistry &registry = IntfRegistry();
  for (int i = 0, n = registry.InterfaceCount(); i < n; ++i)
    names.push_back(Utf8ToUtf16(registry.InterfaceAt(i).IntfName));
  return names;
}

std::u16string TWSDLPublish::GetWSDLForPortType(const std::u16string &PortType) {
  if (OnBeforePublishingWSDL) {
    std::u16string result;
    bool handled = false;
    OnBeforePublishingWSDL(PortType, result, handled);
    if (handled)
      return result;
  }
  PTypeInfo intf = IntfRegistry().FindInterfaceByName("", Utf16ToUtf8(PortType));
  if (!intf)
    return std::u16string();
  TWSDLDocument document;
  StartDocument(document);
  TWebServExp generator;
  generator.TargetNamespace = DocumentNamespace(TargetNamespace);
  generator.BindingType = btSoap;
  generator.AttachmentsAsMime = !MtomAttachments;
  generator.EncodingSchemaLocation = EncodingSchemaLocation;
  generator.SectionSelection |= wsService;
  generator.OnBeforePublishingTypes = OnBeforePublishingTypes;
  generator.OnPublishingType = OnPublishingType;
  generator.OnAfterPublishingWSDL = OnAfterPublishingWSDL;
  generator.BuildServiceDescription(intf, document, PortNames, Locations);
  return Utf8ToUtf16(document.SaveToXML());
}

std::u16string TWSDLPublish::GetLiteralWSDLForPortType(const std::u16string &PortType) {
  PTypeInfo intf = IntfRegistry().FindInterfaceByName("", Utf16ToUtf8(PortType));
  if (!intf)
    return std::u16string();
  TWSDLDocument document;
  StartDocument(document);
  BuildLiteralServiceDescription(intf, document, DocumentNamespace(TargetNamespace), PortNames,
                                 Locations);
  if (OnAfterPublishingWSDL)
    OnAfterPublishingWSDL(document);
  return Utf8ToUtf16(document.SaveToXML());
}

TWideStringDynArray TWSDLPublish::GetTypeSystemsList() {
  TWideStringDynArray namespaces;
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i) {
    std::u16string ns = registry.TypeAt(i).XmlNamespace;
    bool seen = false;
    // The linear search keeps the namespaces in the order of their first registration and lists
    // each one once.
    for (const std::u16string &known : namespaces)
      seen = seen || known == ns;
    if (!seen)
      namespaces.push_back(std::move(ns));
  }
  return namespaces;
}

// One schema for the namespace with the definitions of all its types that need one; empty when
// no type is registered under it.
std::u16string TWSDLPublish::GetXSDForTypeSystem(const std::u16string &TypeSystem) {
  // The matching types are gathered before a document exists, so a namespace without types returns
  // early with an empty string instead of an empty schema.
  std::vector<std::pair<PTypeInfo, std::string>> types;
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i) {
    TRemRegEntry entry = registry.TypeAt(i);
    if (entry.XmlNamespace == TypeSystem)
      types.emplace_back(entry.MappedType, Utf16ToUtf8(entry.XmlName));
  }
  if (types.empty())
    return std::u16string();
  TWSDLDocument document;
  document.SetEncoding("utf-8");
  // Here the schema itself is the root. Activate must not be called on this document, as it would
  // put a definitions root in its place and free the schema.
  TXmlElement &schema = document.CreateRoot(WsdlSchemaPrefix, XmlSchemaNamespace, "schema");
  const std::string ns = Utf16ToUtf8(TypeSystem);
  TWebServExp generator;
  generator.EmitTypeSystem(schema, ns, types);
  return Utf8ToUtf16(document.SaveToXML());
}

void RegisterWSDLPublishClasses(TInvokableClassRegistry &registry) {
  registry.AddImplementation(TWSDLPublish::StaticClassInfo());
  TypeRegistry().AddClassType(TWSDLSOAPPort::StaticClassInfo(), TypesNamespaceW());
}

// ---- TWSDLHTMLPublish -----------------------------------------------------------------------

TWSDLHTMLPublish::TWSDLHTMLPublish(std::string name)
    : TComponent(name), FWebDispatch(name), FAdminFileName(DefaultAdminFileName()),
      FExeBaseName(DefaultExeBaseName()) {
  FWebDispatch.SetMethodType(mtAny);
  FWebDispatch.SetPathInfo("wsdl*");
}

std::u16string TWSDLHTMLPublish::TargetNamespace() const {
  return FTargetNamespace.empty() ? std::u16string(PlaceholderTargetNamespaceW())
                                  : FTargetNamespace;
}

std::string_view LocalEncodingSchema() { return EncodingSchema; }

std::string PublishBaseAddress(const TWebRequest &request, TSOAPPublishOptions options) {
  // The client's Host goes into pages and WSDL documents, which must stay UTF-8.
  const std::string host = WellFormedUtf8(request.Host());
  if (request.HostPort() == 443 || options.Contains(poPublishLocationAsSecure))
    return "https://" + host + request.ScriptName();
  if (request.HostPort() == 80 || host.find(':') != std::string::npos)
    return "http://" + host + request.ScriptName();
  return "http://" + host + ":" + std::to_string(request.HostPort()) + request.ScriptName();
}

// Credentials that are configured but fail this test make WriteAccess refuse everybody; it does
// not fall back to the loopback rule.
bool TAdminCredentials::Usable() const { return !User.empty() && IsSha512CryptHash(PasswordHash); }

// Where a publisher request points: the base address, the path without a trailing "/", its
// last two segments and the page's own address.
struct TWSDLHTMLPublish::TPage {
  std::string Base;
  std::string Path;
  std::string Last;
  std::string Second;
  std::string Address;

  // The path /wsdl/IFoo/ gives Path /wsdl/IFoo, Last IFoo and Second wsdl. For /wsdl, Last is wsdl
  // and Second stays empty.
  static TPage Of(const TWebRequest &request, TSOAPPublishOptions options) {
    TPage page;
    page.Base = PublishBaseAddress(request, options);
    page.Path = request.PathInfo();
    // One trailing slash is dropped, so that /wsdl and /wsdl/ select the same page and links can
    // append "/" and a name to Address.
    if (!page.Path.empty() && page.Path.back() == '/')
      page.Path.pop_back();
    const std::size_t lastSlash = page.Path.rfind('/');
    page.Last = lastSlash == std::string::npos ? page.Path : page.Path.substr(lastSlash + 1);
    if (lastSlash != std::string::npos) {
      const std::string before = page.Path.substr(0, lastSlash);
      const std::size_t prevSlash = before.rfind('/');
      page.Second = prevSlash == std::string::npos ? before : before.substr(prevSlash + 1);
    }
    page.Address = page.Base + page.Path;
    return page;
  }
};

bool TWSDLHTMLPublish::ServeRequest(TWebDispatcher &, TWebRequest &request,
                                    TWebResponse &response) {
  // Guarded turns a failure into a reply too, so the result is true whatever happens.
  Guarded(response, [&] { Serve(request, response); });
  return true;
}

void TWSDLHTMLPublish::ServeInterfaceWSDL(const TWebRequest &request, TWebResponse &response,
                                          const std::string &intfName, bool literal) const {
  Guarded(response, [&] {
    const TPage page = TPage::Of(request, FPublishOptions);
    EnsureSettingsFile(page, MayCreateWhileReading(request));
    std::vector<std::string> lines;
    std::string contentType;
    WSDLPage(page, intfName, lines, contentType, literal && FLiteralBinding);
    SendLines(response, 200, contentType, lines);
  });
}

void TWSDLHTMLPublish::Serve(const TWebRequest &request, TWebResponse &response) const {
  const TPage page = TPage::Of(request, FPublishOptions);
  const bool portCommand = page.Second == "admin" && FAdminEnabled && HasCommand(request);
  // Credentials are checked only for a change, so reading the pages costs no password check.
  if (portCommand) {
    if (const TWriteAccess access = WriteAccess(request); access != waAllowed) {
      Refuse(access, response);
      return;
    }
  }
  // Only a client that may change the file creates it: its defaults name the request's host.
  EnsureSettingsFile(page, portCommand ? !request.Host().empty() : MayCreateWhileReading(request));

  std::vector<std::string> lines;
  std::string contentType(TextHtml);
  int status = 200;
  if (page.Last == "wsdl") {
    ListingPage(page, lines);
  } else if (page.Last == "admin" || page.Second == "admin") {
    if (!FAdminEnabled) {
      status = 403;
      lines.emplace_back(MsgForbidden);
    } else if (page.Last == "admin") {
      lines.push_back(AdminHead(TextListingAdmin));
      lines.push_back("<h1>" + std::string(TextListingAdmin) + "</h1><p>");
      AddInterfaceTable(lines, page.Address);
      lines.emplace_back("</body></html>");
    } else {
      if (portCommand)
        ApplyCommand(request, page.Last);
      PortPage(page, lines);
    }
  } else if (FPublishOptions.Contains(poLocalEncodingSchema) &&
             SameTextIgnoreCase(page.Path, EncodingSchemaPath)) {
    lines.emplace_back(EncodingSchema);
    contentType = "text/xml; charset=\"utf-8\"";
  } else if (page.Second == "wsdl") {
    WSDLPage(page, page.Last, lines, contentType);
  } else if (FLiteralBinding && page.Second == "literal" &&
             SameTextIgnoreCase(page.Path.substr(0, LiteralWsdlPath.size()), LiteralWsdlPath)) {
    WSDLPage(page, page.Last, lines, contentType, true);
  } else {
    contentType.clear(); // none of the four pages: an empty reply
  }
  SendLines(response, status, contentType, lines);
}

namespace {
// A request a proxy passed on: its client is whoever the proxy served, not the loopback peer.
bool CameThroughProxy(const TWebRequest &request) {
  return !request.HeaderValue("Forwarded").empty() ||
         !request.HeaderValue("X-Forwarded-For").empty() ||
         !request.HeaderValue("X-Real-IP").empty();
}
} // namespace

// A read creates the file only where that needs no password check (a direct loopback client
// when no credentials are set), and never with an address made from an empty Host.
bool TWSDLHTMLPublish::MayCreateWhileReading(const TWebRequest &request) const {
  return !FAdminCredentials.Configured() && !request.Host().empty() &&
         IsLoopbackAddress(request.RemoteAddr()) && !CameThroughProxy(request);
}

TWSDLHTMLPublish::TWriteAccess TWSDLHTMLPublish::WriteAccess(const TWebRequest &request) const {
  if (!FAdminCredentials.Configured())
    return IsLoopbackAddress(request.RemoteAddr()) && !CameThroughProxy(request) ? waAllowed
                                                                                 : waForbidden;
  if (!FAdminCredentials.Usable())
    return waForbidden;
  const std::optional<std::pair<std::string, std::string>> given =
      BasicCredentials(request.HeaderValue("Authorization"));
  if (!given)
    return waNeedsCredentials;
  // User and password are checked together, each in time that does not depend on where a guess
  // goes wrong, so no timing tells a right user from a wrong one.
  const bool user = SameSecret(given->first, FAdminCredentials.User);
  const bool password = VerifyCryptPassword(given->second, FAdminCredentials.PasswordHash);
  return user && password ? waAllowed : waNeedsCredentials;
}

void TWSDLHTMLPublish::Refuse(TWriteAccess access, TWebResponse &response) const {
  // Expects an access value other than waAllowed. The 401 reply carries the challenge that makes a
  // browser ask for a login; where no login would help, the reply is a plain 403.
  if (access == waNeedsCredentials) {
    response.SetCustomHeader("WWW-Authenticate", "Basic realm=\"" + FExeBaseName +
                                                     " administration\", charset=\"UTF-8\"");
    SendLines(response, 401, TextHtml, {std::string(MsgUnauthorized)});
  } else {
    SendLines(response, 403, TextHtml, {std::string(MsgForbidden)});
  }
}

void TWSDLHTMLPublish::EnsureSettingsFile(const TPage &page, bool write) const {
  const TWSDLAdminStore store(FAdminFileName);
  store.Ensure(
      [&] {
        TIniContent defaults;
        for (const TPublishedIntf &intf : PublishedInterfaces())
          defaults.SetValue(intf.Name, intf.Name + "Port", page.Base + "/soap/" + intf.Name);
        return defaults;
      },
      FAdminEnabled && write);
}

TRef<TWSDLPublish> TWSDLHTMLPublish::NewPublish() const {
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  publish->TargetNamespace = TargetNamespace();
  publish->MtomAttachments = FMtomAttachments;
  publish->OnBeforePublishingWSDL = OnBeforePublishingWSDL;
  publish->OnBeforePublishingTypes = OnBeforePublishingTypes;
  publish->OnPublishingType = OnPublishingType;
  publish->OnAfterPublishingWSDL = OnAfterPublishingWSDL;
  return publish;
}

void TWSDLHTMLPublish::ListingPage(const TPage &page, std::vector<std::string> &lines) const {
  lines.push_back(ListingHead(FExeBaseName) +
                  "<table class=\"MainBkgnd\" border=0 cellpadding=0 cellspacing=0 "
                  "width=\"100%\"><tr><td>&nbsp;</td></tr>" +
                  Format("<tr><td class=\"h1Style\" align=\"center\">%s - %s</td></tr></table>",
                         FExeBaseName, TextListing));
  lines.emplace_back("<center><br>");
  AddInterfaceTable(lines, page.Address, FLiteralBinding ? page.Address + "/literal" : "");
  if (FAdminEnabled) {
    lines.push_back(FormStart(page.Address + "/admin"));
    lines.emplace_back("<INPUT TYPE=\"SUBMIT\" VALUE=\"Administrator\">");
    lines.emplace_back("</FORM>");
  }
  lines.emplace_back("</center>");
  lines.emplace_back("</body></html>");
}

void TWSDLHTMLPublish::WSDLPage(const TPage &page, const std::string &intfName,
                                std::vector<std::string> &lines, std::string &contentType,
                                bool literal) const {
  TRef<TWSDLPublish> publish = NewPublish();
  ReadPorts(TWSDLAdminStore(FAdminFileName), intfName, page.Base, *publish);
  if (FPublishOptions.Contains(poLocalEncodingSchema))
    publish->EncodingSchemaLocation = page.Base + std::string(EncodingSchemaPath);
  std::u16string wsdl;
  if (literal) {
    for (std::string &location : publish->Locations)
      location = LiteralPortAddress(location);
    wsdl = publish->GetLiteralWSDLForPortType(Utf8ToUtf16(intfName));
  } else {
    wsdl = publish->GetWSDLForPortType(Utf8ToUtf16(intfName));
  }
  if (!wsdl.empty()) {
    lines.push_back(Utf16ToUtf8(wsdl));
    contentType = "text/xml; charset=\"utf-8\"";
  } else {
    lines.push_back(Format(MsgInterfaceNotFound, XmlEscaped(intfName, emHtml)));
    contentType = TextHtml;
  }
}

// Adds or removes one port of `intfName`. A text the file must not hold raises before the
// file is read, and a full interface raises before it is written, so a refused command leaves
// the file as it was.
void TWSDLHTMLPublish::ApplyCommand(const TWebRequest &request, const std::string &intfName) const {
  const bool add = !request.QueryFieldValue("COMMAND_ADD").empty();
  const std::string portName = request.QueryFieldValue("PortName");
  const std::string address = request.QueryFieldValue("address");
  CheckStorable("Interface name", intfName);
  CheckStorable("Port name", portName);
  CheckStorable("Address", address);
  if (portName.empty())
    return;
  // Only registered interfaces get sections: any other name would grow the file for nothing.
  // What the file cannot hold is said first, as for a registered name.
  if (add)
    TIniContent().SetValue(intfName, portName, address);
  const std::vector<TPublishedIntf> published = PublishedInterfaces();
  if (add && std::none_of(published.begin(), published.end(), [&](const TPublishedIntf &intf) {
        return SameTextIgnoreCase(intf.Name, intfName);
      }))
    throw Exception(Format(MsgNotRegistered, intfName));
  TWSDLAdminStore(FAdminFileName)
      .Update(
          [&](TIniContent &content) {
            if (!add) {
              content.DeleteKey(intfName, portName);
              return;
            }
            if (const TIniSection *section = content.FindSection(intfName)) {
              bool known = false;
              for (const auto &entry : section->Entries)
                known = known || SameTextIgnoreCase(entry.first, portName);
              if (!known && section->Entries.size() >= MaxPortsPerInterface)
                throw Exception(
                    Format(MsgTooManyPorts, intfName, static_cast<int>(MaxPortsPerInterface)));
            }
            content.SetValue(intfName, portName, address);
          },
          FAdminEnabled);
}

// The file is read afresh, so the table includes a change made earlier in the same request. The
// name is not looked up in the registry; one without a section gets an empty table.
void TWSDLHTMLPublish::PortPage(const TPage &page, std::vector<std::string> &lines) const {
  lines.push_back(AdminHead(TextPortsFor));
  lines.push_back("<h1>" + std::string(TextPortsFor) + " " + XmlEscaped(page.Last, emHtml) +
                  "</h1><p>");
  AddPortTable(lines, TWSDLAdminStore(FAdminFileName).Read(), page.Last);
  lines.emplace_back("<p>");
  // The form leads back to this same address, so its command reaches Serve with the interface as
  // the last segment and admin before it.
  AddPortForm(lines, page.Address);
  lines.emplace_back("</body></html>");
}

// The web module's WSDLPublish component.
TWSDLHTMLPublish &CreateWSDLPublishComponent(TWebModule &module,
                                             std::u16string_view targetNamespace) {
  auto publisher = std::make_unique<TWSDLHTMLPublish>("WSDLPublish");
  // This opens the administration pages; whether a client may also change ports is still decided
  // for each request by WriteAccess.
  publisher->SetAdminEnabled(true);
  publisher->SetTargetNamespace(
      std::u16string(targetNamespace.empty() ? PlaceholderTargetNamespaceW() : targetNamespace));
  // Ownership passes to the module, so the returned reference must not outlive the component held
  // there.
  return module.InsertComponent(std::move(publisher));
}

} // namespace skiff
