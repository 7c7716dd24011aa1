// The declaration macros used outside namespace skiff, as a user's program uses them: in a
// namespace of its own and in the global namespace. The XML names are the C++ names.
#include <skiff/registry/type_info.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_registry.h>

namespace shop {

// Registered under its bare name: the descriptor says TSize, not shop::TSize.
enum TSize : std::uint8_t { szSmall, szLarge };
SKIFF_ENUM(TSize, "uShop", "szSmall", "szLarge");

using TSizeArray = skiff::TDynArray<TSize, struct TSizeArrayTag>;
// The tag struct makes this a distinct C++ type even from another TDynArray of TSize, so the
// descriptor belongs to this array alone.
SKIFF_DYNARRAY(TSizeArray, "uShop");

class TItem : public skiff::TRemotable {
  // The macro takes the parent name unqualified although namespace skiff isn't open here, while
  // the base clause has to spell it out.
  SKIFF_CLASS(TItem, TRemotable, "uShop", Property<&TItem::Name>("Name"),
              Property<&TItem::Size>("Size"))
public:
  std::string Name;
  TSize Size = szSmall;
};

using TItemArray = skiff::TDynArray<TItem *, struct TItemArrayTag>;
// The elements are pointers, matching the way classes are described: the element descriptor is
// that of TItem *, not of TItem.
SKIFF_DYNARRAY(TItemArray, "uShop");

struct IShop : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{3F2A1B0C-9D8E-4F7A-8B6C-5D4E3F2A1B0C}");
  virtual TItemArray Items(TSizeArray sizes) = 0;
};
// Parameter names are given as text because a member function pointer carries types but no names.
SKIFF_INTERFACE(IShop, IInvokable, "uShop", Method<&IShop::Items>("Items", ccStdCall, "sizes"));

} // namespace shop

// Has a signed base type, where the enum in shop has an unsigned one, so both kinds pass through
// the macro.
enum TGlobalColor : std::int8_t { gcRed, gcBlue };
SKIFF_ENUM(TGlobalColor, "uGlobal", "gcRed", "gcBlue");

class TGlobalThing : public skiff::TRemotable {
  SKIFF_CLASS(TGlobalThing, TRemotable, "uGlobal", Property<&TGlobalThing::Color>("Color"))
public:
  TGlobalColor Color = gcRed;
};

struct IGlobal : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D}");
  virtual TGlobalThing *Make(TGlobalColor color) = 0;
};
SKIFF_INTERFACE(IGlobal, IInvokable, "uGlobal", Method<&IGlobal::Make>("Make", ccStdCall, "color"));

namespace {

using namespace skiff;

TEST(UserNamespaceTest, DescriptorsCarryTheCppNames) {
  struct TCase {
    PTypeInfo type;
    TTypeKind kind;
    std::string_view name;
    std::string_view unit;
  };
  // The same four kinds of declaration from shop, then three from the global namespace. Classes
  // are looked up through their pointer type, interfaces through the interface itself.
  const TCase cases[] = {
      {TypeInfoOf<shop::TSize>(), tkEnumeration, "TSize", "uShop"},
      {TypeInfoOf<shop::TSizeArray>(), tkDynArray, "TSizeArray", "uShop"},
      {TypeInfoOf<shop::TItem *>(), tkClass, "TItem", "uShop"},
      {TypeInfoOf<shop::TItemArray>(), tkDynArray, "TItemArray", "uShop"},
      {TypeInfoOf<shop::IShop>(), tkInterface, "IShop", "uShop"},
      {TypeInfoOf<TGlobalColor>(), tkEnumeration, "TGlobalColor", "uGlobal"},
      {TypeInfoOf<TGlobalThing *>(), tkClass, "TGlobalThing", "uGlobal"},
      {TypeInfoOf<IGlobal>(), tkInterface, "IGlobal", "uGlobal"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the test on a null descriptor, since the next lines dereference it.
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(c.type->Kind, c.kind);
    EXPECT_EQ(c.type->Name, c.name);
    EXPECT_EQ(c.type->UnitName, c.unit);
  }
  // Descriptors are compared by address, so an array must refer to the very descriptor that
  // TypeInfoOf returns for its element type.
  EXPECT_EQ(TypeInfoOf<shop::TSizeArray>()->ElType2(), TypeInfoOf<shop::TSize>());
  EXPECT_EQ(TypeInfoOf<shop::TItemArray>()->ElType2(), TypeInfoOf<shop::TItem *>());
  ASSERT_EQ(TypeInfoOf<TGlobalColor>()->EnumNames.size(), 2U);
  EXPECT_EQ(TypeInfoOf<TGlobalColor>()->EnumNames[1], "gcBlue");
  const TClassInfo *item = shop::TItem::StaticClassInfo();
  ASSERT_EQ(item->Properties.size(), 2U);
  // Properties keep the order of the macro's arguments: Name is at 0 and Size at 1.
  EXPECT_EQ(item->Properties[1].Type(), TypeInfoOf<shop::TSize>());
  EXPECT_EQ(item->Parent, TRemotable::StaticClassInfo());
}

TEST(UserNamespaceTest, InterfacesDescribeAndPublishTheirTypes) {
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<IGlobal>(), md, true);
  ASSERT_FALSE(md.MethodEntries.empty()); // the inherited slots come first
  // Make is the one method IGlobal declares itself, so it comes last, after the inherited entries.
  EXPECT_EQ(md.MethodEntries.back().EntryName, "Make");
  EXPECT_EQ(md.MethodEntries.back().ResultType, TypeInfoOf<TGlobalThing *>());

  TRemotableTypeRegistry registry;
  // Nobody registered TItem in this fresh registry. The lookup adds it under its unit, which turns
  // uShop into urn:uShop.
  const auto item = registry.XmlTypeOf(TypeInfoOf<shop::TItem *>());
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->Namespace, u"urn:uShop");
  EXPECT_EQ(item->Name, u"TItem");
  const auto color = registry.XmlTypeOf(TypeInfoOf<TGlobalColor>());
  ASSERT_TRUE(color.has_value());
  EXPECT_EQ(color->Name, u"TGlobalColor");
}

} // namespace
