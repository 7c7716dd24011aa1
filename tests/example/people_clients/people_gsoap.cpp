// Echo of one person and List(3) of the people example through the proxy gSOAP generates from
// its WSDL; prints "NAME AGE" of the echo, then the listed names. Usage: client ENDPOINT
#include "IPeoplebinding.nsmap"
#include "soapIPeoplebindingProxy.h"

#include <iostream>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  IPeoplebindingProxy proxy(argv[1]);
  ns2__TPerson sent;
  sent.Name = "Zoë 日本 😀 <&>";
  sent.Age = 7;
  sent.Height = 1.5;
  sent.Born = 0;
  ns3__EchoResponse echo;
  ns3__ListResponse list;
  if (proxy.Echo(&sent, echo) != SOAP_OK || proxy.List(3, list) != SOAP_OK || !echo._return_ ||
      !list._return_) {
    proxy.soap_stream_fault(std::cerr);
    return 1;
  }
  std::cout << echo._return_->Name << " " << echo._return_->Age;
  for (int i = 0; i < list._return_->__size; ++i)
    std::cout << " "
              << (list._return_->__ptritem[i] ? list._return_->__ptritem[i]->Name : "(none)");
  std::cout << "\n";
  return 0;
}
