#include <skiff/registry/intf_metadata.h>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {
constexpr std::string_view MsgNoRTTI = "Interface %s has no RTTI";
constexpr std::string_view MsgNoParamRTTI = "Parameter %s on Method %s of Interface %s has no RTTI";

PTypeInfo ParentOf(PTypeInfo intf) { return intf->Intf->Parent ? intf->Intf->Parent() : nullptr; }

// Method slots of `intf` and its ancestors. Counting only described interfaces stops at the
// first ancestor without descriptions: it and everything above it count 0.
int SlotCount(PTypeInfo intf, bool describedOnly) {
  const bool counted = intf->Intf->HasMethodInfo || !describedOnly;
  if (!counted)
    return 0;
  PTypeInfo parent = ParentOf(intf);
  // With a root of 3 undescribed slots and a described child of 2 methods, the child counts 3 + 2
  // = 5 in full mode but 0 + 2 = 2 when describedOnly is set.
  return (parent ? SlotCount(parent, describedOnly) : 0) + intf->Intf->MethodCount;
}

std::string QualifiedName(PTypeInfo intf) {
  return std::string(intf->UnitName) + "." + std::string(intf->Name);
}

void FillMethods(PTypeInfo owner, PTypeInfo described, int first, TIntfMetaData &md) {
  const TIntfInfo &info = *owner->Intf;
  for (std::size_t k = 0; k < info.Methods.size(); ++k) {
    const TMethodDesc &m = info.Methods[k];
    TIntfMethEntry &e = md.MethodEntries[static_cast<std::size_t>(first) + k];
    e.EntryName = std::string(m.Name);
    e.Convention = m.CC;
    e.ArgCount = static_cast<std::int32_t>(m.Params.size()) - 1;
    e.Slot = first + static_cast<int>(k);
    e.Described = true;
    e.Adapter = m.Adapter;
    e.Faults.clear();
    for (TTypeInfoGetter fault : m.Faults)
      e.Faults.push_back(fault());
    e.Args.clear();
    for (std::size_t p = 0; p < m.Params.size(); ++p) {
      const TParamDesc &param = m.Params[p];
      PTypeInfo type = param.Type ? param.Type() : nullptr;
      if (type == nullptr)
        throw EInterfaceRTTIException(
            Format(MsgNoParamRTTI, param.Name, m.Name, QualifiedName(described)));
      if (p == 0)
        e.ReceiverType = type;
      else
        e.Args.push_back(TIntfParamEntry{param.Flags, std::string(param.Name), type});
    }
    e.ResultType = m.ResultType ? m.ResultType() : nullptr;
  }
}
} // namespace

void DescribeInterface(PTypeInfo intf, TIntfMetaData &md, bool allAncestorSlots) {
  const bool describedOnly = !allAncestorSlots;
  PTypeInfo parent = ParentOf(intf);
  // This count ignores the mode, so in described-only mode it can exceed the index at which the
  // interface's own methods start.
  md.InheritedSlotCount = parent ? SlotCount(parent, false) : 0;
  const int describedBase = parent ? SlotCount(parent, true) : 0;

  md.IntfName = std::string(intf->Name);
  md.DeclaringUnit = std::string(intf->UnitName);
  md.IntfGuid = intf->Intf->Guid;
  md.ParentType = parent;
  md.IntfType = intf;

  if (!intf->Intf->HasMethodInfo)
    throw EInterfaceRTTIException(Format(MsgNoRTTI, QualifiedName(intf)));

  // Take a 3-slot undescribed root, a described parent of 2 methods and this interface with 1:
  // full mode gives offset 5 and 6 entries, described-only mode offset 2 and 3 entries. Slots not
  // filled below stay default entries with an empty name.
  const int offset = allAncestorSlots ? md.InheritedSlotCount : describedBase;
  md.MethodEntries.assign(static_cast<std::size_t>(offset + intf->Intf->MethodCount),
                          TIntfMethEntry{});
  FillMethods(intf, intf, offset, md);

  // Ancestors nearest first; an undescribed one leaves its slots, and all above, placeholders.
  for (PTypeInfo a = parent; a != nullptr;) {
    PTypeInfo above = ParentOf(a);
    const bool counted = a->Intf->HasMethodInfo || !describedOnly;
    // base is where the block of a starts, namely the number of slots above it. A base of 0 means
    // the block opens the table, so nothing further up has room in it and the walk ends.
    const int base = (above && counted) ? SlotCount(above, describedOnly) : 0;
    if (!a->Intf->HasMethodInfo)
      break;
    FillMethods(a, intf, base, md);
    if (base <= 0)
      break;
    a = above;
  }
}

// With argCount 2, a method of 3 arguments, one of them out, fits because 2 + 1 = 3. If no entry
// fits the count, the search is repeated by name alone, so a differing count still finds a method
// whose name is unique.
int LookupMethodIndex(const TIntfMetaData &md, std::string_view name, int argCount) {
  int matches = 0;
  int last = -1;
  for (std::size_t i = 0; i < md.MethodEntries.size(); ++i) {
    const TIntfMethEntry &e = md.MethodEntries[i];
    if (!SameTextIgnoreCase(e.EntryName, name))
      continue;
    if (argCount != -1) {
      int outArgs = 0;
      for (const TIntfParamEntry &arg : e.Args)
        if (arg.ArgFlags.Contains(pfOut))
          ++outArgs;
      // Out arguments are not sent in a request.
      if (argCount + outArgs != e.ArgCount)
        continue;
    }
    ++matches;
    last = static_cast<int>(i);
  }
  if (matches == 0 && argCount != -1)
    return LookupMethodIndex(md, name, -1);
  return matches >= 2 ? -1 : last;
}

PTypeInfo ArrayElementInfo(PTypeInfo array, int &depth) {
  PTypeInfo element = array->ElType2 ? array->ElType2() : nullptr;
  depth = 1;
  // Only the depth of the nested call is used; the returned element stays the immediate one. An
  // array of arrays of integers gets inner 1 and so depth 2.
  if (element != nullptr && element->Kind == tkDynArray) {
    int inner = 0;
    ArrayElementInfo(element, inner);
    depth += inner;
  }
  return element;
}

PTypeInfo ArrayInnerType(PTypeInfo array, std::string &arrayName) {
  arrayName = std::string(array->Name);
  if (array->ElType)
    return array->ElType();
  if (array->ElType2)
    return array->ElType2();
  return nullptr;
}

namespace {
struct TAlias {
  std::string_view Registered;
  std::string_view CStyle;
};
// Searched in order: the first pair with the C-style name decides.
constexpr TAlias AliasTable[] = {
    {"Boolean", "bool"},          {"Char", "char"},
    {"Char", "signed char"},      {"Byte", "unsigned char"},
    {"SmallInt", "short"},        {"Word", "unsigned short"},
    {"Integer", "int"},           {"Cardinal", "unsigned int"},
    {"Integer", "long"},          {"Cardinal", "unsigned long"},
    {"Int64", "__int64"},         {"Int64", "unsigned __int64"},
    {"Single", "float"},          {"Double", "double"},
    {"Extended", "long double"},  {"String", "AnsiString"},
    {"WideString", "WideString"},
};
} // namespace

// The aliases run one way: registered Integer matches long, but registered long does not match
// Integer.
bool TypeNameAliasMatch(std::string_view registered, std::string_view other) {
  if (registered == other)
    return true;
  for (const TAlias &alias : AliasTable)
    if (alias.CStyle == other)
      return registered == alias.Registered;
  return false;
}

// Two null descriptors match through identity, a single null does not. Kinds must agree before
// names are compared, and the unit name plays no part.
bool TypesMatch(PTypeInfo registered, PTypeInfo other) {
  if (registered == other)
    return true;
  if (registered == nullptr || other == nullptr || registered->Kind != other->Kind)
    return false;
  return TypeNameAliasMatch(registered->Name, other->Name);
}

bool PassedByReference(TParamFlags flags, PTypeInfo type, CallingConvention cc) {
  if (type->Kind == tkString)
    return true;
  if (flags.Contains(pfVar) || flags.Contains(pfOut))
    return true;
  return type->Kind == tkVariant && (flags.Contains(pfConst) || cc == ccPascal);
}

namespace {
int FloatSize(TFloatType floatType) {
  switch (floatType) {
  case ftSingle:
    return 4;
  case ftDouble:
    return 8;
  case ftExtended:
    return 10;
  case ftComp:
  case ftCurr:
    return 8;
  }
  return 8;
}
} // namespace

int ValueSize(PTypeInfo type) {
  switch (type->Kind) {
  case tkInteger:
    switch (type->OrdType) {
    case otSByte:
    case otUByte:
      return 1;
    case otSWord:
    case otUWord:
      return 2;
    case otSLong:
    case otULong:
      return 4;
    }
    return 4;
  case tkChar:
  case tkEnumeration:
    return 1;
  case tkFloat:
    return FloatSize(type->FloatType);
  case tkWChar:
    return 2;
  case tkVariant:
    return 16;
  case tkInt64:
    return 8;
  default:
    return 4; // one reference
  }
}

int StackSlotSize(PTypeInfo type, CallingConvention cc) {
  int size = 4;
  switch (type->Kind) {
  case tkFloat:
    size = FloatSize(type->FloatType);
    break;
  case tkVariant:
    size = (cc == ccCdecl || cc == ccStdCall || cc == ccSafeCall) ? 16 : 4;
    break;
  case tkInt64:
    size = 8;
    break;
  default:
    break;
  }
  // Rounds up to whole 4-byte slots: a 10-byte extended gives (10 + 3) / 4 * 4 = 12, where
  // ValueSize reports the bare 10.
  return (size + 3) / 4 * 4;
}

bool ResultByHiddenReference(PTypeInfo type) {
  switch (type->Kind) {
  case tkString:
  case tkLString:
  case tkWString:
  case tkVariant:
  case tkDynArray:
    return true;
  default:
    return false;
  }
}

// Null is accepted because an entry's ResultType is null when the method descriptor supplies no
// result type.
bool IsFloatKind(PTypeInfo type) { return type != nullptr && type->Kind == tkFloat; }
bool IsInt64Kind(PTypeInfo type) { return type != nullptr && type->Kind == tkInt64; }

} // namespace skiff
