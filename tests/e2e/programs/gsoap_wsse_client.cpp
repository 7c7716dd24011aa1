// Calls ISecure.WhoAmI through gSOAP with its wsse plugin, which writes the UsernameToken.
// Usage: gsoap_wsse_client WSDL_URL USER PASSWORD text|digest|none [SHIFT_S]
// (the endpoint is the WSDL's address with /wsdl/ turned into /soap/). SHIFT_S makes a digest
// token that many seconds old (negative). Prints the answer, or "FAULT <faultcode>
// <faultstring>"; then the request sent, base64, on a second line.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ISecure.nsmap"
#include "soapH.h"
#include "wsseapi.h"

namespace {

std::string sent;
int (*sendBytes)(struct soap *, const char *, size_t) = nullptr;

// Keeps every byte sent, so the message can be replayed.
int Capture(struct soap *soap, const char *bytes, size_t length) {
  sent.append(bytes, length);
  return sendBytes(soap, bytes, length);
}

std::string Base64(const std::string &bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
  }
  return out;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s WSDL_URL USER PASSWORD text|digest|none [SHIFT_S]\n", argv[0]);
    return 2;
  }
  std::string endpoint = argv[1];
  const std::size_t wsdl = endpoint.find("/wsdl/");
  if (wsdl != std::string::npos)
    endpoint.replace(wsdl, 6, "/soap/");
  const std::string mode = argv[4];
  const long shift = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 0;

  struct soap *soap = soap_new1(SOAP_XML_CANONICAL);
  soap_register_plugin(soap, soap_wsse);
  sendBytes = soap->fsend;
  soap->fsend = Capture;
  if (mode == "text")
    soap_wsse_add_UsernameTokenText(soap, "User", argv[2], argv[3]);
  else if (mode == "digest")
    soap_wsse_add_UsernameTokenDigest_at(soap, "User", argv[2], argv[3],
                                         std::time(nullptr) + shift);
  std::string answer;
  if (soap_call_ns__WhoAmI(soap, endpoint.c_str(), nullptr, answer) == SOAP_OK) {
    std::printf("%s\n", answer.c_str());
  } else if (soap->error != SOAP_EOF && *soap_faultcode(soap) != nullptr) {
    std::printf("FAULT %s %s\n", *soap_faultcode(soap),
                *soap_faultstring(soap) ? *soap_faultstring(soap) : "");
  } else {
    soap_print_fault(soap, stderr);
    return 1;
  }
  std::printf("%s\n", Base64(sent).c_str());
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return 0;
}
