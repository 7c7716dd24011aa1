// The scalar responses written as bytes against the same responses built as a tree.
#include <skiff/soap/converter.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/invocation.h>
#include <skiff/soap/type_translator.h>

namespace skiff {

enum TScalarColor : std::uint8_t { scRed, scGreen, scBlue };
SKIFF_ENUM(TScalarColor, "uScalarWrite", "scRed", "scGreen", "scBlue");
// Registered under the interface's namespace, which the response element declares.
enum TScalarShade : std::uint8_t { ssLight, ssDark };
SKIFF_ENUM(TScalarShade, "uScalarWrite", "ssLight", "ssDark");

// Every scalar type as result, var and out parameter; then the other shapes of a declaration.
struct IScalarWrite : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{5E0C2B7A-93D4-4F18-A6B2-7C1D8E4F9A30}");
  virtual bool Bool(TVar<bool> v, TOut<bool> o) = 0;
  virtual std::int8_t Int8(TVar<std::int8_t> v, TOut<std::int8_t> o) = 0;
  virtual std::uint8_t UInt8(TVar<std::uint8_t> v, TOut<std::uint8_t> o) = 0;
  virtual std::int16_t Int16(TVar<std::int16_t> v, TOut<std::int16_t> o) = 0;
  virtual std::uint16_t UInt16(TVar<std::uint16_t> v, TOut<std::uint16_t> o) = 0;
  virtual std::int32_t Int32(TVar<std::int32_t> v, TOut<std::int32_t> o) = 0;
  virtual std::uint32_t UInt32(TVar<std::uint32_t> v, TOut<std::uint32_t> o) = 0;
  virtual std::int64_t Int64(TVar<std::int64_t> v, TOut<std::int64_t> o) = 0;
  virtual float Single(TVar<float> v, TOut<float> o) = 0;
  virtual double Double(TVar<double> v, TOut<double> o) = 0;
  virtual long double Extended(TVar<long double> v, TOut<long double> o) = 0;
  virtual TCurrency Currency(TVar<TCurrency> v, TOut<TCurrency> o) = 0;
  virtual TComp Comp(TVar<TComp> v, TOut<TComp> o) = 0;
  virtual TDateTime DateTime(TVar<TDateTime> v, TOut<TDateTime> o) = 0;
  virtual char Char(TVar<char> v, TOut<char> o) = 0;
  virtual char16_t WideChar(TVar<char16_t> v, TOut<char16_t> o) = 0;
  virtual std::string String(TVar<std::string> v, TOut<std::string> o) = 0;
  virtual std::u16string WideString(TVar<std::u16string> v, TOut<std::u16string> o) = 0;
  virtual TShortString ShortString(TVar<TShortString> v, TOut<TShortString> o) = 0;
  virtual TByteBool ByteBool(TVar<TByteBool> v, TOut<TByteBool> o) = 0;
  virtual TWordBool WordBool(TVar<TWordBool> v, TOut<TWordBool> o) = 0;
  virtual TLongBool LongBool(TVar<TLongBool> v, TOut<TLongBool> o) = 0;
  virtual TScalarColor Color(TVar<TScalarColor> v, TOut<TScalarColor> o) = 0;
  virtual TScalarShade Shade(TVar<TScalarShade> v, TOut<TScalarShade> o) = 0;
  virtual void Nothing() = 0;
  virtual void OnlyOut(std::int32_t in, TOut<std::string> text) = 0;
  virtual std::string Mixed(const std::string &in, TVar<std::u16string> text,
                            TOut<TScalarShade> shade, TOut<double> number,
                            TVar<TScalarColor> color) = 0;
  virtual std::u16string Größe() = 0;
};
SKIFF_INTERFACE(IScalarWrite, IInvokable, "uScalarWrite",
                Method<&IScalarWrite::Bool>("Bool", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Int8>("Int8", ccStdCall, "v", "o"),
                Method<&IScalarWrite::UInt8>("UInt8", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Int16>("Int16", ccStdCall, "v", "o"),
                Method<&IScalarWrite::UInt16>("UInt16", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Int32>("Int32", ccStdCall, "v", "o"),
                Method<&IScalarWrite::UInt32>("UInt32", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Int64>("Int64", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Single>("Single", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Double>("Double", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Extended>("Extended", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Currency>("Currency", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Comp>("Comp", ccStdCall, "v", "o"),
                Method<&IScalarWrite::DateTime>("DateTime", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Char>("Char", ccStdCall, "v", "o"),
                Method<&IScalarWrite::WideChar>("WideChar", ccStdCall, "v", "o"),
                Method<&IScalarWrite::String>("String", ccStdCall, "v", "o"),
                Method<&IScalarWrite::WideString>("WideString", ccStdCall, "v", "o"),
                Method<&IScalarWrite::ShortString>("ShortString", ccStdCall, "v", "o"),
                Method<&IScalarWrite::ByteBool>("ByteBool", ccStdCall, "v", "o"),
                Method<&IScalarWrite::WordBool>("WordBool", ccStdCall, "v", "o"),
                Method<&IScalarWrite::LongBool>("LongBool", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Color>("Color", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Shade>("Shade", ccStdCall, "v", "o"),
                Method<&IScalarWrite::Nothing>("Nothing", ccStdCall),
                Method<&IScalarWrite::OnlyOut>("OnlyOut", ccStdCall, "in", "text"),
                Method<&IScalarWrite::Mixed>("Mixed", ccStdCall, "in", "text", "shade", "number",
                                             "color"),
                Method<&IScalarWrite::Größe>("Größe", ccStdCall));

// Registered under a namespace that needs escaping in an attribute.
struct IScalarWriteOdd : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{A41F6D29-0B8E-4C57-9E3A-D2B6F1C7E084}");
  virtual std::string Echo(TVar<std::string> text) = 0;
  virtual std::int32_t Int32(TVar<std::int32_t> v, TOut<std::int32_t> o) = 0; // as IScalarWrite's
};
SKIFF_INTERFACE(IScalarWriteOdd, IInvokable, "uScalarWrite",
                Method<&IScalarWriteOdd::Echo>("Echo", ccStdCall, "text"),
                Method<&IScalarWriteOdd::Int32>("Int32", ccStdCall, "v", "o"));

// Registered by the test that renames its method.
struct IScalarWriteLater : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{5C2E8B17-3D4A-4F60-8E91-B7A3C5D2E6F1}");
  virtual std::int32_t Count() = 0;
};
SKIFF_INTERFACE(IScalarWriteLater, IInvokable, "uScalarWrite",
                Method<&IScalarWriteLater::Count>("Count", ccStdCall));

namespace {

using TRandom = std::mt19937_64;

// Text with what escaping and encoding must get right: markup, quotes, line ends, a CDATA end,
// two-, three- and four-byte characters, control characters.
std::string RandomText(TRandom &rng) {
  static const char *const pieces[] = {"a",
                                       "Z",
                                       "0",
                                       " ",
                                       "<",
                                       ">",
                                       "&",
                                       "\"",
                                       "'",
                                       "\r",
                                       "\n",
                                       "\t",
                                       "]]>",
                                       "\xC3\xA9",
                                       "\xE4\xB8\xAD",
                                       "\xF0\x9F\x98\x80",
                                       "\x01",
                                       "\x1F",
                                       "\x7F",
                                       "&amp;"};
  std::string text;
  for (std::uint64_t n = rng() % 12; n > 0; --n)
    text += pieces[rng() % std::size(pieces)];
  return text;
}

std::u16string RandomText16(TRandom &rng) {
  std::u16string text;
  for (std::uint64_t n = rng() % 10; n > 0; --n) {
    switch (rng() % 4) {
    case 0: // a lone surrogate now and then
      text += static_cast<char16_t>(0xD800 + rng() % 0x800);
      break;
    case 1:
      text += u"\U0001F600";
      break;
    default:
      text += static_cast<char16_t>(1 + rng() % 0xFFFE);
    }
  }
  return text;
}

template <class T> T Bits(TRandom &rng) { return static_cast<T>(rng()); }

// Where a type's namespace is declared: on the envelope (XML Schema), by the response element
// only (the interface's), or nowhere (the tree declares it; the direct bytes cannot).
enum TDeclared { dEnvelope, dResponse, dNowhere };

// How to fill a slot of each type with a random value.
struct TFiller {
  PTypeInfo Type;
  std::function<void(void *, TRandom &)> Fill;
  TDeclared Declared;
};

template <class T>
TFiller Filler(std::function<T(TRandom &)> make, TDeclared declared = dEnvelope) {
  return {TypeInfoOf<T>(),
          [make](void *slot, TRandom &rng) { *static_cast<T *>(slot) = make(rng); }, declared};
}

const std::vector<TFiller> &Fillers() {
  static const std::vector<TFiller> fillers = {
      Filler<bool>([](TRandom &rng) { return rng() % 2 == 0; }),
      Filler<std::int8_t>(Bits<std::int8_t>),
      Filler<std::uint8_t>(Bits<std::uint8_t>),
      Filler<std::int16_t>(Bits<std::int16_t>),
      Filler<std::uint16_t>(Bits<std::uint16_t>),
      Filler<std::int32_t>(Bits<std::int32_t>),
      Filler<std::uint32_t>(Bits<std::uint32_t>),
      Filler<std::int64_t>(Bits<std::int64_t>),
      // Any bit pattern: NaNs, infinities, subnormals, signed zeros.
      Filler<float>([](TRandom &rng) { return std::bit_cast<float>(Bits<std::uint32_t>(rng)); }),
      Filler<double>([](TRandom &rng) { return std::bit_cast<double>(rng()); }),
      Filler<long double>(
          [](TRandom &rng) { return static_cast<long double>(std::bit_cast<double>(rng())); }),
      Filler<TCurrency>([](TRandom &rng) { return TCurrency{Bits<std::int64_t>(rng)}; }),
      Filler<TComp>([](TRandom &rng) { return TComp{Bits<std::int64_t>(rng)}; }),
      // Mostly days of years 0001 to 9999, with fractions; sometimes any bit pattern.
      Filler<TDateTime>([](TRandom &rng) {
        if (rng() % 8 == 0)
          return TDateTime{std::bit_cast<double>(rng())};
        return TDateTime{std::uniform_real_distribution<double>(-693593, 2958465)(rng)};
      }),
      Filler<char>([](TRandom &rng) { return static_cast<char>(1 + rng() % 255); }),
      Filler<char16_t>([](TRandom &rng) { return static_cast<char16_t>(1 + rng() % 0xFFFF); }),
      Filler<std::string>(RandomText),
      Filler<std::u16string>(RandomText16),
      Filler<TShortString>([](TRandom &rng) { return TShortString{RandomText(rng)}; }),
      Filler<TByteBool>([](TRandom &rng) { return TByteBool{Bits<std::uint8_t>(rng)}; }),
      Filler<TWordBool>([](TRandom &rng) { return TWordBool{Bits<std::uint16_t>(rng)}; }),
      Filler<TLongBool>([](TRandom &rng) { return TLongBool{Bits<std::int32_t>(rng)}; }),
      // Its unit's namespace is declared nowhere: the tree declares it, the bytes cannot.
      Filler<TScalarColor>([](TRandom &rng) { return static_cast<TScalarColor>(rng() % 3); },
                           dNowhere),
      Filler<TScalarShade>([](TRandom &rng) { return static_cast<TScalarShade>(rng() % 2); },
                           dResponse),
  };
  return fillers;
}

const TFiller &FillerFor(PTypeInfo type) {
  for (const TFiller &filler : Fillers())
    if (filler.Type == type)
      return filler;
  throw std::logic_error("no filler for " + std::string(type->Name));
}

class ScalarWriteTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    IntfRegistry().AddInterface(TypeInfoOf<IScalarWrite>());
    IntfRegistry().AddInterface(TypeInfoOf<IScalarWriteOdd>(), u"urn:odd?a=1&b=\"2\"<'>");
    TypeRegistry().AddTypeInfo(TypeInfoOf<TScalarShade>(), u"urn:uScalarWrite-IScalarWrite",
                               u"Shade");
  }

  // The response as written with `writing`, or the message it raised.
  static std::string Write(TOPToSoapDomConvert::TScalarWriting writing, TSOAPConvertOptions options,
                           const std::u16string &encoding, const TIntfMetaData &md, int index,
                           TInvContext &ctx, bool literal = false) {
    TOPToSoapDomConvert converter;
    converter.SetScalarWriting(writing);
    converter.SetEncoding(encoding);
    TSOAPConvState state(options);
    state.Literal = literal;
    std::string out;
    try {
      converter.WriteResponse(state, md, index, nullptr, out, ctx);
    } catch (const std::exception &e) {
      return std::string("raised: ") + e.what();
    }
    return out;
  }

  // Fills the result and every var and out slot; answers whether all their types can be
  // written directly. With the values' types written at the body, the response element's
  // declaration is out of their scope.
  // On the literal binding no type is named.
  static bool Fill(const TIntfMethEntry &entry, TSOAPConvertOptions options, TInvContext &ctx,
                   TRandom &rng, bool literal = false) {
    bool direct = true;
    auto fill = [&](void *slot, PTypeInfo type) {
      const TFiller &filler = FillerFor(type);
      filler.Fill(slot, rng);
      if (literal) {
        // A value with no text form makes both ways raise.
        std::string scratch;
        try {
          if (type->Kind != tkEnumeration)
            TypeTranslator().NativeToUtf8(type, slot, scratch);
        } catch (const Exception &) {
          direct = false;
        }
      } else {
        direct =
            direct && (filler.Declared == dEnvelope ||
                       (filler.Declared == dResponse && !options.Contains(soRootRefNodesToBody)));
      }
    };
    if (entry.ResultType != nullptr)
      fill(ctx.ResultSlot(), entry.ResultType);
    for (std::size_t i = 0; i < entry.Args.size(); ++i)
      if (entry.Args[i].ArgFlags.Contains(pfVar) || entry.Args[i].ArgFlags.Contains(pfOut))
        fill(ctx.ArgSlot(static_cast<int>(i)), entry.Args[i].ArgType);
    return direct;
  }
};

// Every method of both interfaces, under each option set and encoding that keeps the direct
// writer in play, with random values: both ways give the same bytes, and the direct writer
// does write every response whose types it can.
TEST_F(ScalarWriteTest, DirectBytesEqualTheTreesForEveryScalar) {
  const TSOAPConvertOptions optionSets[] = {{soSendMultiRefObj, soTryAllSchema},
                                            {},
                                            DefaultConvertOptions,
                                            {soRootRefNodesToBody},
                                            {soUTF8InHeader, soDontSendEmptyNodes}};
  const std::u16string encodings[] = {u"", u"UTF-8"};
  TRandom rng(20270103);
  int direct = 0;
  for (PTypeInfo intf : {TypeInfoOf<IScalarWrite>(), TypeInfoOf<IScalarWriteOdd>()}) {
    TIntfMetaData md;
    DescribeInterface(intf, md, true);
    for (std::size_t index = 0; index < md.MethodEntries.size(); ++index) {
      const TIntfMethEntry &entry = md.MethodEntries[index];
      if (entry.Adapter == nullptr)
        continue; // the ancestors' placeholder slots
      for (const TSOAPConvertOptions options : optionSets)
        for (const std::u16string &encoding : encodings)
          for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(entry.EntryName + " options " + std::to_string(options.ToBits()) +
                         " round " + std::to_string(round));
            TInvContext ctx;
            TCurrentInvContextGuard current(&ctx);
            ctx.PrepareFor(entry);
            ctx.AllocateSlots(entry);
            const bool expectDirect = Fill(entry, options, ctx, rng);
            const int i = static_cast<int>(index);
            const std::string tree =
                Write(TOPToSoapDomConvert::swTree, options, encoding, md, i, ctx);
            EXPECT_EQ(Write(TOPToSoapDomConvert::swDirect, options, encoding, md, i, ctx), tree);
            const std::string directOnly =
                Write(TOPToSoapDomConvert::swDirectOnly, options, encoding, md, i, ctx);
            if (expectDirect) {
              EXPECT_EQ(directOnly, tree);
              ++direct;
            }
          }
    }
  }
  EXPECT_GT(direct, 0);
}

// The literal binding's direct writer, the same way: every method, random values, both ways.
TEST_F(ScalarWriteTest, DirectLiteralBytesEqualTheTrees) {
  TRandom rng(20270104);
  int direct = 0;
  for (PTypeInfo intf : {TypeInfoOf<IScalarWrite>(), TypeInfoOf<IScalarWriteOdd>()}) {
    TIntfMetaData md;
    DescribeInterface(intf, md, true);
    for (std::size_t index = 0; index < md.MethodEntries.size(); ++index) {
      const TIntfMethEntry &entry = md.MethodEntries[index];
      if (entry.Adapter == nullptr)
        continue;
      for (const std::u16string &encoding : {std::u16string(), std::u16string(u"UTF-8")})
        for (int round = 0; round < 20; ++round) {
          SCOPED_TRACE(entry.EntryName + " round " + std::to_string(round));
          TInvContext ctx;
          TCurrentInvContextGuard current(&ctx);
          ctx.PrepareFor(entry);
          ctx.AllocateSlots(entry);
          const bool expectDirect = Fill(entry, {}, ctx, rng, true) && encoding.empty();
          const int i = static_cast<int>(index);
          const auto write = [&](TOPToSoapDomConvert::TScalarWriting writing) {
            return Write(writing, {soSendMultiRefObj, soTryAllSchema}, encoding, md, i, ctx, true);
          };
          const std::string tree = write(TOPToSoapDomConvert::swTree);
          EXPECT_EQ(write(TOPToSoapDomConvert::swDirect), tree);
          if (expectDirect) {
            EXPECT_EQ(write(TOPToSoapDomConvert::swDirectOnly), tree);
            ++direct;
          }
        }
    }
  }
  EXPECT_GT(direct, 0);
}

// Where the bytes could differ from the tree's, the direct writer leaves the response to it.
// A method of the same name on two interfaces, answered in turn on one thread: each response
// declares its own interface's namespace.
TEST_F(ScalarWriteTest, AMethodNameSharedByTwoInterfacesKeepsEachNamespace) {
  TIntfMetaData mine, odd;
  DescribeInterface(TypeInfoOf<IScalarWrite>(), mine, true);
  DescribeInterface(TypeInfoOf<IScalarWriteOdd>(), odd, true);
  const TSOAPConvertOptions options{soSendMultiRefObj, soTryAllSchema};
  for (const bool literal : {false, true})
    for (int round = 0; round < 2; ++round)
      for (const TIntfMetaData *md : {&mine, &odd}) {
        const int index = LookupMethodIndex(*md, "Int32", -1);
        ASSERT_GE(index, 0);
        const TIntfMethEntry &entry = md->MethodEntries[static_cast<std::size_t>(index)];
        TInvContext ctx;
        TCurrentInvContextGuard current(&ctx);
        ctx.PrepareFor(entry);
        ctx.AllocateSlots(entry);
        ctx.Result<std::int32_t>() = 7; // the literal writer leaves an empty value to the tree
        const std::string direct =
            Write(TOPToSoapDomConvert::swDirectOnly, options, u"", *md, index, ctx, literal);
        EXPECT_EQ(direct,
                  Write(TOPToSoapDomConvert::swTree, options, u"", *md, index, ctx, literal));
        EXPECT_NE(direct.find(md == &odd ? "urn:odd?" : "urn:uScalarWrite-IScalarWrite"),
                  std::string::npos)
            << direct;
      }
}

// The literal wrapper is named by the registry: a name registered after responses were written
// names the next one.
TEST_F(ScalarWriteTest, ALiteralWrapperTakesANameRegisteredLater) {
  IntfRegistry().AddInterface(TypeInfoOf<IScalarWriteLater>());
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<IScalarWriteLater>(), md, true);
  const int index = LookupMethodIndex(md, "Count", -1);
  ASSERT_GE(index, 0);
  const auto write = [&](TOPToSoapDomConvert::TScalarWriting writing) {
    TInvContext ctx;
    TCurrentInvContextGuard current(&ctx);
    ctx.PrepareFor(md.MethodEntries[static_cast<std::size_t>(index)]);
    ctx.AllocateSlots(md.MethodEntries[static_cast<std::size_t>(index)]);
    ctx.Result<std::int32_t>() = 3;
    return Write(writing, {}, u"", md, index, ctx, true);
  };
  for (const char *wrapper : {":CountResponse ", ":TallyResponse "}) {
    for (int twice = 0; twice < 2; ++twice) {
      const std::string direct = write(TOPToSoapDomConvert::swDirectOnly);
      EXPECT_EQ(direct, write(TOPToSoapDomConvert::swTree));
      EXPECT_NE(direct.find(wrapper), std::string::npos) << direct;
    }
    IntfRegistry().RegisterExternalMethName(TypeInfoOf<IScalarWriteLater>(), "Count", u"Tally");
  }
}

TEST_F(ScalarWriteTest, ATextTheTreeCutsShortIsLeftToTheTree) {
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<IScalarWrite>(), md, true);
  int index = -1;
  for (std::size_t i = 0; i < md.MethodEntries.size(); ++i)
    if (md.MethodEntries[i].EntryName == "String")
      index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(index)];
  TInvContext ctx;
  TCurrentInvContextGuard current(&ctx);
  ctx.PrepareFor(entry);
  ctx.AllocateSlots(entry);
  ctx.Result<std::string>() = std::string("cut\0here", 8);
  const TSOAPConvertOptions options{soSendMultiRefObj, soTryAllSchema};
  const std::string tree = Write(TOPToSoapDomConvert::swTree, options, u"", md, index, ctx);
  EXPECT_EQ(Write(TOPToSoapDomConvert::swDirect, options, u"", md, index, ctx), tree);
  EXPECT_EQ(Write(TOPToSoapDomConvert::swDirectOnly, options, u"", md, index, ctx),
            "raised: The response cannot be written directly");
}

} // namespace
} // namespace skiff
