// Must not compile: a std::vector property has no descriptor; the message says how to declare
// the array instead.
#include <vector>

#include <skiff/registry/type_info.h>

class TItem : public skiff::TRemotable {
  SKIFF_CLASS(TItem, TRemotable, "uItems")
};

class TBasket : public skiff::TRemotable {
  SKIFF_CLASS(TBasket, TRemotable, "uItems", Property<&TBasket::Items>("Items"))
public:
  std::vector<TItem *> Items;
};

int main() { return TBasket::StaticClassInfo() != nullptr ? 0 : 1; }
