// The people checks through the proxy gSOAP's wsdl2h and soapcpp2 generated from the literal
// WSDL (typemap: prefixes p and t, xsd:dateTime kept as its text). Usage: client URL; exits 1
// with the failed checks listed.
#include <iostream>
#include <string>
#include <vector>

#include "IPeoplebinding.nsmap"
#include "soapIPeoplebindingProxy.h"

namespace {
std::vector<std::string> failures;

void Check(bool ok, const std::string &what) {
  if (!ok)
    failures.push_back(what);
}

// The Code in a declared fault's detail, or -1.
int FaultCode(IPeoplebindingProxy &proxy) {
  const SOAP_ENV__Fault *fault = proxy.soap->fault;
  if (fault == nullptr || fault->detail == nullptr || fault->detail->t__EPeopleFault_ == nullptr)
    return -1;
  return fault->detail->t__EPeopleFault_->Code;
}
} // namespace

int main(int argc, char **argv) {
  IPeoplebindingProxy proxy(argv[1], SOAP_C_UTFSTRING);
  const std::string name =
      "Zo\xC3\xAB \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC "
      "\xF0\x9F\x9A\x80 <&> \"'";
  std::string born = "1990-05-17T08:30:15.123+05:30";
  t__TPerson person;
  person.Name = name;
  person.Age = -2147483647 - 1;
  person.Height = 1.0000000000000002;
  person.Born = &born;
  _p__Echo echo;
  echo.Person = &person;
  _p__EchoResponse echoed;
  Check(proxy.Echo(&echo, echoed) == SOAP_OK, "Echo failed");
  if (echoed.return_ != nullptr) {
    Check(echoed.return_->Name == name, "Unicode name: " + echoed.return_->Name);
    Check(echoed.return_->Age == person.Age, "age");
    Check(echoed.return_->Height == 1.0000000000000002, "height");
    Check(echoed.return_->Born != nullptr && *echoed.return_->Born == born, "born");
  } else {
    Check(false, "Echo answered nil");
  }
  person.Born = nullptr;
  Check(proxy.Echo(&echo, echoed) == SOAP_OK && echoed.return_ != nullptr &&
            echoed.return_->Born == nullptr,
        "nil Born");
  echo.Person = nullptr;
  Check(proxy.Echo(&echo, echoed) == SOAP_OK && echoed.return_ == nullptr, "nil person");

  _p__List list;
  _p__ListResponse listed;
  list.Count = 0;
  Check(proxy.List(&list, listed) == SOAP_OK && listed.return_.empty(), "empty list");
  list.Count = 1000;
  Check(proxy.List(&list, listed) == SOAP_OK && listed.return_.size() == 1000 &&
            listed.return_[999]->Name == "P1000" && listed.return_[999]->Age == 1000,
        "List(1000)");

  _p__Fail fail;
  fail.Reason = "no such person";
  _p__FailResponse failed;
  Check(proxy.Fail(&fail, failed) != SOAP_OK, "Fail raised nothing");
  Check(FaultCode(proxy) == 42, "Fail Code " + std::to_string(FaultCode(proxy)));
  const char *text = proxy.soap_fault_string();
  Check(text != nullptr && std::string(text) == "no such person", "fault string");
  list.Count = 1001;
  Check(proxy.List(&list, listed) != SOAP_OK && FaultCode(proxy) == 400, "List(1001) Code");

  for (const std::string &failure : failures)
    std::cerr << "FAILED: " << failure << "\n";
  std::cout << (failures.empty() ? "gSOAP people checks passed" : "gSOAP checks failed") << "\n";
  proxy.destroy();
  return failures.empty() ? 0 : 1;
}
