#pragma once
// Interface metadata built from interface descriptors, read by the registry, the call path,
// the SOAP reader and writer and the WSDL generator; plus the small type rules they share.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/platform/guid.h>
#include <skiff/registry/type_info.h>

namespace skiff {

class EInterfaceRTTIException : public Exception {
public:
  using Exception::Exception;
};

struct TIntfParamEntry {
  TParamFlags ArgFlags;
  std::string ArgName;
  PTypeInfo ArgType = nullptr;
};
using TIntfParamEntryArray = std::vector<TIntfParamEntry>;

struct TIntfMethEntry {
  std::string EntryName; // empty for a placeholder slot
  CallingConvention Convention = ccReg;
  std::int32_t Slot = 0;
  std::int32_t ArgCount = 0; // receiver excluded
  PTypeInfo ResultType = nullptr;
  PTypeInfo ReceiverType = nullptr;
  TIntfParamEntryArray Args;
  bool Described = false;
  // Calls the method from argument slots; nullptr for placeholder slots.
  TMethodAdapter Adapter = nullptr;
  // Fault classes the declaration names with Raises<E>(), in declaration order.
  std::vector<PTypeInfo> Faults;
};
using TIntfMethEntryArray = std::vector<TIntfMethEntry>;

struct TIntfMetaData {
  std::string IntfName;
  std::string DeclaringUnit;
  TIntfMethEntryArray MethodEntries;
  TGUID IntfGuid;
  PTypeInfo IntfType = nullptr;
  PTypeInfo ParentType = nullptr;
  std::int32_t InheritedSlotCount = 0;
};

// Builds the metadata of an interface. With allAncestorSlots the entries cover every slot of
// the method table (the root's three undescribed slots included); without, only the slots of
// described ancestors. Throws EInterfaceRTTIException for an interface without method
// descriptions or a parameter without a descriptor; md is then partly filled.
void DescribeInterface(PTypeInfo intf, TIntfMetaData &md, bool allAncestorSlots);

// Index into md.MethodEntries of the method `name` (ASCII case ignored) taking argCount
// non-out arguments (-1: any number); -1 when there is none or the name is ambiguous.
int LookupMethodIndex(const TIntfMetaData &md, std::string_view name, int argCount);

// The immediate element type of a dynamic array (nullptr when it has none) and the nesting
// depth (1 for an array of non-arrays).
PTypeInfo ArrayElementInfo(PTypeInfo array, int &depth);
// The element one level down (nullptr when none); arrayName receives the array's own name.
PTypeInfo ArrayInnerType(PTypeInfo array, std::string &arrayName);

// registered: the registry's descriptor; other: the one being matched (aliases apply to it).
bool TypesMatch(PTypeInfo registered, PTypeInfo other);
bool TypeNameAliasMatch(std::string_view registered, std::string_view other);

// Passing rules of native calls; the call path uses typed adapters, but these describe what a
// native frame would hold and stay part of the metadata's contract.
bool PassedByReference(TParamFlags flags, PTypeInfo type, CallingConvention cc);
int ValueSize(PTypeInfo type);
int StackSlotSize(PTypeInfo type, CallingConvention cc);
bool ResultByHiddenReference(PTypeInfo type);
bool IsFloatKind(PTypeInfo type);
bool IsInt64Kind(PTypeInfo type);

} // namespace skiff
