#include <skiff/soap/invocation.h>

#include <algorithm>
#include <stdexcept>

#include <skiff/platform/com_error.h>
#include <skiff/platform/format.h>

namespace skiff {

namespace {
constexpr std::string_view MsgNoInterface = "Class %s does not implement interface GUID %s";
constexpr std::string_view MsgBadConvention = "Unsupported calling convention: %s";
constexpr std::string_view MsgBlockExhausted = "Invocation context data block exhausted";

// One per thread, so calls running in parallel do not adopt each other's objects. It is null
// outside a guard.
thread_local TInvContext *ThreadContext = nullptr;

// Rounds up to a multiple of align, which must not be zero: AlignUp(13, 8) is 20 / 8 * 8 = 16, and
// 16 stays 16.
std::size_t AlignUp(std::size_t value, std::size_t align) {
  return (value + align - 1) / align * align;
}

// Releases the interface reference taken for a call on every path.
class TIntfHold {
public:
  // Takes over a reference that is already counted, so it adds none; intf must not be null.
  explicit TIntfHold(IInterface *intf) : FIntf(intf) {}
  ~TIntfHold() { FIntf->Release(); }
  TIntfHold(const TIntfHold &) = delete;
  TIntfHold &operator=(const TIntfHold &) = delete;

private:
  IInterface *FIntf;
};
} // namespace

// ---- TDataContext --------------------------------------------------------------------------

TDataContext::~TDataContext() {
  // A destroyed object may disown itself from this context while we walk, which only empties
  // its entry; index access keeps the walk valid.
  for (std::size_t i = 0; i < FObjects.size(); ++i) {
    TObject *obj = std::exchange(FObjects[i], nullptr);
    if (obj != nullptr && obj->InheritsFrom(TRemotable::StaticClassInfo()))
      delete obj;
  }
  FObjects.clear();
  DestroyTracked();
}

// Hands out the block front to back: with the offset at 5, a request for 8 bytes aligned to 8
// starts at 8 and moves the offset to 16. The block does not grow, because slots already handed
// out point into it.
void *TDataContext::Reserve(std::size_t size, std::size_t align) {
  std::size_t at = AlignUp(FDataOffset, align);
  if (FBlock == nullptr || at + size > FDataSize)
    throw Exception(std::string(MsgBlockExhausted));
  FDataOffset = at + size;
  return FBlock + at;
}

void TDataContext::ResetBlock(std::size_t size) {
  // Values still held in the old block are released before it goes.
  DestroyTracked();
  if (size <= sizeof(FInline)) {
    FData.reset();
    std::fill_n(FInline, size, std::byte{0});
    FBlock = FInline;
  } else {
    FData.reset(new std::byte[size]());
    FBlock = FData.get();
  }
  FDataSize = size;
  FDataOffset = 0;
}

// An object already listed is not added again, as a second entry would make the destructor delete
// it twice.
void TDataContext::AdoptObject(TObject *obj) {
  if (std::find(FObjects.begin(), FObjects.end(), obj) != FObjects.end())
    return;
  // Reuse the last entry a disowned object left empty.
  auto empty = std::find(FObjects.rbegin(), FObjects.rend(), nullptr);
  if (empty != FObjects.rend())
    *empty = obj;
  else
    FObjects.push_back(obj);
}

// Empties the entry instead of erasing it, so indexes stay valid for the destructor's walk. The
// context no longer deletes the object after this.
void TDataContext::DisownObject(TObject *obj) {
  auto it = std::find(FObjects.begin(), FObjects.end(), obj);
  if (it != FObjects.end())
    *it = nullptr;
}

void TDataContext::DestroyTracked() {
  if (FInlineTrackedCount == 0 && FMoreTracked.empty())
    return;
  unsigned kinds = 0;
  for (std::size_t i = 0; i < FInlineTrackedCount; ++i)
    kinds |= 1u << FInlineTracked[i].Kind;
  for (const TTracked &tracked : FMoreTracked)
    kinds |= 1u << tracked.Kind;
  // Kind by kind, in their order; a call mostly tracks one or two kinds.
  for (unsigned kind = 0; kinds != 0; ++kind, kinds >>= 1) {
    if ((kinds & 1u) == 0)
      continue;
    for (std::size_t i = 0; i < FInlineTrackedCount; ++i)
      if (FInlineTracked[i].Kind == kind)
        FInlineTracked[i].Type->Value.Destroy(FInlineTracked[i].Address);
    for (const TTracked &tracked : FMoreTracked)
      if (tracked.Kind == kind)
        tracked.Type->Value.Destroy(tracked.Address);
  }
  FInlineTrackedCount = 0;
  FMoreTracked.clear();
}

void TDataContext::Track(TTrackKind kind, void *address, PTypeInfo type) {
  const auto same = [&](const TTracked &t) { return t.Kind == kind && t.Address == address; };
  if (FInlineTrackedCount > 0 &&
      (std::any_of(FInlineTracked, FInlineTracked + FInlineTrackedCount, same) ||
       std::any_of(FMoreTracked.begin(), FMoreTracked.end(), same)))
    return;
  if (FInlineTrackedCount < InlineTracked)
    FInlineTracked[FInlineTrackedCount++] = TTracked{address, type, kind};
  else
    FMoreTracked.push_back(TTracked{address, type, kind});
}

void TDataContext::TrackString(void *address) {
  Track(trStrings, address, TypeInfoOf<std::string>());
}
void TDataContext::TrackWideString(void *address) {
  Track(trWideStrings, address, TypeInfoOf<std::u16string>());
}
void TDataContext::TrackVariant(void *address, PTypeInfo type) { Track(trVariants, address, type); }
void TDataContext::TrackArray(void *address, PTypeInfo type) { Track(trArrays, address, type); }

// ---- TInvContext ---------------------------------------------------------------------------

void TInvContext::PrepareFor(const TIntfMethEntry &entry) {
  // Every slot is sized and aligned by its native storage, so the block holds all of them.
  std::size_t size = 0;
  auto add = [&size](PTypeInfo type) {
    size = AlignUp(size, type->Value.Align) + type->Value.Size;
  };
  for (const TIntfParamEntry &arg : entry.Args)
    add(arg.ArgType);
  if (entry.ResultType)
    add(entry.ResultType);
  ResetBlock(size + alignof(std::max_align_t));
  FLentResult.reset();
  FSlotCount = static_cast<std::size_t>(entry.ArgCount) + 1;
  if (FSlotCount <= InlineSlots) {
    FMoreSlots.reset();
    FSlots = FInlineSlots;
  } else {
    FMoreSlots = std::make_unique<void *[]>(FSlotCount);
    FSlots = FMoreSlots.get();
  }
  std::fill_n(FSlots, FSlotCount, nullptr);
  FResultSlot = nullptr;
}

std::size_t TInvContext::SlotIndex(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FSlotCount)
    throw std::out_of_range("argument slot " + std::to_string(index));
  return static_cast<std::size_t>(index);
}

namespace {
void *NewSlot(TInvContext &ctx, PTypeInfo type) {
  void *slot = ctx.Reserve(type->Value.Size, type->Value.Align);
  type->Value.Construct(slot);
  return slot;
}
} // namespace

void TInvContext::AllocateSlots(const TIntfMethEntry &entry) {
  auto track = [this](void *slot, PTypeInfo type) {
    switch (type->Kind) {
    case tkVariant:
      TrackVariant(slot, type);
      break;
    case tkDynArray:
      TrackArray(slot, type);
      break;
    case tkLString:
      TrackString(slot);
      break;
    case tkWString:
      TrackWideString(slot);
      break;
    default:
      if (!type->Value.Trivial)
        Track(trOthers, slot, type);
      break;
    }
  };
  for (std::size_t i = 0; i < entry.Args.size(); ++i) {
    PTypeInfo type = entry.Args[i].ArgType;
    void *slot = NewSlot(*this, type);
    track(slot, type);
    FSlots[SlotIndex(static_cast<int>(i))] = slot;
  }
  if (entry.ResultType) {
    void *slot = NewSlot(*this, entry.ResultType);
    track(slot, entry.ResultType);
    FResultSlot = slot;
  }
}

void TInvContext::TakeLentResult(std::shared_ptr<const std::string> text) {
  FLentResult = std::move(text);
  // Writers only read the result; the text stays the lender's as it was.
  FResultSlot = const_cast<std::string *>(FLentResult.get());
}

TInvContext *CurrentInvContext() { return ThreadContext; }

TCurrentInvContextGuard::TCurrentInvContextGuard(TInvContext *context)
    : FOwner(context), FPrevious(std::exchange(ThreadContext, context)) {}

TCurrentInvContextGuard::~TCurrentInvContextGuard() { ThreadContext = FPrevious; }

// ---- TInterfaceInvoker ---------------------------------------------------------------------

void TInterfaceInvoker::CallMethod(TObject *obj, const TIntfMetaData &md, int methodIndex,
                                   TInvContext &ctx) {
  const TIntfMethEntry &e = md.MethodEntries.at(static_cast<std::size_t>(methodIndex));
  IInterface *intf = nullptr;
  if (!obj->GetInterface(md.IntfGuid, &intf))
    throw Exception(Format(MsgNoInterface, obj->ClassName(), GUIDToString(md.IntfGuid)));
  TIntfHold hold(intf);

  switch (e.Convention) {
  case ccCdecl:
  case ccPascal:
  case ccStdCall:
  case ccSafeCall:
    break;
  case ccReg:
  default:
    throw Exception(Format(MsgBadConvention, CallingConventionName(e.Convention)));
  }
  if (e.Adapter == nullptr) // a placeholder slot has nothing to call
    throw Exception(Format(MsgBadConvention, CallingConventionName(e.Convention)));

  TCallResult result{ctx.ResultSlot(), nullptr};
  if (e.Convention != ccSafeCall) {
    e.Adapter(*intf, ctx.ArgSlots(), result);
  } else {
    // The SAFECALL boundary: the callee's exception becomes a failure code plus error
    // information, and the failure code becomes an exception again on this side.
    HResult status = S_OK;
    try {
      e.Adapter(*intf, ctx.ArgSlots(), result);
    } catch (const Exception &error) {
      status = obj->SafeCallException(error);
    }
    if (Failed(status))
      SafeCallError(status);
  }
  if (result.Lent)
    ctx.TakeLentResult(std::move(result.Lent));
}

} // namespace skiff
