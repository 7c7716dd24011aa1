#include <skiff/platform/variant.h>

#include <gtest/gtest.h>

#include <skiff/platform/dyn_array.h>
#include <skiff/platform/guid.h>

#include "support/raises.h"

namespace skiff {
namespace {

TEST(VariantTest, ValuesKeepTheirAutomationTypeCodes) {
  const struct {
    TVariant value;
    TVarType want;
  } cases[] = {
      {TVariant(), varEmpty},
      {TVariant::Null(), varNull},
      {TVariant(std::int16_t{1}), varSmallint},
      {TVariant(1), varInteger},
      {TVariant(1.0f), varSingle},
      {TVariant(1.0), varDouble},
      {TVariant(TCurrency{10000}), varCurrency},
      {TVariant(TDateTime{2.5}), varDate},
      {TVariant(u"w"), varOleStr},
      {TVariant::Error(3), varError},
      {TVariant(true), varBoolean},
      {TVariant(std::int8_t{1}), varShortInt},
      {TVariant(std::uint8_t{1}), varByte},
      {TVariant(std::uint16_t{1}), varWord},
      {TVariant(std::uint32_t{1}), varLongWord},
      {TVariant(std::int64_t{1}), varInt64},
      {TVariant("s"), varString},
      {TVariant::CreateArray({{0, 1}}, varVariant), varArray | varVariant},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    // The C++ type passed to the constructor alone picks the code, which is why the integer rows
    // spell out their width.
    EXPECT_EQ(c.value.VarType(), c.want);
  }
  // The value is above the signed 32-bit maximum of 2147483647; read as signed it would come out
  // as -294967296.
  EXPECT_EQ(TVariant(std::uint32_t{4000000000u}).IntValue(), 4000000000);
  EXPECT_EQ(TVariant(TDateTime{2.5}).RealValue(), 2.5);
  EXPECT_TRUE(TVariant(true).BoolValue());
  try {
    TVariant(u"text").IntValue();
    FAIL() << "no exception";
  } catch (const EVariantError &e) {
    EXPECT_STREQ(e.what(), "Invalid variant type conversion");
  }
  // Same value, other type: not equal.
  EXPECT_FALSE(TVariant(1) == TVariant(std::int64_t{1}));
  EXPECT_TRUE(OleVariant(u"x") == TVariant(u"x"));
}

TEST(VariantTest, ArraysHaveBoundsPerDimensionAndCopyDeeply) {
  // Each pair is a low and a high bound, both inclusive: 1..2 by -1..1 gives 2 * 3 = 6 elements.
  // Dimensions are numbered from 1 in LowBound and HighBound.
  TVariant grid = TVariant::CreateArray({{1, 2}, {-1, 1}}, varInteger);
  TVarArray &a = grid.Array();
  EXPECT_EQ(a.DimCount(), 2);
  EXPECT_EQ(a.LowBound(2), -1);
  EXPECT_EQ(a.HighBound(2), 1);
  EXPECT_EQ(a.ElementCount(), 6u);
  EXPECT_EQ(a.Get({2, 0}), TVariant(0)); // typed elements start as that type's zero
  // Both indices are at their high bound, so this is flat position (2 - 1) * 3 + (1 + 1) = 5, the
  // last of six.
  a.Put({2, 1}, TVariant(9));
  EXPECT_EQ(a.Items().back(), TVariant(9)); // row-major: the last index runs fastest

  TVariant copy = grid;
  copy.Array().Put({1, -1}, TVariant(5));
  // A shared buffer would show the 5 written through the copy.
  EXPECT_EQ(grid.Array().Get({1, -1}), TVariant(0));

  // In turn: the first index is below its low bound 1, the second is above its high bound 1, and
  // one index is missing.
  for (auto indices : {std::vector<int>{0, 0}, std::vector<int>{1, 2}, std::vector<int>{1}}) {
    EXPECT_EQ(test::MessageOf<EVariantError>([&] { a.Get(indices); }),
              "Variant or safe array index out of bounds");
  }

  const std::uint8_t bytes[] = {0, 1, 255};
  TVariant blob = TVariant::ByteArray(bytes);
  EXPECT_EQ(blob.VarType(), varArray | varByte);
  EXPECT_EQ(blob.Array().Bytes(), std::vector<std::uint8_t>({0, 1, 255}));
  // A high bound one below the low bound makes an empty array, not an error.
  EXPECT_EQ(TVariant::CreateArray({{0, -1}}, varVariant).Array().ElementCount(), 0u);
}

TEST(VariantTest, AByteArrayIsHeldPackedAndBehavesAsAnyArray) {
  const std::vector<std::uint8_t> bytes = {0, 1, 0x7F, 0x80, 0xFF};
  const TVariant packed = TVariant::ByteArray(bytes);
  EXPECT_EQ(packed.VarType(), varArray | varByte);
  EXPECT_EQ(packed.Array().ElementCount(), bytes.size());
  EXPECT_EQ(packed.Array().HighBound(1), 4);
  EXPECT_EQ(packed.Array().Bytes(), bytes);

  // The same array built element by element equals it, either way round.
  TVariant items = TVariant::CreateArray({{0, 4}}, varByte);
  for (int i = 0; i < 5; ++i)
    items.Array().Put({i}, TVariant(bytes[static_cast<std::size_t>(i)]));
  EXPECT_EQ(packed, items);
  EXPECT_EQ(items, packed);
  EXPECT_NE(packed, TVariant::ByteArray(std::vector<std::uint8_t>{0, 1, 0x7F, 0x80}));

  // Reaching an element unpacks a copy only; what it reads and what it writes are the bytes.
  TVariant copy = packed;
  EXPECT_EQ(copy.Array().Get({3}).VarType(), varByte);
  EXPECT_EQ(copy.Array().Get({3}).IntValue(), 0x80);
  copy.Array().Put({0}, TVariant(std::uint8_t{9}));
  EXPECT_EQ(copy.Array().Bytes(), (std::vector<std::uint8_t>{9, 1, 0x7F, 0x80, 0xFF}));
  EXPECT_EQ(packed.Array().Bytes(), bytes);
  EXPECT_THROW(copy.Array().Get({5}), EVariantError);
  EXPECT_EQ(TVariant::ByteArray({}).Array().ElementCount(), 0u);
}

// Small arrays hold their values inside the array, longer ones in a block of their own: both
// must behave as the same array of variants.
TEST(VariantTest, IntegerItemsAreHeldPackedAndBehaveAsAnyArray) {
  for (const std::size_t count : {0u, 1u, 3u, 6u, 7u, 50u}) {
    SCOPED_TRACE(count);
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i < count; ++i)
      values.push_back(i % 2 == 0 ? static_cast<std::int32_t>(i) * 7 : -2147483647 - 1);
    const TVariant packed = TVariant::IntegerItems(values);
    EXPECT_EQ(packed.VarType(), varArray | varVariant);
    EXPECT_EQ(packed.Array().ElementCount(), count);
    EXPECT_EQ(packed.Array().HighBound(1), static_cast<int>(count) - 1);

    TVariant items = TVariant::CreateArray({{0, static_cast<int>(count) - 1}}, varVariant);
    for (std::size_t i = 0; i < count; ++i)
      items.Array().Put({static_cast<int>(i)}, TVariant(values[i]));
    EXPECT_EQ(packed, items);
    EXPECT_EQ(items, packed);
    std::vector<std::int32_t> longer = values;
    longer.push_back(0);
    EXPECT_NE(packed, TVariant::IntegerItems(longer));
    if (count == 0)
      continue;
    std::vector<std::int32_t> changed = values;
    changed.back() += 1;
    EXPECT_NE(packed, TVariant::IntegerItems(changed));

    TVariant copy = packed;
    const int last = static_cast<int>(count) - 1;
    EXPECT_EQ(copy.Array().Get({last}).VarType(), varInteger);
    EXPECT_EQ(copy.Array().Get({last}).IntValue(), values.back());
    EXPECT_THROW(copy.Array().Get({last + 1}), EVariantError);
    copy.Array().Put({0}, TVariant(u"x"));
    EXPECT_EQ(copy.Array().Get({0}).VarType(), varOleStr);
    EXPECT_EQ(copy.Array().ElementCount(), count);
    EXPECT_EQ(packed, items);
    EXPECT_NE(copy, packed);
  }
}

TEST(DynArrayTest, ResizeKeepsValuesAndBooleansAreAddressable) {
  TDynArray<std::string, struct TDynArrayTestTag> names{"a", "b"};
  names.resize(4);
  EXPECT_EQ(names[1], "b");
  EXPECT_EQ(names[3], "");
  // Shrinking drops "b" for good, so the push lands directly behind "a".
  names.resize(1);
  names.push_back("c");
  EXPECT_EQ(names, (TDynArray<std::string, struct TDynArrayTestTag>{"a", "c"}));

  TDynArray<bool, struct TDynArrayBoolTag> flags(3);
  // Taking a bool* needs real bool elements; the packed std::vector<bool> would not compile here.
  bool *second = &flags[1];
  *second = true;
  EXPECT_TRUE(flags[1]);
}

TEST(GuidTest, RegistryTextFormRoundTrips) {
  // constexpr makes the literal parse at compile time. Lower-case digits are accepted, while
  // GUIDToString writes upper case.
  constexpr TGUID g = GuidLiteral("{5878a373-4F55-4D1D-86B0-B1465DA0BF30}");
  EXPECT_EQ(g.D1, 0x5878A373u);
  EXPECT_EQ(g.D4[7], 0x30);
  EXPECT_EQ(GUIDToString(g), "{5878A373-4F55-4D1D-86B0-B1465DA0BF30}");
  // In turn: no braces, one digit short, a plus in place of the last dash, and a G that is no hex
  // digit.
  for (const char *bad :
       {"5878A373-4F55-4D1D-86B0-B1465DA0BF30", "{5878A373-4F55-4D1D-86B0-B1465DA0BF3}",
        "{5878A373-4F55-4D1D-86B0+B1465DA0BF30}", "{5878A373-4F55-4D1D-86B0-B1465DA0BF3G}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TGUID::Parse(bad).has_value());
  }
  const TGUID fresh = CreateGUID();
  EXPECT_EQ(TGUID::Parse(GUIDToString(fresh)), fresh);
  EXPECT_NE(CreateGUID(), fresh);
}

} // namespace
} // namespace skiff
