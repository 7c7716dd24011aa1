/*
 * Checks how an interface descriptor is turned into method metadata and how the type helpers
 * around it answer. The tests share a path: a descriptor from TypeInfoOf goes into
 * DescribeInterface, which fills a TIntfMetaData whose MethodEntries are then compared or searched
 * by LookupMethodIndex. The remaining tests feed descriptors straight into the helpers for array
 * elements, type name aliases, parameter passing and published properties. Entry positions depend
 * on the mode: with all slots requested, undescribed methods take up places, so the same method
 * has a different index than in the described-only list.
 */
#include <skiff/registry/intf_metadata.h>

#include <gtest/gtest.h>

#include <skiff/services/service_intfs.h>
#include <skiff/wsdl/wsdl_publish_intf.h>

namespace skiff {

// Small interfaces that show what the program's own interfaces do not: overloads that differ
// in case, out arguments, inheritance without own methods, a parameter without a descriptor.
struct IMetaOverloads : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F00000001}");
  virtual std::int32_t Get() = 0;
  // To C++ this is a different function from Get, but a lookup that ignores case finds both, so
  // only the argument count can separate them.
  virtual void get(std::int32_t a) = 0;
  // TOut marks copy as an out parameter, so Echo declares two parameters but counts as one when a
  // caller states how many arguments it sends.
  virtual void Echo(const std::u16string &text, TOut<std::string> copy) = 0;
};
SKIFF_INTERFACE(IMetaOverloads, IInvokable, "uMeta", Method<&IMetaOverloads::Get>("Get", ccCdecl),
                Method<&IMetaOverloads::get>("get", ccPascal, "a"),
                Method<&IMetaOverloads::Echo>("Echo", ccStdCall, "text", "copy"));

// Adds no methods of its own, so whatever is described for it comes from IMetaOverloads. Its
// inherited count is therefore 6: the root's three slots plus the parent's three.
struct IMetaInherits : IMetaOverloads {
  static constexpr TGUID IID = GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F00000002}");
};
SKIFF_INTERFACE(IMetaInherits, IMetaOverloads, "uMeta");

// A parameter type registered as having no type information, which makes any method that takes it
// impossible to describe.
struct TMetaOpaque {};
SKIFF_NO_TYPE_INFO(TMetaOpaque);

struct IMetaOpaque : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F00000003}");
  virtual void Take(TMetaOpaque blob) = 0;
};
SKIFF_INTERFACE(IMetaOpaque, IInvokable, "uOpaque",
                Method<&IMetaOpaque::Take>("Take", ccStdCall, "blob"));

// Its own method Fine is describable, so a failure here can only come from the inherited Take.
struct IMetaOpaqueChild : IMetaOpaque {
  static constexpr TGUID IID = GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F00000004}");
  virtual void Fine() = 0;
};
SKIFF_INTERFACE(IMetaOpaqueChild, IMetaOpaque, "uOpaqueChild",
                Method<&IMetaOpaqueChild::Fine>("Fine", ccStdCall));

namespace {

// Entry names in slot order, placeholders as "-".
std::string EntryNames(const TIntfMetaData &md) {
  std::string out;
  for (const TIntfMethEntry &e : md.MethodEntries) {
    if (!out.empty())
      out += ",";
    // The Described flag decides, not the name, so a described method that lost its name would
    // show up as an empty item and not as a dash.
    out += e.Described ? e.EntryName : "-";
  }
  return out;
}

TEST(IntfMetadataTest, DescribesInterfacesInBothModes) {
  // The inherited count must not change with the mode, while the list of names does. IMySOAPDM
  // shows the sum: three placeholders plus seven inherited methods give 10, and nothing of its own
  // follows.
  const struct {
    PTypeInfo intf;
    bool allSlots;
    int inherited;
    const char *names;
  } cases[] = {
      {TypeInfoOf<IMyInterface>(), true, 3, "-,-,-,GetValue,SetValue"},
      {TypeInfoOf<IMyInterface>(), false, 3, "GetValue,SetValue"},
      {TypeInfoOf<IMySOAPDM>(), true, 10,
       "-,-,-,SAS_ApplyUpdates,SAS_GetRecords,SAS_DataRequest,SAS_GetProviderNames,"
       "SAS_GetParams,SAS_RowRequest,SAS_Execute"},
      {TypeInfoOf<IMySOAPDM>(), false, 10,
       "SAS_ApplyUpdates,SAS_GetRecords,SAS_DataRequest,SAS_GetProviderNames,SAS_GetParams,"
       "SAS_RowRequest,SAS_Execute"},
      // The automation parent has four undescribed slots above the root's three.
      {TypeInfoOf<IAppServer>(), true, 7,
       "-,-,-,-,-,-,-,AS_ApplyUpdates,AS_GetRecords,AS_DataRequest,AS_GetProviderNames,"
       "AS_GetParams,AS_RowRequest,AS_Execute"},
      {TypeInfoOf<IAppServer>(), false, 7,
       "AS_ApplyUpdates,AS_GetRecords,AS_DataRequest,AS_GetProviderNames,AS_GetParams,"
       "AS_RowRequest,AS_Execute"},
      {TypeInfoOf<IWSDLPublish>(), false, 3,
       "GetPortTypeList,GetWSDLForPortType,GetTypeSystemsList,GetXSDForTypeSystem"},
      {TypeInfoOf<InquireSoap>(), true, 3, "-,-,-"},
      {TypeInfoOf<IMetaInherits>(), false, 6, "Get,get,Echo"},
      {TypeInfoOf<IMetaInherits>(), true, 6, "-,-,-,Get,get,Echo"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.intf->Name) + (c.allSlots ? " all" : " described"));
    // A fresh object for each case keeps entries of the previous interface out of the comparison.
    TIntfMetaData md;
    DescribeInterface(c.intf, md, c.allSlots);
    EXPECT_EQ(md.IntfName, c.intf->Name);
    EXPECT_EQ(md.InheritedSlotCount, c.inherited);
    EXPECT_EQ(EntryNames(md), c.names);
    EXPECT_EQ(md.IntfType, c.intf);
    // Slot is the position in this list and so depends on the mode: GetValue of IMyInterface has
    // slot 3 when all slots are listed and slot 0 when only described ones are. Placeholders are
    // skipped because nothing is promised about their Slot.
    for (std::size_t i = 0; i < md.MethodEntries.size(); ++i) {
      if (md.MethodEntries[i].Described) {
        EXPECT_EQ(md.MethodEntries[i].Slot, static_cast<int>(i));
      }
    }
  }
}

TEST(IntfMetadataTest, MyInterfaceEntriesCarryTheDeclaredSignature) {
  TIntfMetaData md;
  // All slots are requested, so the root's three placeholders come first and GetValue and SetValue
  // land at 3 and 4.
  DescribeInterface(TypeInfoOf<IMyInterface>(), md, true);
  EXPECT_EQ(md.DeclaringUnit, "uIntf");
  EXPECT_EQ(GUIDToString(md.IntfGuid), "{5878A373-4F55-4D1D-86B0-B1465DA0BF30}");
  EXPECT_EQ(md.ParentType, TypeInfoOf<IInvokable>());
  ASSERT_EQ(md.MethodEntries.size(), 5u);
  // A placeholder has an empty name and a null adapter, so code that walks the full list has to
  // skip it before calling through the adapter.
  EXPECT_EQ(md.MethodEntries[0].EntryName, "");
  EXPECT_EQ(md.MethodEntries[0].Adapter, nullptr);

  const TIntfMethEntry &get = md.MethodEntries[3];
  EXPECT_EQ(CallingConventionName(get.Convention), "STDCALL");
  EXPECT_EQ(get.ArgCount, 0);
  // This has to stop the test on null, because the next lines dereference the pointer.
  ASSERT_NE(get.ResultType, nullptr);
  EXPECT_EQ(get.ResultType->Name, "String");
  EXPECT_EQ(TypeKindName(get.ResultType->Kind), "LString");
  EXPECT_EQ(get.ReceiverType, TypeInfoOf<IMyInterface>());

  const TIntfMethEntry &set = md.MethodEntries[4];
  EXPECT_EQ(set.Slot, 4);
  // A null ResultType is how a procedure is told from a function.
  EXPECT_EQ(set.ResultType, nullptr);
  ASSERT_EQ(set.Args.size(), 1u);
  EXPECT_EQ(set.Args[0].ArgName, "aValue");
  EXPECT_EQ(set.Args[0].ArgType->Name, "String");
  EXPECT_TRUE(set.Args[0].ArgFlags.Empty());
}

TEST(IntfMetadataTest, ParameterFlagsFollowTheDeclaration) {
  TIntfMetaData md;
  // Only described methods are listed here, so index 0 is AS_ApplyUpdates and not a root slot.
  DescribeInterface(TypeInfoOf<IAppServer>(), md, false);
  const TIntfMethEntry &apply = md.MethodEntries[0];
  EXPECT_EQ(CallingConventionName(apply.Convention), "SAFECALL");
  // The result is not counted as an argument, although the method returns one. The check also
  // keeps the loop below within the arguments.
  ASSERT_EQ(apply.ArgCount, 5);
  const struct {
    const char *name;
    const char *type;
    std::uint64_t flags;
  } want[] = {
      {"ProviderName", "WideString", 1u << pfConst},
      {"Delta", "OleVariant", 0},
      {"MaxErrors", "Integer", 0},
      {"ErrorCount", "Integer", 1u << pfOut},
      {"OwnerData", "OleVariant", 1u << pfVar},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(apply.Args[i].ArgName, want[i].name);
    EXPECT_EQ(apply.Args[i].ArgType->Name, want[i].type);
    // The whole bit set is compared, so a flag too many fails just as a missing one does. Zero
    // means a plain value parameter.
    EXPECT_EQ(apply.Args[i].ArgFlags.ToBits(), want[i].flags);
  }
  EXPECT_EQ(apply.ResultType->Name, "OleVariant");
  EXPECT_EQ(md.MethodEntries[3].ResultType->Name, "OleVariant"); // AS_GetProviderNames

  TIntfMetaData soap;
  DescribeInterface(TypeInfoOf<IAppServerSOAP>(), soap, false);
  // The same position that gives OleVariant in IAppServer gives a string array here, so the two
  // interfaces cannot share result handling.
  EXPECT_EQ(soap.MethodEntries[3].ResultType->Name, "TWideStringDynArray");
  EXPECT_EQ(soap.MethodEntries[6].ResultType, nullptr); // SAS_Execute is a procedure
}

TEST(IntfMetadataTest, UndescribableInterfacesRaise) {
  TIntfMetaData md;
  try {
    DescribeInterface(TypeInfoOf<IDispatch>(), md, true);
    // FAIL records the failure and leaves the test; it throws nothing that the handler below could
    // catch by mistake.
    FAIL() << "no exception";
  } catch (const EInterfaceRTTIException &e) {
    EXPECT_STREQ(e.what(), "Interface System.IDispatch has no RTTI");
  }
  try {
    DescribeInterface(TypeInfoOf<IMetaOpaque>(), md, true);
    FAIL() << "no exception";
  } catch (const EInterfaceRTTIException &e) {
    EXPECT_STREQ(e.what(),
                 "Parameter blob on Method Take of Interface uOpaque.IMetaOpaque has no RTTI");
  }
  // The interface named is the one being described, also for an inherited method.
  try {
    // Leaving out undescribed slots does not help: inherited methods that are described are still
    // walked, so Take is reached and raises.
    DescribeInterface(TypeInfoOf<IMetaOpaqueChild>(), md, false);
    FAIL() << "no exception";
  } catch (const EInterfaceRTTIException &e) {
    EXPECT_STREQ(
        e.what(),
        "Parameter blob on Method Take of Interface uOpaqueChild.IMetaOpaqueChild has no RTTI");
  }
}

TEST(IntfMetadataTest, LookupMethodIndexTellsOverloadsApart) {
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<IMetaInherits>(), md, true); // Get 3, get 4, Echo 5
  // A count of -1 asks for a match by name alone, which ignores case. A result of -1 means that no
  // method, or more than one, fits.
  const struct {
    const char *name;
    int count;
    int want;
  } cases[] = {
      {"GET", -1, -1},                     // ambiguous
      {"GET", 0, 3},                       // only Get takes no argument
      {"get", 1, 4},       {"Echo", 1, 5}, // the out argument is not sent
      {"echo", 2, 5},                      // fits no overload: falls back to the name alone
      {"Get", 7, -1},                      // falls back, and the name alone is ambiguous
      {"Missing", -1, -1}, {"GetValue", -1, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.count));
    EXPECT_EQ(LookupMethodIndex(md, c.name, c.count), c.want);
  }
}

TEST(IntfMetadataTest, ArrayElementsAndDepth) {
  using TMatrix = TDynArray<TIntegerDynArray, struct TMetaMatrixTag>;
  // Builds the descriptor once in a function-local static, so every call returns the same valid
  // pointer.
  struct TMatrixInfo {
    static PTypeInfo Info() {
      static const TTypeInfo info = MakeDynArrayInfo<TMatrix>("TMetaMatrix", "uMeta");
      return &info;
    }
  };
  int depth = 0;
  EXPECT_EQ(ArrayElementInfo(TypeInfoOf<TIntegerDynArray>(), depth), TypeInfoOf<std::int32_t>());
  EXPECT_EQ(depth, 1);
  // One call peels off one array level, so the matrix yields its row type and not Integer.
  EXPECT_EQ(ArrayElementInfo(TMatrixInfo::Info(), depth), TypeInfoOf<TIntegerDynArray>());
  EXPECT_EQ(depth, 2);

  std::string name;
  EXPECT_EQ(ArrayInnerType(TypeInfoOf<TWideStringDynArray>(), name), TypeInfoOf<std::u16string>());
  // The name written back is that of the array type itself, not of the element it returns.
  EXPECT_EQ(name, "TWideStringDynArray");
  EXPECT_EQ(ArrayInnerType(TMatrixInfo::Info(), name), TypeInfoOf<TIntegerDynArray>());
  EXPECT_EQ(name, "TMetaMatrix");
}

TEST(IntfMetadataTest, TypeNamesMatchThroughCStyleAliases) {
  // The relation has a direction: the registered name comes first and the C-style name second, so
  // swapping Integer and long turns a match into a mismatch. Equal names match, but case counts.
  const struct {
    const char *registered;
    const char *other;
    bool want;
  } cases[] = {
      {"Integer", "long", true},           {"long", "Integer", false},
      {"Int64", "unsigned __int64", true}, {"String", "AnsiString", true},
      {"Char", "signed char", true},       {"Byte", "char", false}, // char names Char first
      {"Integer", "Integer", true},        {"integer", "Integer", false},
      {"Cardinal", "unsigned long", true}, {"Double", "float", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.registered) + " / " + c.other);
    EXPECT_EQ(TypeNameAliasMatch(c.registered, c.other), c.want);
  }
  // A hand-made descriptor at its own address shows that TypesMatch goes by kind and name and does
  // not need identical pointers.
  TTypeInfo cLong;
  cLong.Kind = tkInteger;
  cLong.Name = "long";
  EXPECT_TRUE(TypesMatch(TypeInfoOf<std::int32_t>(), &cLong));
  EXPECT_FALSE(TypesMatch(&cLong, TypeInfoOf<std::int32_t>()));
  cLong.Kind = tkInt64; // same name, other kind
  EXPECT_FALSE(TypesMatch(TypeInfoOf<std::int32_t>(), &cLong));
}

TEST(IntfMetadataTest, PassingRules) {
  const PTypeInfo variant = TypeInfoOf<TVariant>();
  const PTypeInfo extended = TypeInfoOf<long double>();
  // An extended value holds 10 bytes but takes 12 on the stack, the next multiple of 4. In the
  // same way a 2-byte Smallint takes 4.
  EXPECT_EQ(StackSlotSize(extended, ccStdCall), 12);
  EXPECT_EQ(ValueSize(extended), 10);
  EXPECT_EQ(StackSlotSize(variant, ccStdCall), 16);
  // With ccReg the variant's slot holds an address, hence 4 bytes where ccStdCall places the full
  // 16 bytes.
  EXPECT_EQ(StackSlotSize(variant, ccReg), 4);
  EXPECT_EQ(StackSlotSize(TypeInfoOf<std::int16_t>(), ccCdecl), 4);
  EXPECT_EQ(ValueSize(TypeInfoOf<std::int16_t>()), 2);
  EXPECT_EQ(ValueSize(TypeInfoOf<bool>()), 1);
  EXPECT_EQ(ValueSize(TypeInfoOf<TCurrency>()), 8);
  // A string counts as a 4-byte pointer, whatever size std::string has in the running program.
  EXPECT_EQ(ValueSize(TypeInfoOf<std::string>()), 4);

  // For a variant both the flag and the convention matter: plain stdcall copies it, while const or
  // ccPascal passes an address. For an integer const changes nothing, but out needs an address to
  // write to.
  EXPECT_FALSE(PassedByReference({}, variant, ccStdCall));
  EXPECT_TRUE(PassedByReference({pfConst}, variant, ccStdCall));
  EXPECT_TRUE(PassedByReference({}, variant, ccPascal));
  EXPECT_TRUE(PassedByReference({pfOut}, TypeInfoOf<std::int32_t>(), ccStdCall));
  EXPECT_FALSE(PassedByReference({pfConst}, TypeInfoOf<std::int32_t>(), ccStdCall));
  EXPECT_TRUE(PassedByReference({}, TypeInfoOf<TShortString>(), ccCdecl));

  // Strings and dynamic arrays are returned through an extra address supplied by the caller; a
  // 64-bit integer is not.
  EXPECT_TRUE(ResultByHiddenReference(TypeInfoOf<std::string>()));
  EXPECT_TRUE(ResultByHiddenReference(TypeInfoOf<TWideStringDynArray>()));
  EXPECT_FALSE(ResultByHiddenReference(TypeInfoOf<std::int64_t>()));
  EXPECT_TRUE(IsInt64Kind(TypeInfoOf<std::int64_t>()));
  EXPECT_TRUE(IsFloatKind(TypeInfoOf<TDateTime>()));
}

// Its two properties take name indexes 0 and 1, which pushes the first property of a derived class
// to index 2.
class TMetaPropBase : public TRemotable {
  SKIFF_CLASS(TMetaPropBase, TRemotable, "uMeta", Property<&TMetaPropBase::Name>("Name"),
              Property<&TMetaPropBase::Size>("Size"))
public:
  std::u16string Name;
  std::int32_t Size = 0;
};

// Adds one property marked as not stored, so that own and inherited properties, and stored and
// unstored ones, can be told apart.
class TMetaPropChild : public TMetaPropBase {
  SKIFF_CLASS(TMetaPropChild, TMetaPropBase, "uMeta",
              Property<&TMetaPropChild::Tag>("Tag").NotStored())
public:
  std::string Tag;
};

TEST(IntfMetadataTest, PublishedPropertiesOfAClassFillOnlyItsOwnSlots) {
  std::vector<const TPropInfo *> props;
  // The count covers inherited properties too: two from the base and one of its own. The list has
  // room for all three, but the inherited places stay null.
  ASSERT_EQ(ListPublishedProperties(TMetaPropChild::StaticClassInfo(), props), 3);
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0], nullptr); // inherited: the caller skips them
  EXPECT_EQ(props[1], nullptr);
  ASSERT_NE(props[2], nullptr);
  EXPECT_EQ(props[2]->Name, "Tag");
  EXPECT_EQ(props[2]->NameIndex, 2);
  EXPECT_FALSE(IsPropertyStored(*props[2]));

  ASSERT_EQ(ListPublishedProperties(TMetaPropBase::StaticClassInfo(), props), 2);
  EXPECT_EQ(props[1]->Name, "Size");
  EXPECT_EQ(props[1]->Type(), TypeInfoOf<std::int32_t>());
  EXPECT_TRUE(IsPropertyStored(*props[1]));
  EXPECT_EQ(ListPublishedProperties(TRemotable::StaticClassInfo(), props), 0);

  // Values go in and out through the property's native storage.
  TMetaPropChild obj;
  // Values pass through bare addresses, so the variable must have the exact type the property
  // reports, here std::int32_t.
  const std::int32_t size = 42;
  props[1]->Write(obj, &size);
  std::int32_t read = 0;
  props[1]->Read(obj, &read);
  EXPECT_EQ(obj.Size, 42);
  EXPECT_EQ(read, 42);
}

} // namespace
} // namespace skiff
