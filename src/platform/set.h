/*
 * Keeps a set as one 64-bit word in which the enumerator with value n owns bit n. The set
 * operators combine two words and pass the result through FromBits, which clears bits beyond the
 * width, while Include and Exclude change the word in place.
 */
#pragma once
// Small sets over an unscoped enumeration, stored in `Bits` bits like the flag sets on the wire.
#include <cstdint>
#include <initializer_list>

namespace skiff {

template <class Enum, std::size_t Bits> class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<Enum> members) {
    for (Enum m : members)
      FBits |= Mask(m);
  }
  static constexpr TSet FromBits(std::uint64_t bits) {
    TSet s;
    // Bits outside the width are dropped: with Bits = 3, the input 0xFF becomes 7.
    s.FBits = bits & AllBits();
    return s;
  }

  constexpr bool Contains(Enum m) const { return (FBits & Mask(m)) != 0; }
  constexpr TSet &Include(Enum m) {
    FBits |= Mask(m);
    return *this;
  }
  constexpr TSet &Exclude(Enum m) {
    FBits &= ~Mask(m);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint64_t ToBits() const { return FBits; }

  friend constexpr bool operator==(const TSet &, const TSet &) = default;
  friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.FBits | b.FBits); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.FBits & ~b.FBits); }
  friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.FBits & b.FBits); }

private:
  static_assert(Bits <= 64);
  // Shifting a 64-bit value by 64 is undefined, so the full width is a separate case.
  static constexpr std::uint64_t AllBits() { return Bits == 64 ? ~0ull : (1ull << Bits) - 1; }
  // The enumerator's value must be below 64, or the shift is undefined.
  static constexpr std::uint64_t Mask(Enum m) { return 1ull << static_cast<unsigned>(m); }

  std::uint64_t FBits = 0;
};

} // namespace skiff
