// A gSOAP client of the People example's IFiles with MTOM on: Store sends 0 bytes, 1 byte, all
// 256 values and 10 MB as MTOM parts and checks the SHA-256 answered; Fetch gets them back.
// Built twice from stubs of the rpc/encoded and of the document/literal binding.
// Usage: gsoap_mtom_client ENDPOINT; prints one line per failed check, exits 1 when any failed.
#include <cstdio>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "IFiles.nsmap"
#include "soapH.h"

namespace {

std::vector<unsigned char> Pattern(int size) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i % 256);
  return bytes;
}

std::string Sha256(const std::vector<unsigned char> &bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), hash, &length, EVP_sha256(), nullptr);
  std::string text;
  char digit[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", hash[i]);
    text += digit;
  }
  return text;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ENDPOINT\n", argv[0]);
    return 2;
  }
  const char *endpoint = argv[1];
  int failures = 0;
  const auto fail = [&](const std::string &what) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  };
  for (const int size : {0, 1, 256, 10 * 1024 * 1024}) {
    soap *s = soap_new1(SOAP_ENC_MTOM);
    std::vector<unsigned char> data = Pattern(size);
    if (size == 1)
      data[0] = 0xff;
    xsd__base64Binary sent{};
    sent.__ptr = data.data();
    sent.__size = size;
    sent.type = const_cast<char *>("application/octet-stream"); // a part, not inline base64
    std::string digest;
    if (soap_call_ns__Store(s, endpoint, "urn:uPeople-IFiles#Store", sent, digest) != SOAP_OK) {
      soap_print_fault(s, stdout);
      fail("Store(" + std::to_string(size) + ") failed");
    } else {
      if (digest != Sha256(data))
        fail("Store(" + std::to_string(size) + "): " + digest + " instead of " + Sha256(data));
      // The server answers MTOM only to a request that came as MTOM.
      if ((s->imode & SOAP_ENC_MTOM) == 0)
        fail("Store(" + std::to_string(size) + ") was not answered as MTOM");
    }
    soap_destroy(s);
    soap_end(s);

    ns__FetchResponse fetched{};
    if (soap_call_ns__Fetch(s, endpoint, "urn:uPeople-IFiles#Fetch", size, fetched) != SOAP_OK) {
      soap_print_fault(s, stdout);
      fail("Fetch(" + std::to_string(size) + ") failed");
    } else {
      const std::vector<unsigned char> want = Pattern(size);
      const xsd__base64Binary &got = fetched.return_;
      if (got.__size != size ||
          (size > 0 && std::vector<unsigned char>(got.__ptr, got.__ptr + got.__size) != want))
        fail("Fetch(" + std::to_string(size) + "): " + std::to_string(got.__size) + " bytes");
      // The servers of the tests answer MTOM to every caller: large bytes come as a part.
      if (size > 1024 && (s->imode & SOAP_ENC_MTOM) == 0)
        fail("Fetch(" + std::to_string(size) + ") was not answered as MTOM");
    }
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
  }
  std::printf(failures == 0 ? "gSOAP MTOM checks passed\n" : "gSOAP MTOM checks failed\n");
  return failures == 0 ? 0 : 1;
}
