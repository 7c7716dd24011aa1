#include <skiff/wsdl/wsdl_publish.h>

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
#include <skiff/platform/text.h>
#include <skiff/registry/namespaces.h>
#include <skiff/web/web_module.h>
#include <skiff/wsdl/wsdl_admin_store.h>
#include <skiff/wsdl/wsdl_html.h>

namespace skiff {

namespace {

constexpr std::string_view MsgInterfaceNotFound =
    "<html><head></head><body><h1>Error Encountered</h1><P>Interface %s not found</P></body>"
    "</html>";
constexpr std::string_view MsgForbidden =
    "<html><head></head><body><h1>Forbidden (403)</h1><P>Access Forbidden</P></body></html>";
constexpr std::string_view TextListing = "WebService Listing";
constexpr std::string_view TextListingAdmin = "WebService Listing Administrator";
constexpr std::string_view TextPortsFor = "WSDL Ports for PortType";
constexpr std::string_view TableStart = "<table border=1 cellspacing=1 cellpadding=2 >";
// The link text placed before each interface name in the WSDL column.
constexpr std::string_view TextWSDLLink = "";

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
  const char *mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (std::size_t colon = name.rfind("::"); colon != std::string::npos)
    name.erase(0, colon + 2);
  return name;
}

// The ports of interface `name`: its section of the settings file, or the one default port.
void ReadPorts(const TWSDLAdminStore &store, const std::string &name, const std::string &base,
               TWSDLPublish &publish) {
  TIniContent content = store.Read();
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

void AddInterfaceTable(std::vector<std::string> &lines, const std::string &linkBase) {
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
    lines.push_back(Cell("TblRow", "<a href=\"" + HtmlEscape(linkBase) + "/" + intf.Name + "\">" +
                                       std::string(TextWSDLLink) + intf.Name + "</a>"));
    lines.emplace_back("</tr>");
  }
  lines.emplace_back("</table>");
}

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
      lines.push_back(Cell("TblRow", HtmlEscape(key)));
      lines.push_back(Cell("TblRow", HtmlEscape(value)));
      lines.emplace_back("</tr>");
    }
  lines.emplace_back("</table>");
}

void AddPortForm(std::vector<std::string> &lines, const std::string &page) {
  lines.push_back("<FORM NAME=\"admin\" METHOD=\"GET\" ACTION=\"" + HtmlEscape(page) + "\">");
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

std::string DefaultAdminFileName() {
  return ChangeFileExt(ExecutablePath(), "") + "_WSDLADMIN.INI";
}

std::string DefaultExeBaseName() {
  std::string path = ChangeFileExt(ExecutablePath(), "");
  if (std::size_t slash = path.rfind('/'); slash != std::string::npos)
    path.erase(0, slash + 1);
  return path;
}

} // namespace

// ---- TWSDLPublish ---------------------------------------------------------------------------

TWideStringDynArray TWSDLPublish::GetPortTypeList() {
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
  document.Activate();
  document.SetEncoding("utf-8");
  TWebServExp generator;
  // A TWSDLPublish made for a SOAP call has no target namespace; its documents use the
  // placeholder, so every reference in them still resolves.
  generator.TargetNamespace = Utf16ToUtf8(
      TargetNamespace.empty() ? std::u16string(PlaceholderTargetNamespaceW) : TargetNamespace);
  generator.BindingType = btSoap;
  generator.SectionSelection |= wsService;
  generator.OnBeforePublishingTypes = OnBeforePublishingTypes;
  generator.OnPublishingType = OnPublishingType;
  generator.OnAfterPublishingWSDL = OnAfterPublishingWSDL;
  generator.BuildServiceDescription(intf, document, PortNames, Locations);
  return Utf8ToUtf16(document.SaveToXML());
}

TWideStringDynArray TWSDLPublish::GetTypeSystemsList() {
  TWideStringDynArray namespaces;
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i) {
    std::u16string ns = registry.TypeAt(i).XmlNamespace;
    bool seen = false;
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
  std::vector<PTypeInfo> types;
  TRemotableTypeRegistry &registry = TypeRegistry();
  for (int i = 0, n = registry.TypeCount(); i < n; ++i) {
    TRemRegEntry entry = registry.TypeAt(i);
    if (entry.XmlNamespace == TypeSystem)
      types.push_back(entry.MappedType);
  }
  if (types.empty())
    return std::u16string();
  TWSDLDocument document;
  document.SetEncoding("utf-8");
  TXmlElement &schema = document.CreateRoot("xs", NsXMLSchema, "schema");
  const std::string ns = Utf16ToUtf8(TypeSystem);
  TWebServExp generator;
  generator.EmitTypeSystem(schema, ns, types);
  return Utf8ToUtf16(document.SaveToXML());
}

void RegisterWSDLPublishClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    IntfRegistry().AddImplementation(TWSDLPublish::StaticClassInfo());
    TypeRegistry().AddClassType(TWSDLSOAPPort::StaticClassInfo(), TypesNamespaceW);
  });
}

// ---- TWSDLHTMLPublish -----------------------------------------------------------------------

TWSDLHTMLPublish::TWSDLHTMLPublish(std::string name)
    : TComponent(name), FWebDispatch(name), FAdminFileName(DefaultAdminFileName()),
      FExeBaseName(DefaultExeBaseName()) {
  FWebDispatch.SetMethodType(mtAny);
  FWebDispatch.SetPathInfo("wsdl*");
}

std::u16string TWSDLHTMLPublish::TargetNamespace() const {
  return FTargetNamespace.empty() ? std::u16string(PlaceholderTargetNamespaceW) : FTargetNamespace;
}

std::string PublishBaseAddress(const TWebRequest &request, TSOAPPublishOptions options) {
  if (request.HostPort() == 443 || options.Contains(poPublishLocationAsSecure))
    return "https://" + request.Host() + request.ScriptName();
  if (request.HostPort() == 80 || request.Host().find(':') != std::string::npos)
    return "http://" + request.Host() + request.ScriptName();
  return "http://" + request.Host() + ":" + std::to_string(request.HostPort()) +
         request.ScriptName();
}

bool TWSDLHTMLPublish::ServeRequest(TWebDispatcher &, TWebRequest &request,
                                    TWebResponse &response) {
  try {
    Serve(request, response);
  } catch (const std::exception &e) {
    response.SetContent(ErrorHead() + "Error: " + HtmlEscape(e.what()) + "/" +
                        HtmlEscape(ClassNameOf(e)) + "</h1></body></html>");
    response.SetContentType("text/html");
  } catch (...) {
    response.SetContent(ErrorHead() + "Unknown Error</h1></body></html>");
    response.SetContentType("text/html");
  }
  return true;
}

void TWSDLHTMLPublish::Serve(const TWebRequest &request, TWebResponse &response) const {
  const std::string base = PublishBaseAddress(request, FPublishOptions);
  std::string path = request.PathInfo();
  if (!path.empty() && path.back() == '/')
    path.pop_back();

  std::vector<std::string> lines;
  std::string contentType;
  int status = 200;

  const std::size_t lastSlash = path.rfind('/');
  const std::string last = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);
  std::string second;
  if (lastSlash != std::string::npos) {
    const std::string before = path.substr(0, lastSlash);
    const std::size_t prevSlash = before.rfind('/');
    second = prevSlash == std::string::npos ? before : before.substr(prevSlash + 1);
  }
  const std::string page = base + path;

  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  publish->TargetNamespace = TargetNamespace();
  publish->OnBeforePublishingWSDL = OnBeforePublishingWSDL;
  publish->OnBeforePublishingTypes = OnBeforePublishingTypes;
  publish->OnPublishingType = OnPublishingType;
  publish->OnAfterPublishingWSDL = OnAfterPublishingWSDL;

  const TWSDLAdminStore store(FAdminFileName);
  store.Ensure(
      [&] {
        TIniContent defaults;
        for (const TPublishedIntf &intf : PublishedInterfaces())
          defaults.SetValue(intf.Name, intf.Name + "Port", base + "/soap/" + intf.Name);
        return defaults;
      },
      FAdminEnabled);

  auto forbidden = [&] {
    status = 403;
    contentType = "text/html";
    lines.emplace_back(MsgForbidden);
  };
  if (last == "wsdl") {
    lines.push_back(ListingHead(FExeBaseName) +
                    "<table class=\"MainBkgnd\" border=0 cellpadding=0 cellspacing=0 "
                    "width=\"100%\"><tr><td>&nbsp;</td></tr>" +
                    Format("<tr><td class=\"h1Style\" align=\"center\">%s - %s</td></tr></table>",
                           FExeBaseName, TextListing));
    lines.emplace_back("<center><br>");
    AddInterfaceTable(lines, page);
    if (FAdminEnabled) {
      lines.push_back("<FORM NAME=\"admin\" METHOD=\"GET\" ACTION=\"" + HtmlEscape(page) +
                      "/admin\">");
      lines.emplace_back("<INPUT TYPE=\"SUBMIT\" VALUE=\"Administrator\">");
      lines.emplace_back("</FORM>");
    }
    lines.emplace_back("</center>");
    lines.emplace_back("</body></html>");
    contentType = "text/html";
  } else if (last == "admin" && !FAdminEnabled) {
    forbidden();
  } else if (last == "admin") {
    lines.push_back(AdminHead(TextListingAdmin));
    lines.push_back("<h1>" + std::string(TextListingAdmin) + "</h1><p>");
    AddInterfaceTable(lines, page);
    lines.emplace_back("</body></html>");
    contentType = "text/html";
  } else if (second == "wsdl") {
    ReadPorts(store, last, base, *publish);
    std::u16string wsdl = publish->GetWSDLForPortType(Utf8ToUtf16(last));
    if (!wsdl.empty()) {
      lines.push_back(Utf16ToUtf8(wsdl));
      contentType = "text/xml";
    } else {
      lines.push_back(Format(MsgInterfaceNotFound, HtmlEscape(last)));
      contentType = "text/html";
    }
  } else if (second == "admin" && !FAdminEnabled) {
    forbidden();
  } else if (second == "admin") {
    std::string command;
    if (!request.QueryFieldValue("COMMAND_ADD").empty())
      command = "ADD";
    else if (!request.QueryFieldValue("COMMAND_REMOVE").empty())
      command = "Remove";
    if (!command.empty() && !request.QueryFields().empty()) {
      const std::string portName = request.QueryFieldValue("PortName");
      const std::string address = request.QueryFieldValue("address");
      store.Update(
          [&](TIniContent &content) {
            if (portName.empty())
              return;
            if (AsciiUpperCase(command) == "ADD")
              content.SetValue(last, portName, address);
            else if (AsciiUpperCase(command) == "REMOVE")
              content.DeleteKey(last, portName);
          },
          FAdminEnabled);
    }
    lines.push_back(AdminHead(TextPortsFor));
    lines.push_back("<h1>" + std::string(TextPortsFor) + " " + HtmlEscape(last) + "</h1><p>");
    AddPortTable(lines, store.Read(), last);
    lines.emplace_back("<p>");
    AddPortForm(lines, page);
    lines.emplace_back("</body></html>");
    contentType = "text/html";
  }

  std::string content;
  for (const std::string &line : lines) {
    content += line;
    content += "\r\n";
  }
  response.SetStatusCode(status);
  response.SetContentType(contentType);
  response.SetContent(std::move(content));
}

// The web module's WSDLPublish component.
void CreateWSDLPublishComponent(TWebModule &module) {
  auto publisher = std::make_unique<TWSDLHTMLPublish>("WSDLPublish");
  publisher->SetAdminEnabled(true);
  publisher->SetTargetNamespace(std::u16string(PlaceholderTargetNamespaceW));
  module.InsertComponent(std::move(publisher));
}

} // namespace skiff
