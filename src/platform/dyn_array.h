#pragma once
// Dynamic arrays: value-semantics sequences of one element type. The tag makes two array types
// with the same element distinct C++ types (TCardinalDynArray and TLongWordDynArray), so each
// has its own type descriptor. Elements are always addressable, also for bool, because generic
// code reaches them by address.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

namespace skiff {

template <class T, class Tag = void> class TDynArray {
public:
  using value_type = T;

  TDynArray() = default;
  TDynArray(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T &item : items)
      push_back(item);
  }
  explicit TDynArray(std::size_t count) { resize(count); }
  TDynArray(const TDynArray &other) {
    reserve(other.FSize);
    for (const T &item : other)
      push_back(item);
  }
  TDynArray(TDynArray &&other) noexcept
      : FData(std::move(other.FData)), FSize(std::exchange(other.FSize, 0)),
        FCapacity(std::exchange(other.FCapacity, 0)) {}
  TDynArray &operator=(TDynArray other) noexcept {
    swap(other);
    return *this;
  }

  void swap(TDynArray &other) noexcept {
    std::swap(FData, other.FData);
    std::swap(FSize, other.FSize);
    std::swap(FCapacity, other.FCapacity);
  }

  std::size_t size() const noexcept { return FSize; }
  bool empty() const noexcept { return FSize == 0; }
  T *data() noexcept { return FData.get(); }
  const T *data() const noexcept { return FData.get(); }
  T &operator[](std::size_t i) noexcept { return FData[i]; }
  const T &operator[](std::size_t i) const noexcept { return FData[i]; }
  T *begin() noexcept { return FData.get(); }
  T *end() noexcept { return FData.get() + FSize; }
  const T *begin() const noexcept { return FData.get(); }
  const T *end() const noexcept { return FData.get() + FSize; }

  void reserve(std::size_t capacity) {
    if (capacity <= FCapacity)
      return;
    std::unique_ptr<T[]> data(new T[capacity]());
    std::move(begin(), end(), data.get());
    FData = std::move(data);
    FCapacity = capacity;
  }
  // New elements are value-initialised; dropped ones are reset so what they held is released.
  void resize(std::size_t count) {
    if (count > FCapacity)
      reserve(std::max(count, FCapacity * 2));
    for (std::size_t i = count; i < FSize; ++i)
      FData[i] = T();
    FSize = count;
  }
  void clear() { resize(0); }
  void push_back(T value) {
    if (FSize == FCapacity)
      reserve(std::max<std::size_t>(4, FCapacity * 2));
    FData[FSize++] = std::move(value);
  }

  friend bool operator==(const TDynArray &a, const TDynArray &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

private:
  std::unique_ptr<T[]> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
};

} // namespace skiff
