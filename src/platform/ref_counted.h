#pragma once
// Objects made without an owner live while someone holds a reference; TRef holds one.
#include <atomic>
#include <utility>

namespace skiff {

class TRefCounted {
public:
  // Both give the count left, as the interfaces' AddRef and Release report it.
  int AddRef() const noexcept { return FCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int Release() const noexcept {
    const int left = FCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
      LastReleased();
    return left;
  }
  int RefCount() const noexcept { return FCount.load(std::memory_order_relaxed); }

protected:
  TRefCounted() = default;
  TRefCounted(const TRefCounted &) = delete;
  TRefCounted &operator=(const TRefCounted &) = delete;
  virtual ~TRefCounted() = default;
  // The constructor runs holding one reference, so handing out `this` there cannot free the
  // object early; the factory gives that reference back once construction is done.
  void EndConstruction() const noexcept { FCount.fetch_sub(1, std::memory_order_release); }
  // Runs when the count drops to zero. An object that has an owner besides its references
  // overrides it to stay alive; everything else ends here.
  virtual void LastReleased() const noexcept {
    delete this; // the one place where an object is freed by its count
  }

private:
  mutable std::atomic<int> FCount{1};
};

// Smart reference for anything with AddRef/Release (TRefCounted objects and interfaces).
template <class T> class TRef {
public:
  TRef() noexcept = default;
  TRef(std::nullptr_t) noexcept {}
  explicit TRef(T *p) noexcept : FPtr(p) {
    if (FPtr)
      FPtr->AddRef();
  }
  TRef(const TRef &other) noexcept : TRef(other.FPtr) {}
  TRef(TRef &&other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
  template <class U> TRef(const TRef<U> &other) noexcept : TRef(other.Get()) {}
  ~TRef() { Reset(); }

  TRef &operator=(TRef other) noexcept {
    std::swap(FPtr, other.FPtr);
    return *this;
  }

  // Takes over a reference the caller already holds.
  static TRef Adopt(T *p) noexcept {
    TRef r;
    r.FPtr = p;
    return r;
  }
  void Reset() noexcept {
    if (T *p = std::exchange(FPtr, nullptr))
      p->Release();
  }

  T *Get() const noexcept { return FPtr; }
  T *operator->() const noexcept { return FPtr; }
  T &operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }

private:
  T *FPtr = nullptr;
};

} // namespace skiff
