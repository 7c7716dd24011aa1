// The Security header as clients send it: read from any document, checked against one known
// user, and hidden from traces. A token that passes must be the known user's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <skiff/platform/exception.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/soap/ws_security.h>

namespace {

skiff::TUsernameTokenChecker &Checker() {
  static skiff::TUsernameTokenChecker checker([] {
    skiff::TUsernameTokenSettings settings;
    settings.Verifier = [](std::string_view user, const skiff::TUsernameToken &token) {
      return user == "alice" && skiff::UsernameTokenMatches(token, "wonderland");
    };
    settings.MaxNonces = 64;
    return settings;
  }());
  return checker;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string hidden = skiff::WithoutSecurityHeaders(input);
  if (hidden.size() > input.size() + 3 * (input.size() / 7 + 1))
    __builtin_trap(); // hiding only ever replaces content by "..."
  skiff::TXmlDocument doc;
  try {
    doc.Load(input);
  } catch (const skiff::Exception &) {
    return 0;
  }
  const skiff::TXmlNode root = doc.DocumentElement();
  if (!root)
    return 0;
  skiff::TSecurityHeader header;
  try {
    skiff::ReadSecurityHeader(root, header);
    // 2027-01-03T12:00:00Z: seeds carry times around it.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1798977600));
    const std::string user = Checker().Check(header, true, now);
    if (user != "alice")
      __builtin_trap();
  } catch (const skiff::EWSSecurityFault &) {
  }
  return 0;
}
