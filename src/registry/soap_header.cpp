#include <skiff/registry/soap_header.h>

#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_registry.h>

namespace skiff {

// --- THeaderList ---

THeaderList::~THeaderList() { Clear(); }

// Duplicates are accepted here, but an owning list must hold a header only once, since Clear
// deletes every slot.
int THeaderList::Add(TSOAPHeader *header) {
  FItems.push_back(header);
  return Count() - 1;
}

int THeaderList::IndexOf(const TSOAPHeader *header) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == header)
      return static_cast<int>(i);
  return -1;
}

TSOAPHeader *THeaderList::Items(int index) const {
  if (index < 0 || index >= Count())
    return nullptr;
  return FItems[static_cast<std::size_t>(index)];
}

TSOAPHeader *THeaderList::Extract(TSOAPHeader *header) {
  const int index = IndexOf(header);
  if (index < 0)
    return nullptr;
  FItems.erase(FItems.begin() + index);
  return header;
}

void THeaderList::Clear() {
  if (FItems.empty()) // most calls carry no headers
    return;
  std::vector<TSOAPHeader *> items;
  items.swap(FItems);
  if (FOwnsObjects)
    for (TSOAPHeader *header : items)
      delete header;
}

// --- TSOAPHeaders ---

HResult TSOAPHeaders::QueryInterface(const TGUID &iid, IInterface **obj) {
  if (FOwner != nullptr)
    return FOwner->QueryInterface(iid, obj);
  // Both bases derive from IInterface, so the root interface is answered through HeaderAccess to
  // give one stable pointer. No reference is added, because an object without an owner counts
  // none.
  if (iid == HeaderAccess::IID || iid == IInterface::IID)
    *obj = static_cast<HeaderAccess *>(this);
  else if (iid == IHeadersSetter::IID)
    *obj = static_cast<IHeadersSetter *>(this);
  else
    *obj = nullptr;
  return *obj != nullptr ? S_OK : E_NOINTERFACE;
}

void TSOAPHeaders::BindHeaderLists(THeaderList *inbound, THeaderList *outbound) {
  FInbound = inbound;
  FOutbound = outbound;
}

int TSOAPHeaders::SendHeader(TSOAPHeader *header) {
  if (FOutbound == nullptr || header == nullptr)
    return -1;
  // The first header sent returns 0; sending the same one again returns 1 and adds nothing.
  const int index = FOutbound->IndexOf(header);
  if (index >= 0)
    return index + 1;
  return FOutbound->Add(header);
}

TSOAPHeader *TSOAPHeaders::OutboundHeaderAt(int index) const {
  return FOutbound != nullptr ? FOutbound->Items(index) : nullptr;
}

TSOAPHeader *TSOAPHeaders::TakeHeader(const TClassInfo *cls) {
  if (FInbound == nullptr || cls == nullptr)
    return nullptr;
  for (int i = 0; i < FInbound->Count(); ++i) {
    TSOAPHeader *header = FInbound->Items(i);
    if (header->InheritsFrom(cls))
      return FInbound->Extract(header);
  }
  return nullptr;
}

TSOAPHeader *TSOAPHeaders::TakeHeaderByName(std::u16string_view name,
                                            std::u16string_view namespaceURI) {
  // The element name a header class is registered under is what its method sees on the wire;
  // the class's XML type name is tried after it.
  TClass cls = IntfRegistry().HeaderClassFor(name, namespaceURI);
  if (cls == nullptr)
    cls = TypeRegistry().ClassForXml(namespaceURI, name);
  return cls != nullptr ? TakeHeader(cls) : nullptr;
}

} // namespace skiff
