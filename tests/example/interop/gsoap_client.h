#pragma once
// What the gSOAP interop clients share: the call's context, the report of faults and
// mismatches, and the members whose names the two WSDLs make differ. Include after soapH.h.
#include <cstdio>
#include <vector>

namespace interop_client {

inline struct soap *Soap = nullptr;
inline const char *Endpoint = nullptr;
inline int Failures = 0;

inline bool Ok(int rc, const char *what) {
  if (rc == SOAP_OK)
    return true;
  ++Failures;
  std::printf("%s: fault %s\n", what, *soap_faultstring(Soap) ? *soap_faultstring(Soap) : "");
  return false;
}

template <class T> void Expect(const char *what, const T &want, const T &got) {
  if (want == got)
    return;
  ++Failures;
  std::printf("%s: answer differs\n", what);
}

inline bool SameStruct(const s__SOAPStruct &a, const s__SOAPStruct *b) {
  return b != nullptr && a.varString == b->varString && a.varInt == b->varInt &&
         a.varFloat == b->varFloat;
}

// A member of a response: "name" from the published contract, "_name" from ours (wsdl2h marks
// the parts of an operation with a parameterOrder so).
#define INTEROP_MEMBER(Getter, name)                                                               \
  template <class R> auto Getter(const R &response)->decltype((response.name)) {                   \
    return response.name;                                                                          \
  }                                                                                                \
  template <class R> auto Getter(const R &response)->decltype((response._##name)) {                \
    return response._##name;                                                                       \
  }
INTEROP_MEMBER(Result, return_)

// The items of a one-dimensional array: "__ptr", or "__ptritem" where the WSDL names the items.
template <class A> auto Ptr(A &array) -> decltype((array.__ptr)) { return array.__ptr; }
template <class A> auto Ptr(A &array) -> decltype((array.__ptritem)) { return array.__ptritem; }

template <class Array, class Item> std::vector<Item> Items(const Array *array) {
  if (array == nullptr)
    return {};
  return std::vector<Item>(Ptr(*array), Ptr(*array) + array->__size);
}

} // namespace interop_client
