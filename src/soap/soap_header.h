#pragma once
// TSOAPHeader: base of the classes whose objects travel as SOAP header elements, and
// THeaderList, the headers of one message, which the converter fills and writes.
#include <string>
#include <vector>

#include <skiff/registry/type_info.h>

namespace skiff {

// A header object read from a request or sent with a response. Its published properties are the
// header element's content; MustUnderstand and Actor become attributes of the element.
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

} // namespace skiff
