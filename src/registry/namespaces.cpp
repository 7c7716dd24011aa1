/*
 * Derives the server's own URIs from one host and keeps them in a single object, first built with
 * the default host, whose strings the getters return as views.
 */
#include <skiff/registry/namespaces.h>

#include <string>

#include <skiff/platform/text.h>

namespace skiff {

namespace {

struct TNamespaces {
  // Host must stay the first member: members initialise in declaration order and the others are
  // derived from it.
  std::string Host;
  std::string Types;
  std::u16string TypesW;
  std::string RootPart;
  std::string Placeholder;
  std::u16string PlaceholderW;

  explicit TNamespaces(std::string_view host)
      : Host(host), Types(Host + "/namespaces/Types"), TypesW(Utf8ToUtf16(Types)),
        RootPart(Host + "/rootpart.xml"), Placeholder(Host + "/"),
        PlaceholderW(Utf8ToUtf16(Placeholder)) {}
};

TNamespaces &Namespaces() {
  static TNamespaces namespaces(DefaultNamespaceHost);
  return namespaces;
}

} // namespace

// Replaces all the strings, so views obtained earlier must not be used afterwards.
void SetNamespaceHost(std::string_view host) { Namespaces() = TNamespaces(host); }
std::string_view NamespaceHost() { return Namespaces().Host; }
std::string_view TypesNamespace() { return Namespaces().Types; }
std::u16string_view TypesNamespaceW() { return Namespaces().TypesW; }
std::string_view RootPartUri() { return Namespaces().RootPart; }
std::string_view PlaceholderTargetNamespace() { return Namespaces().Placeholder; }
std::u16string_view PlaceholderTargetNamespaceW() { return Namespaces().PlaceholderW; }

} // namespace skiff
