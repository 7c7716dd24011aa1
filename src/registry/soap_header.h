#pragma once
// SOAP headers: TSOAPHeader, the base of the classes whose objects travel as header elements;
// THeaderList, the headers of one message, which the converter fills and writes; and
// TSOAPHeaders, the header access through which the methods of an implementation object
// (TInvokableClass, invokable_registry.h) take the request's headers and add response headers.
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/interface.h>
#include <skiff/registry/type_info.h>

namespace skiff {

// A header object read from a request or sent with a response. Its published properties are the
// header element's content; MustUnderstand and Actor become the element's SOAP-ENV:mustUnderstand
// and SOAP-ENV:actor attributes. Register the class for an interface with its element name and
// namespace (TInvokableClassRegistry::RegisterHeaderClass): the request reader then makes one for
// every such element, and a sent one goes out under that name.
class TSOAPHeader : public TRemotable {
  SKIFF_CLASS(TSOAPHeader, TRemotable, "System")
public:
  bool MustUnderstand = false;
  std::u16string Actor;
};

// An ordered list of SOAP header objects. When it does not own its items (the invoker's lists:
// the objects belong to the invocation context), Clear and destruction only forget them.
class THeaderList {
public:
  explicit THeaderList(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
  ~THeaderList();
  THeaderList(const THeaderList &) = delete;
  THeaderList &operator=(const THeaderList &) = delete;

  int Add(TSOAPHeader *header);
  int IndexOf(const TSOAPHeader *header) const;
  TSOAPHeader *Items(int index) const; // nullptr outside the list
  int Count() const { return static_cast<int>(FItems.size()); }
  // Removes the header without freeing it; nullptr when it is not in the list.
  TSOAPHeader *Extract(TSOAPHeader *header);
  void Clear();
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool value) { FOwnsObjects = value; }

private:
  std::vector<TSOAPHeader *> FItems;
  bool FOwnsObjects;
};

// What the invoker hands the header lists of a call to (nullptr for both once the call is over).
struct IHeadersSetter : IInterface {
  static constexpr TGUID IID = GuidLiteral("{4E9B7F21-3C6D-4A8E-B5F0-2D7A9C1E6B34}");
  virtual void BindHeaderLists(THeaderList *inbound, THeaderList *outbound) = 0;
};

// The headers of the call being served. Header objects belong to the call's invocation context:
// one taken from the request, or made during the call and sent, is freed once the response is
// written; never delete one, nor keep it past the call.
struct HeaderAccess : IInterface {
  static constexpr TGUID IID = GuidLiteral("{9C2E4B71-5D8A-4F36-A1E0-7B3C6D9F2A58}");
  // Adds the header to the response's headers unless it is there already; returns its position
  // plus one when it was there, else its new position; -1 outside a call.
  virtual int SendHeader(TSOAPHeader *header) = 0;
  // The index-th header queued for the response; nullptr outside the list.
  virtual TSOAPHeader *OutboundHeaderAt(int index) const = 0;
  // The first request header of the class or one derived from it, taken out of the request's
  // headers (a second call finds the next one); nullptr when there is none.
  virtual TSOAPHeader *TakeHeader(const TClassInfo *cls) = 0;
  // TakeHeader for the class registered as a header under that element name and namespace, else
  // for the remotable class of that XML type name and namespace.
  virtual TSOAPHeader *TakeHeaderByName(std::u16string_view name,
                                        std::u16string_view namespaceURI) = 0;
};

// The header access object every TInvokableClass carries. The invoker binds the lists for one
// call and unbinds them after it; between calls every operation finds nothing. Without an owner
// it counts no references; with one, its references count on the owner.
class TSOAPHeaders : public HeaderAccess, public IHeadersSetter {
public:
  explicit TSOAPHeaders(IInterface *owner = nullptr) : FOwner(owner) {}
  virtual ~TSOAPHeaders() = default;
  TSOAPHeaders(const TSOAPHeaders &) = delete;
  TSOAPHeaders &operator=(const TSOAPHeaders &) = delete;

  HResult QueryInterface(const TGUID &iid, IInterface **obj) override;
  int AddRef() override { return FOwner != nullptr ? FOwner->AddRef() : 1; }
  int Release() override { return FOwner != nullptr ? FOwner->Release() : 1; }

  void BindHeaderLists(THeaderList *inbound, THeaderList *outbound) override;
  int SendHeader(TSOAPHeader *header) override;
  TSOAPHeader *OutboundHeaderAt(int index) const override;
  TSOAPHeader *TakeHeader(const TClassInfo *cls) override;
  TSOAPHeader *TakeHeaderByName(std::u16string_view name,
                                std::u16string_view namespaceURI) override;
  // TakeHeader typed: `TAuthHeader *auth = SOAPHeaders().TakeHeader<TAuthHeader>();`
  template <class T> T *TakeHeader() { return static_cast<T *>(TakeHeader(T::StaticClassInfo())); }

private:
  IInterface *FOwner;
  THeaderList *FInbound = nullptr;
  THeaderList *FOutbound = nullptr;
};

} // namespace skiff
