// Calls skiff1's value interface through gSOAP stubs with keep-alive on, as a client of another
// stack would, and counts the connections it opens. Usage: gsoap_client PORT CALL_PAIRS.
// Prints "calls=N connections=M"; exits 1 on a fault or a wrong value.
#include <cstdio>
#include <string>

#include "soapH.h"

// The namespace table the stubs refer to; it needs the declarations above.
#include "IMyInterface.nsmap"

namespace {

int Opened = 0;
int (*DefaultOpen)(struct soap *, const char *, const char *, int) = nullptr;

int CountingOpen(struct soap *soap, const char *endpoint, const char *host, int port) {
  ++Opened;
  return DefaultOpen(soap, endpoint, host, port);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gsoap_client PORT CALL_PAIRS\n");
    return 2;
  }
  const std::string endpoint = std::string("http://127.0.0.1:") + argv[1] + "/soap/IMyInterface";
  const int pairs = std::stoi(argv[2]);
  struct soap *soap = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
  soap->connect_timeout = soap->send_timeout = soap->recv_timeout = 20;
  DefaultOpen = soap->fopen;
  soap->fopen = CountingOpen;
  int rc = 0;
  for (int i = 0; i < pairs && rc == 0; ++i) {
    const std::string value = "value " + std::to_string(i);
    ns__SetValueResponse set;
    std::string got;
    if (soap_call_ns__SetValue(soap, endpoint.c_str(), nullptr, value, set) != SOAP_OK ||
        soap_call_ns__GetValue(soap, endpoint.c_str(), nullptr, got) != SOAP_OK) {
      soap_print_fault(soap, stderr);
      rc = 1;
    } else if (got != value) {
      std::fprintf(stderr, "GetValue gave \"%s\", not \"%s\"\n", got.c_str(), value.c_str());
      rc = 1;
    }
    soap_destroy(soap);
    soap_end(soap);
  }
  if (rc == 0)
    std::printf("calls=%d connections=%d\n", 2 * pairs, Opened);
  soap_free(soap);
  return rc;
}
