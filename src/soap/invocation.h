#pragma once
// The invocation context of one SOAP call: argument and result slots shared by the request
// reader, the method call and the response writer, and everything to release when the call is
// over. Also the thread's current context and the method call itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/type_info.h>

namespace skiff {

// Slots and owned objects of one call. Slots hold values in their native form (the storage
// type of their descriptor); strings, wide strings, variants and dynamic arrays in slots are
// tracked and released with the context.
class TDataContext : public TRemotableOwner {
public:
  TDataContext() = default;
  TDataContext(const TDataContext &) = delete;
  TDataContext &operator=(const TDataContext &) = delete;
  // Releases in this order: owned remotable objects, variants, arrays, strings, wide strings.
  virtual ~TDataContext();

  // The next `size` bytes of the data block, aligned; throws when the block is exhausted.
  void *Reserve(std::size_t size, std::size_t align = alignof(std::max_align_t));
  // Takes ownership of an object (destroyed with the context when it is a TRemotable).
  void AdoptObject(TObject *obj) override;
  // Gives up ownership; the entry becomes empty.
  void DisownObject(TObject *obj) override;
  // Remember a slot for release; tracking one address twice has no effect. A slot's value is
  // destroyed through its descriptor, so variants and arrays name their type.
  void TrackString(void *address);
  void TrackWideString(void *address);
  void TrackVariant(void *address, PTypeInfo type = TypeInfoOf<TVariant>());
  void TrackArray(void *address, PTypeInfo type);

protected:
  // (Re)allocates a zero-filled block of `size` bytes, releasing the slots of the previous one.
  void ResetBlock(std::size_t size);

private:
  // Kinds of tracked slot, in the order they are released.
  enum TTrackKind : std::uint8_t { trVariants, trArrays, trStrings, trWideStrings, trOthers };
  struct TTracked {
    void *Address;
    PTypeInfo Type;
    TTrackKind Kind;
  };
  void Track(TTrackKind kind, void *address, PTypeInfo type);
  void DestroyTracked();

  std::vector<TObject *> FObjects;
  std::size_t FDataOffset = 0;
  std::size_t FDataSize = 0;
  // The block: the inline buffer when the slots fit there (the usual case), else FData.
  std::byte *FBlock = nullptr;
  std::unique_ptr<std::byte[]> FData;
  alignas(std::max_align_t) std::byte FInline[256];
  // The tracked slots: a call's few fit in place, more go to the vector.
  static constexpr std::size_t InlineTracked = 8;
  TTracked FInlineTracked[InlineTracked];
  std::size_t FInlineTrackedCount = 0;
  std::vector<TTracked> FMoreTracked;

  friend class TInvContext;
};

class TInvContext : public TDataContext {
public:
  // Sizes the slot list to the method's arguments plus the result and the data block to hold
  // all of them.
  void PrepareFor(const TIntfMethEntry &entry);
  // Reserves and initialises every argument slot and the result slot (empty strings, empty
  // variants, empty arrays, zeros).
  void AllocateSlots(const TIntfMethEntry &entry);

  // Both throw std::out_of_range for an index past the method's arguments.
  void *ArgSlot(int index) const { return FSlots[SlotIndex(index)]; }
  void SetArgSlot(int index, void *address) { FSlots[SlotIndex(index)] = address; }
  void *ResultSlot() const { return FResultSlot; }
  void SetResultSlot(void *address) { FResultSlot = address; }
  // Makes a text the method lent (TCallResult::Lent) the result: the result slot then points
  // at it, read only, and the context keeps it until it is prepared again or freed.
  void TakeLentResult(std::shared_ptr<const std::string> text);
  // Typed access for code that knows the argument's type.
  template <class T> T &Arg(int index) const { return *static_cast<T *>(ArgSlot(index)); }
  template <class T> T &Result() const { return *static_cast<T *>(FResultSlot); }
  // The argument slots in order, as a method adapter takes them.
  void *const *ArgSlots() const { return FSlots; }

  // The user a UsernameToken of the request proved; empty without one.
  std::string AuthenticatedUser;

private:
  std::size_t SlotIndex(int index) const;

  // Most methods take few arguments: their slots are listed in place.
  static constexpr std::size_t InlineSlots = 8;
  void *FInlineSlots[InlineSlots] = {};
  std::unique_ptr<void *[]> FMoreSlots;
  void **FSlots = FInlineSlots;
  std::size_t FSlotCount = 0;
  void *FResultSlot = nullptr;
  std::shared_ptr<const std::string> FLentResult;
};

// The context of the call this thread is serving, or nullptr.
TInvContext *CurrentInvContext();

// Makes a context the thread's current one for its lifetime; restores the previous one.
class TCurrentInvContextGuard {
public:
  explicit TCurrentInvContextGuard(TInvContext *context);
  ~TCurrentInvContextGuard();
  TCurrentInvContextGuard(const TCurrentInvContextGuard &) = delete;
  TCurrentInvContextGuard &operator=(const TCurrentInvContextGuard &) = delete;

private:
  TCurrentRemotableOwnerGuard FOwner; // new remotable objects go to this context too
  TInvContext *FPrevious;
};

// Calls one method of an implementation object from the slots of a context. Holds no state.
class TInterfaceInvoker {
public:
  // Throws "Class %s does not implement interface GUID %s" when the object lacks the interface,
  // "Unsupported calling convention: %s" for REGISTER and unknown conventions, EOleException
  // for a failed SAFECALL method; other exceptions of the method pass unchanged. The interface
  // reference taken for the call is released on every path.
  void CallMethod(TObject *obj, const TIntfMetaData &md, int methodIndex, TInvContext &ctx);
};

} // namespace skiff
