/*
 * Keeps header pointers in the order added; the ownership flag, read when clearing, decides
 * whether they are deleted.
 */
#include <skiff/soap/soap_header.h>

namespace skiff {

THeaderList::~THeaderList() { Clear(); }

int THeaderList::Add(TSOAPHeader *header) {
  FItems.push_back(header);
  return Count() - 1;
}

// Compares addresses, not contents, and gives the first match.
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
  // Emptied before the deletes, so a destructor that reaches this list finds no dangling pointers.
  std::vector<TSOAPHeader *> items;
  items.swap(FItems);
  if (FOwnsObjects)
    for (TSOAPHeader *header : items)
      delete header;
}

} // namespace skiff
