#include <skiff/registry/type_registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <skiff/host/registrations.h>
#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/namespaces.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/xs_types.h>

#include "support/raises.h"

namespace skiff {

enum TTypeRegColor : std::uint8_t { trcRed, trcGreen };
// The unit text feeds the default namespace: with no other name given, uColors becomes
// urn:uColors.
SKIFF_ENUM(TTypeRegColor, "uColors", "trcRed", "trcGreen");

class TTypeRegPoint : public TRemotable {
  SKIFF_CLASS(TTypeRegPoint, TRemotable, "uGeometry", Property<&TTypeRegPoint::X>("X"))
public:
  std::int32_t X = 0;
};

// Published under names of the program's choosing.
class TTypeRegPublished : public TRemotable {
  SKIFF_CLASS(TTypeRegPublished, TRemotable, "uGeometry")
};
using TTypeRegPublishedList = TDynArray<std::int32_t, struct TTypeRegPublishedListTag>;
SKIFF_DYNARRAY(TTypeRegPublishedList, "uGeometry");

namespace {

constexpr std::u16string_view Xsd = u"http://www.w3.org/2001/XMLSchema";

// Folds a lookup result into one text, so a table row can compare namespace, name and scalar flag
// in one step. An empty result gives "none", which makes a failed lookup a readable mismatch
// instead of a dereference of an empty optional.
std::string Describe(const std::optional<TXmlTypeName> &xml) {
  if (!xml)
    return "none";
  return Utf16ToUtf8(xml->Namespace) + " " + Utf16ToUtf8(xml->Name) +
         (xml->IsScalar ? " scalar" : "");
}

TEST(TypeRegistryTest, BuiltInTableAnswersFirstMatches) {
  RegisterSOAPBuiltInTypes();
  TRemotableTypeRegistry registry;
  const struct {
    PTypeInfo type;
    const char *want;
  } cases[] = {
      {TypeInfoOf<std::int64_t>(), "http://www.w3.org/2001/XMLSchema long"},
      {TypeInfoOf<std::string>(), "http://www.w3.org/2001/XMLSchema string"},
      {TypeInfoOf<std::u16string>(), "http://www.w3.org/2001/XMLSchema string"},
      {TypeInfoOf<bool>(), "http://www.w3.org/2001/XMLSchema boolean"},
      {TypeInfoOf<TCurrency>(), "http://www.w3.org/2001/XMLSchema double"},
      {TypeInfoOf<TDateTime>(), "http://www.w3.org/2001/XMLSchema dateTime"},
      {TypeInfoOf<TByteDynArray>(), "http://www.w3.org/2001/XMLSchema base64Binary"},
      {TypeInfoOf<OleVariant>(), "http://www.w3.org/2001/XMLSchema anyType"},
      {TypeInfoOf<TWideStringDynArray>(),
       "http://skiff.example.org/namespaces/Types TWideStringDynArray"},
      {&TXSDateTime::StaticClassInfo()->Type, "http://www.w3.org/2001/XMLSchema dateTime scalar"},
      {&TSOAPAttachment::StaticClassInfo()->Type, "http://www.w3.org/2001/XMLSchema base64Binary"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type->Name);
    EXPECT_EQ(Describe(registry.XmlTypeOf(c.type)), c.want);
  }

  EXPECT_EQ(registry.TypeForXml(Xsd, u"dateTime"), &TXSDateTime::StaticClassInfo()->Type);
  EXPECT_EQ(registry.ClassForXml(Xsd, u"dateTime"), TXSDateTime::StaticClassInfo());
  EXPECT_EQ(registry.TypeForXml(Xsd, u"unsignedLong"), TypeInfoOf<std::int64_t>());
  EXPECT_EQ(registry.TypeForXml(Xsd, u"token"), TypeInfoOf<std::string>());
  EXPECT_EQ(registry.TypeForXml(Xsd, u"base64Binary"), TypeInfoOf<TByteDynArray>());
  EXPECT_EQ(registry.TypeForXml(u"http://schemas.xmlsoap.org/soap/encoding/", u"base64"),
            TypeInfoOf<TByteDynArray>());
  EXPECT_EQ(registry.ClassForXml(TypesNamespaceW(), u"TSOAPAttachment"),
            TSOAPAttachment::StaticClassInfo());
  EXPECT_EQ(registry.ClassMultiRefOption(TSOAPAttachment::StaticClassInfo()), ocNoMultiRef);
  EXPECT_TRUE(registry.IsScalarClass(TXSDecimal::StaticClassInfo()));
  EXPECT_EQ(registry.TypeForXml(Xsd, u"nothing"), nullptr);

  // The first and the last rows, in order; duplicates of a type and name are skipped (Real).
  const TRemRegEntry first = registry.TypeAt(0);
  EXPECT_EQ(first.MappedType, TypeInfoOf<bool>());
  EXPECT_EQ(first.XmlName, u"boolean");
  const TRemRegEntry last = registry.TypeAt(registry.TypeCount() - 1);
  EXPECT_EQ(last.MappedType, TypeInfoOf<TLongBool>());
  EXPECT_EQ(registry.TypeCount(), 76);
}

TEST(TypeRegistryTest, RegisteringUnderANameItAlreadyHasAddsNothing) {
  TRemotableTypeRegistry registry;
  const int before = registry.TypeCount();
  registry.AddTypeInfo(TypeInfoOf<std::int64_t>(), Xsd, u"long");
  // Type and name decide whether a row is a duplicate, not the namespace: long under another URI
  // still counts as known.
  registry.AddTypeInfo(TypeInfoOf<std::int64_t>(), u"urn:elsewhere", u"long");
  registry.AddTypeInfo(TypeInfoOf<std::int64_t>()); // no name: already registered at all
  EXPECT_EQ(registry.TypeCount(), before);
  // A new name for a known type does add a row, and the type can then be found under that name as
  // well.
  registry.AddTypeInfo(TypeInfoOf<std::int64_t>(), u"urn:other", u"bigint");
  EXPECT_EQ(registry.TypeCount(), before + 1);
  EXPECT_EQ(registry.InfoForXml(u"urn:other", u"bigint"), TypeInfoOf<std::int64_t>());
}

TEST(TypeRegistryTest, UnknownTypesRegisterThemselvesUnderTheirUnit) {
  TRemotableTypeRegistry registry;
  const int before = registry.TypeCount();
  // The lookup is what registers the type. The enum adds one row here and the class another, hence
  // before + 2 below.
  EXPECT_EQ(Describe(registry.XmlTypeOf(TypeInfoOf<TTypeRegColor>())), "urn:uColors TTypeRegColor");
  EXPECT_EQ(Describe(registry.XmlTypeOfClass(TTypeRegPoint::StaticClassInfo())),
            "urn:uGeometry TTypeRegPoint");
  EXPECT_EQ(registry.TypeCount(), before + 2);
  // Asking again finds the row made by the first lookup, so the count stays where it was.
  EXPECT_EQ(registry.XmlTypeOf(TypeInfoOf<TTypeRegColor>())->Name, u"TTypeRegColor");
  EXPECT_EQ(registry.TypeCount(), before + 2);

  // A C-style descriptor finds the registered type through the alias table.
  TTypeInfo cLong;
  // The registry has never seen the address of this descriptor, so just its kind and name can lead
  // to a row. The answer is the XML type int, not long, although the descriptor is named "long".
  cLong.Kind = tkInteger;
  cLong.Name = "long";
  EXPECT_EQ(Describe(registry.XmlTypeOf(&cLong)), "http://www.w3.org/2001/XMLSchema int");

  TRemotableTypeRegistry quiet;
  // A second registry is needed because the first one already holds both types. With automatic
  // registration off, an unknown type gives an empty result instead of a new row.
  quiet.SetAutoRegister(false);
  EXPECT_FALSE(quiet.XmlTypeOf(TypeInfoOf<TTypeRegColor>()).has_value());
  EXPECT_FALSE(quiet.XmlTypeOfClass(TTypeRegPoint::StaticClassInfo()).has_value());
}

TEST(TypeRegistryTest, AProgramPublishesTypesUnderNamesOfItsOwn) {
  const std::u16string ns = u"http://example.org/xsd";
  RegisterXmlType<TTypeRegPublished>(ns, u"Published");
  RegisterXmlType<TTypeRegPublishedList>(ns, u"ArrayOfint");
  TRemotableTypeRegistry &registry = TypeRegistry();
  EXPECT_EQ(Describe(registry.XmlTypeOfClass(TTypeRegPublished::StaticClassInfo())),
            "http://example.org/xsd Published");
  EXPECT_EQ(Describe(registry.XmlTypeOf(TypeInfoOf<TTypeRegPublishedList>())),
            "http://example.org/xsd ArrayOfint");
  EXPECT_EQ(registry.ClassForXml(ns, u"Published"), TTypeRegPublished::StaticClassInfo());
  EXPECT_EQ(registry.TypeForXml(ns, u"ArrayOfint"), TypeInfoOf<TTypeRegPublishedList>());
  // The C++ names in the unit's namespace are not published besides.
  EXPECT_EQ(registry.ClassForXml(u"urn:uGeometry", u"TTypeRegPublished"), nullptr);
  EXPECT_EQ(registry.TypeForXml(u"urn:uGeometry", u"TTypeRegPublishedList"), nullptr);
}

TEST(TypeRegistryTest, NamespacePrefixGoesIntoDefaultNamespaces) {
  TRemotableTypeRegistry registry;
  // The prefix is process-wide state, not a member of the registry, so it would reach other tests
  // if it stayed set.
  SetNamespacePrefix("acme");
  registry.AddTypeInfo(TypeInfoOf<TTypeRegColor>());
  // With neither a namespace nor a unit to build on, the default ends after the prefix and its
  // hyphen: "urn:" + "acme" + "-".
  registry.AddTypeInfo(TypeInfoOf<std::int8_t>(), {}, u"tiny"); // no unit for integers
  // The prefix is read when a type is added, not when it is looked up: this call comes before the
  // lookups, and they still answer with acme.
  SetNamespacePrefix("");
  EXPECT_EQ(Describe(registry.XmlTypeOf(TypeInfoOf<TTypeRegColor>())),
            "urn:acme-uColors TTypeRegColor");
  EXPECT_EQ(registry.TypeAt(registry.TypeCount() - 1).XmlNamespace, u"urn:acme-");
}

TEST(TypeRegistryTest, TypeOfVariant) {
  RegisterSOAPBuiltInTypes();
  TRemotableTypeRegistry registry;
  const struct {
    TVariant value;
    PTypeInfo want;
  } cases[] = {
      {TVariant(std::int16_t{1}), TypeInfoOf<std::int16_t>()},
      {TVariant(7), TypeInfoOf<std::int32_t>()},
      {TVariant(1.5f), TypeInfoOf<float>()},
      {TVariant(1.5), TypeInfoOf<double>()},
      {TVariant(TCurrency{15000}), TypeInfoOf<double>()},
      {TVariant(TDateTime{1.0}), &TXSDateTime::StaticClassInfo()->Type},
      {TVariant(u"x"), TypeInfoOf<std::u16string>()},
      {TVariant("x"), TypeInfoOf<std::u16string>()},
      {TVariant(true), TypeInfoOf<bool>()},
      {TVariant(std::int8_t{1}), TypeInfoOf<std::int8_t>()},
      {TVariant(std::uint8_t{1}), TypeInfoOf<std::uint8_t>()},
      {TVariant(std::uint16_t{1}), TypeInfoOf<std::uint16_t>()},
      {TVariant(std::uint32_t{1}), TypeInfoOf<std::uint32_t>()},
      {TVariant(std::int64_t{1}), TypeInfoOf<std::int64_t>()},
      {TVariant::CreateArray({{0, 1}}, varVariant), TypeInfoOf<TVariant>()},
      {TVariant::CreateArray({{0, 1}}, varInteger), TypeInfoOf<std::int32_t>()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value.VarType());
    EXPECT_EQ(registry.TypeOfVariant(c.value), c.want);
  }

  const struct {
    TVariant value;
    const char *message;
  } errors[] = {
      {TVariant::Interface(nullptr, true), "varDispatch type not supported"},
      {TVariant::Error(5), "varError type not supported"},
      {TVariant::Interface(nullptr), "Unsuppported variant type 13"},
      {TVariant(), "Unsuppported variant type 0"},
      {TVariant::Null(), "Unsuppported variant type 1"},
  };
  for (const auto &e : errors) {
    SCOPED_TRACE(e.message);
    EXPECT_EQ(test::MessageOf<ETypeRegistryException>([&] { registry.TypeOfVariant(e.value); }),
              e.message);
  }
}

TEST(TypeRegistryTest, SerializationOptionsAndPropertyNames) {
  TRemotableTypeRegistry registry;
  TClass point = TTypeRegPoint::StaticClassInfo();
  // A class that isn't registered yet reads as having no options instead of raising.
  EXPECT_EQ(registry.SerializationOptions(point), 0u);
  // An explicit namespace and name replace the default that would come from the unit uGeometry.
  registry.AddClassType(point, u"urn:geo", u"Point");
  registry.SetSerializationOptions(point, 0x5);
  EXPECT_EQ(registry.SerializationOptions(point), 0x5u);
  registry.RegisterExternalPropName(&point->Type, "X", u"x-coord");
  EXPECT_EQ(registry.ExternalPropertyName(&point->Type, "X"), u"x-coord");
  // A property without an external name comes back unchanged, so the lower-case "x" is answered
  // with itself and not with x-coord.
  EXPECT_EQ(registry.ExternalPropertyName(&point->Type, "x"), u"x"); // exact names only
  EXPECT_EQ(registry.InternalPropertyName(&point->Type, u"x-coord"), "X");
  EXPECT_EQ(registry.ClassForXml(u"urn:geo", u"Point"), point);
}

// Requests read both registries from many threads once start-up is over.
TEST(TypeRegistryTest, ConcurrentLookupsAgree) {
  // Must finish before the first thread starts. The types looked up below are in the built-in
  // table, so the threads read and don't register.
  RegisterStartupServices();
  TRemotableTypeRegistry &types = TypeRegistry();
  TInvokableClassRegistry &intfs = IntfRegistry();
  // Atomic because all four threads may add to it; the result is asserted once, after they have
  // ended.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto xml = types.XmlTypeOf(TypeInfoOf<std::int64_t>());
        if (!xml || xml->Name != u"long")
          ++mismatches;
        if (types.TypeForXml(Xsd, u"dateTime") != &TXSDateTime::StaticClassInfo()->Type)
          ++mismatches;
        // The action keeps its surrounding quotes, as a SOAPAction header carries them, and must
        // still resolve to the interface.
        auto found = intfs.ResolveActionOrPath("", "\"urn:uIntf-IMyInterface#SetValue\"");
        if (!found || found->IntfType->Name != "IMyInterface")
          ++mismatches;
      }
    });
  // The threads hold references to locals of this test, so they have to end before it returns and
  // before the counter is read.
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace skiff
