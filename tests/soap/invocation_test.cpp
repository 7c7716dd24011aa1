#include <skiff/soap/invocation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <skiff/platform/com_error.h>
#include <skiff/registry/invokable_registry.h>

#include "support/raises.h"

namespace skiff {

class TCallPoint : public TRemotable {
  SKIFF_CLASS(TCallPoint, TRemotable, "uCall", Property<&TCallPoint::X>("X"))
public:
  TCallPoint() { ++Live; }
  // Copies have to be counted too: the destructor decrements for them as well, and a compiler-made
  // copy constructor would leave Live below zero.
  TCallPoint(const TCallPoint &other) : TRemotable(other), X(other.X) { ++Live; }
  ~TCallPoint() override { --Live; }
  static inline int Live = 0;
  std::int32_t X = 0;
};

// The methods cover the different kinds of slot: heap-owning results, var and out parameters,
// variants, arrays, a remotable object as result, and a scalar.
struct ICallTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F00000020}");
  virtual std::string Name() = 0;
  virtual void Bump(TVar<std::int32_t> n) = 0;
  virtual void Split(const std::u16string &text, TOut<std::u16string> head,
                     TOut<TWideStringDynArray> rest) = 0;
  virtual TVariant Mirror(TVariant value) = 0;
  virtual void Fail(std::string why) = 0;
  virtual std::int32_t Risky(std::string message, std::int32_t code) = 0;
  virtual std::int32_t Old() = 0;
  virtual TCallPoint *MakePoint(std::int32_t x) = 0;
  virtual std::int32_t Sum(const TIntegerDynArray &items) = 0;
};
// The convention given here, not the C++ declaration, decides how the invoker treats a method.
// ccSafeCall makes exceptions from Risky arrive as EOleException, and ccReg makes the call of Old
// fail before its body matters.
SKIFF_INTERFACE(ICallTest, IInvokable, "uCall", Method<&ICallTest::Name>("Name", ccStdCall),
                Method<&ICallTest::Bump>("Bump", ccStdCall, "n"),
                Method<&ICallTest::Split>("Split", ccCdecl, "text", "head", "rest"),
                Method<&ICallTest::Mirror>("Mirror", ccPascal, "value"),
                Method<&ICallTest::Fail>("Fail", ccStdCall, "why"),
                Method<&ICallTest::Risky>("Risky", ccSafeCall, "message", "code"),
                Method<&ICallTest::Old>("Old", ccReg),
                Method<&ICallTest::MakePoint>("MakePoint", ccStdCall, "x"),
                Method<&ICallTest::Sum>("Sum", ccStdCall, "items"));

class TCallImpl : public TInvokableClass, public ICallTest {
  SKIFF_CLASS(TCallImpl, TInvokableClass, "uCall", Implements<ICallTest>())
  SKIFF_IINTERFACE_IMPL
public:
  TCallImpl() { ++Live; }
  ~TCallImpl() override { --Live; }
  static inline int Live = 0;

  // A text too long for the string's inline buffer forces an allocation, so a result slot that is
  // leaked or freed twice becomes visible to a sanitizer.
  std::string Name() override { return "a name long enough to live on the heap, not inline"; }
  void Bump(TVar<std::int32_t> n) override { *n += 1; }
  void Split(const std::u16string &text, TOut<std::u16string> head,
             TOut<TWideStringDynArray> rest) override {
    // An old value is reported by throwing, because the exception passes through CallMethod and
    // fails the test. For "xyz" the head becomes "x" and rest gets the single element "yz". The
    // text must not be empty, since substr(1) would then throw std::out_of_range.
    if (!head->empty() || !rest->empty())
      throw Exception("out arguments arrived with old values");
    *head = text.substr(0, 1);
    rest->push_back(text.substr(1));
  }
  TVariant Mirror(TVariant value) override { return value; }
  void Fail(std::string why) override { throw Exception(why); }
  std::int32_t Risky(std::string message, std::int32_t code) override {
    // The code is tested before the message, so a negative code wins when both are given.
    // 0x80070005 as a 32-bit signed value is -2147024891 and takes this branch; code 0 with a
    // message gives an exception without a code; code 0 with an empty message returns 7.
    if (code < 0)
      throw EOleSysError(message, code);
    if (!message.empty())
      throw Exception(message);
    return 7;
  }
  std::int32_t Old() override { return 1; }
  // Nothing here deletes the new object. It belongs to the context that is current while it is
  // constructed, and the result slot only holds the pointer.
  TCallPoint *MakePoint(std::int32_t x) override {
    auto *p = new TCallPoint;
    p->X = x;
    return p;
  }
  std::int32_t Sum(const TIntegerDynArray &items) override {
    std::int32_t total = 0;
    for (std::int32_t v : items)
      total += v;
    return total;
  }
  // Handing the exception on together with the interface's GUID lets the message text reach the
  // caller; the TCallPlain case shows what is left without it.
  HResult SafeCallException(const Exception &e) override {
    return HandleSafeCallException(e, ICallTest::IID, "", "");
  }
};

// The same methods, but the class keeps the default SAFECALL handling (no error information).
class TCallPlain : public TCallImpl {
  SKIFF_CLASS(TCallPlain, TCallImpl, "uCall")
public:
  // Naming TObject skips the override in TCallImpl. Objects of this class still count in
  // TCallImpl::Live through the base constructor.
  HResult SafeCallException(const Exception &e) override { return TObject::SafeCallException(e); }
};

// Has its own IID and no implementing class here, so a query for it has to come back empty.
struct IMyInterfaceLike : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F00000021}");
};

class TCallOther : public TInvokableClass {
  SKIFF_CLASS(TCallOther, TInvokableClass, "uCall")
};

namespace {

// One call as the SOAP invoker makes it: a context made current, slots, the call.
class InvocationTest : public ::testing::Test {
protected:
  void SetUp() override { DescribeInterface(TypeInfoOf<ICallTest>(), FMeta, true); }

  // Prepares the method's slots; the test fills them and calls Call().
  const TIntfMethEntry &Prepare(std::string_view method) {
    FIndex = LookupMethodIndex(FMeta, method, -1);
    // EXPECT_GE records a failure and carries on, as ASSERT_GE cannot be used in a function that
    // returns a value. An index of -1 then becomes a huge size_t, and at() throws instead of
    // reading outside the table.
    EXPECT_GE(FIndex, 0);
    const TIntfMethEntry &entry = FMeta.MethodEntries.at(static_cast<std::size_t>(FIndex));
    FContext.PrepareFor(entry);
    FContext.AllocateSlots(entry);
    return entry;
  }
  // Calls on a fresh object that nobody else references, so it dies with the call.
  void Call(TClass cls = TCallImpl::StaticClassInfo()) {
    // The new object starts without any interface reference. The one taken for the call is also
    // the last, so obj must not be used after CallMethod returns.
    TObject *obj = cls->Create();
    TInterfaceInvoker().CallMethod(obj, FMeta, FIndex, FContext);
  }

  TIntfMetaData FMeta;
  // Set by Prepare and read by Call, which therefore has to come second.
  int FIndex = -1;
  TInvContext FContext;
};

TEST_F(InvocationTest, StringResultLandsInResultSlot) {
  Prepare("Name");
  Call();
  EXPECT_EQ(FContext.Result<std::string>(), "a name long enough to live on the heap, not inline");
  EXPECT_EQ(TCallImpl::Live, 0); // the call's reference was the last one
}

TEST_F(InvocationTest, PreparingAgainReleasesThePreviousSlots) {
  Prepare("Name");
  Call();
  // The string result of the first call is released, not leaked (the sanitizer checks).
  Prepare("Fail");
  // Fail is never called here. Filling its string slot shows that the storage is usable after the
  // switch from a method with a string result to one with a string argument.
  FContext.Arg<std::string>(0) = "another value long enough to be allocated on the heap";
  EXPECT_EQ(FContext.Arg<std::string>(0).size(), 53u);
}

TEST_F(InvocationTest, VarAndOutArgumentsAreWrittenBackIntoTheirSlots) {
  Prepare("Bump");
  FContext.Arg<std::int32_t>(0) = 41;
  Call();
  EXPECT_EQ(FContext.Arg<std::int32_t>(0), 42);

  // A second context keeps the slots of Bump in FContext untouched. The lookup below passes 1 for
  // Split, which has one input parameter and two out parameters.
  TInvContext split;
  const TIntfMethEntry &entry =
      FMeta.MethodEntries[static_cast<std::size_t>(LookupMethodIndex(FMeta, "Split", 1))];
  split.PrepareFor(entry);
  split.AllocateSlots(entry);
  split.Arg<std::u16string>(0) = u"xyz";
  split.Arg<std::u16string>(1) = u"stale"; // out: reset before the method sees it
  split.Arg<TWideStringDynArray>(2) = {u"stale"};
  TObject *obj = TCallImpl::StaticClassInfo()->Create();
  TInterfaceInvoker().CallMethod(obj, FMeta, LookupMethodIndex(FMeta, "Split", 1), split);
  EXPECT_EQ(split.Arg<std::u16string>(1), u"x");
  ASSERT_EQ(split.Arg<TWideStringDynArray>(2).size(), 1u);
  EXPECT_EQ(split.Arg<TWideStringDynArray>(2)[0], u"yz");
}

TEST_F(InvocationTest, VariantsAndArraysTravelThroughSlots) {
  Prepare("Mirror");
  // Only element 2 is filled, so the comparison after the round trip also covers an element that
  // was never assigned.
  TVariant array = TVariant::CreateArray({{1, 2}}, varVariant);
  array.Array().Put({2}, TVariant(u"two"));
  FContext.Arg<TVariant>(0) = array;
  Call();
  EXPECT_EQ(FContext.Result<TVariant>(), array);

  TInvContext sum;
  const int index = LookupMethodIndex(FMeta, "Sum", 1);
  sum.PrepareFor(FMeta.MethodEntries[static_cast<std::size_t>(index)]);
  sum.AllocateSlots(FMeta.MethodEntries[static_cast<std::size_t>(index)]);
  sum.Arg<TIntegerDynArray>(0) = {1, 2, 3};
  TInterfaceInvoker().CallMethod(TCallImpl::StaticClassInfo()->Create(), FMeta, index, sum);
  EXPECT_EQ(sum.Result<std::int32_t>(), 6);
}

TEST_F(InvocationTest, ExceptionsPassUnchangedAndTheObjectIsReleased) {
  Prepare("Fail");
  FContext.Arg<std::string>(0) = "a message that is long enough to be allocated";
  try {
    Call();
    // FAIL() returns from the test by default and does not throw, so the handler below cannot
    // mistake it for the expected exception.
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_STREQ(e.what(), "a message that is long enough to be allocated");
  }
  EXPECT_EQ(TCallImpl::Live, 0);
}

TEST_F(InvocationTest, SafeCallFailuresComeBackAsOleExceptions) {
  // The first two rows show that trailing stops, blanks and line ends are cut from the text, and
  // that an exception without a code is reported as E_UNEXPECTED. The third keeps its own code. In
  // the last, the default handling loses the text "lost", so the message is built from the code
  // 8000ffff.
  const struct {
    TClass cls;
    const char *message;
    std::int32_t code;
    const char *want;
    HResult wantCode;
  } cases[] = {
      {TCallImpl::StaticClassInfo(), "Provider not exported: x.", 0, "Provider not exported: x",
       E_UNEXPECTED},
      {TCallImpl::StaticClassInfo(), "trailing blanks and stops. . \r\n", 0,
       "trailing blanks and stops", E_UNEXPECTED},
      {TCallImpl::StaticClassInfo(), "denied", static_cast<std::int32_t>(0x80070005u), "denied",
       static_cast<HResult>(0x80070005u)},
      {TCallPlain::StaticClassInfo(), "lost", 0, "OLE error 8000ffff", E_UNEXPECTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    TInvContext ctx;
    const TIntfMethEntry &entry =
        FMeta.MethodEntries[static_cast<std::size_t>(LookupMethodIndex(FMeta, "Risky", 2))];
    ctx.PrepareFor(entry);
    ctx.AllocateSlots(entry);
    ctx.Arg<std::string>(0) = c.message;
    ctx.Arg<std::int32_t>(1) = c.code;
    // Risky returns 7 on success, so 99 can only remain if the failed call stored nothing.
    ctx.Result<std::int32_t>() = 99;
    test::ExpectRaises<EOleException>(
        [&] {
          TInterfaceInvoker().CallMethod(c.cls->Create(), FMeta,
                                         LookupMethodIndex(FMeta, "Risky", 2), ctx);
        },
        [&c](const EOleException &e) {
          EXPECT_STREQ(e.what(), c.want);
          EXPECT_EQ(e.ErrorCode(), c.wantCode);
        });
    EXPECT_EQ(ctx.Result<std::int32_t>(), 99); // the result slot is untouched
    EXPECT_FALSE(TakeErrorInfo().has_value()); // the caller side consumed it
  }
  EXPECT_EQ(TCallImpl::Live, 0);

  // The arguments are left as allocated, an empty message and code 0, so Risky passes both throws
  // and returns normally.
  Prepare("Risky");
  Call();
  EXPECT_EQ(FContext.Result<std::int32_t>(), 7);
}

TEST_F(InvocationTest, RegisterConventionAndMissingInterfaceAreRefused) {
  Prepare("Old");
  try {
    Call();
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_STREQ(e.what(), "Unsupported calling convention: REGISTER");
  }
  // The object is released even though its method was refused.
  EXPECT_EQ(TCallImpl::Live, 0);

  TObject *impl = TCallImpl::StaticClassInfo()->Create();
  // root holds the only lasting reference; those returned by the queries below are temporaries
  // that end with their statements. Resetting root therefore destroys impl.
  TRef<IInterface> root = QueryAs<IInterface>(static_cast<TCallImpl *>(impl));
  ASSERT_TRUE(root);
  EXPECT_TRUE(QueryAs<ICallTest>(root.Get()));
  EXPECT_FALSE(QueryAs<IMyInterfaceLike>(root.Get()));
  root.Reset();
  EXPECT_EQ(TCallImpl::Live, 0);

  // CallMethod gets no interface from this object and so never frees it, which leaves ownership
  // with the unique_ptr. FIndex still selects Old, yet the error is about the interface: that
  // check comes before the one for the calling convention.
  std::unique_ptr<TObject> other(TCallOther::StaticClassInfo()->Create());
  try {
    TInterfaceInvoker().CallMethod(other.get(), FMeta, FIndex, FContext);
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_STREQ(e.what(), "Class TCallOther does not implement interface GUID "
                           "{6B1F0D0E-1C55-4E55-9B3E-0A1F00000020}");
  }
}

TEST_F(InvocationTest, RemotableObjectsBelongToTheCurrentContext) {
  {
    TInvContext ctx;
    // Objects constructed while this guard lives are adopted by ctx. It is declared after ctx and
    // so ends first, before the context frees what it owns.
    TCurrentInvContextGuard current(&ctx);
    const int index = LookupMethodIndex(FMeta, "MakePoint", 1);
    ctx.PrepareFor(FMeta.MethodEntries[static_cast<std::size_t>(index)]);
    ctx.AllocateSlots(FMeta.MethodEntries[static_cast<std::size_t>(index)]);
    ctx.Arg<std::int32_t>(0) = 5;
    TInterfaceInvoker().CallMethod(TCallImpl::StaticClassInfo()->Create(), FMeta, index, ctx);
    TCallPoint *made = ctx.Result<TCallPoint *>();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->X, 5);
    EXPECT_EQ(made->DataContext(), &ctx);

    // A copy made during the call is a new object of the call.
    auto *copy = new TCallPoint(*made);
    EXPECT_EQ(copy->X, 5);
    EXPECT_EQ(copy->DataContext(), &ctx);

    // Taken out of the context, an object survives it.
    auto *kept = new TCallPoint;
    // Detaching has to come before the unique_ptr takes over, or both it and ctx would delete the
    // object. The count of 3 is made, copy and kept; the first two are left to ctx.
    kept->SetDataContext(nullptr);
    std::unique_ptr<TCallPoint> survivor(kept);
    EXPECT_EQ(TCallPoint::Live, 3);
    survivor.reset();
    EXPECT_EQ(TCallPoint::Live, 2);
  }
  EXPECT_EQ(TCallPoint::Live, 0);

  TCallPoint loose; // made outside any call
  EXPECT_EQ(loose.DataContext(), nullptr);
}

// Slots live in the context's own buffer when they fit there, in an allocated block when they
// do not; either way each slot holds its value apart from the others and is released.
TEST(DataContextTest, SlotsFitTheBlockWhateverTheirCount) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{40}}) {
    SCOPED_TRACE(count);
    TIntfMethEntry entry;
    entry.EntryName = "Many";
    entry.ArgCount = static_cast<std::int32_t>(count);
    for (std::size_t i = 0; i < count; ++i)
      entry.Args.push_back({{}, "s" + std::to_string(i), TypeInfoOf<std::string>()});
    entry.ResultType = TypeInfoOf<std::int64_t>();
    TInvContext ctx;
    for (int round = 0; round < 2; ++round) {
      ctx.PrepareFor(entry);
      ctx.AllocateSlots(entry);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ctx.ArgSlot(static_cast<int>(i))) %
                      alignof(std::string),
                  0u);
        ctx.Arg<std::string>(static_cast<int>(i)) =
            "a value long enough to be allocated on the heap, number " + std::to_string(i);
      }
      ctx.Result<std::int64_t>() = -1;
      EXPECT_THROW(ctx.ArgSlot(static_cast<int>(count) + 1), std::out_of_range);
      EXPECT_THROW(ctx.ArgSlot(-1), std::out_of_range);
      for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(ctx.Arg<std::string>(static_cast<int>(i)),
                  "a value long enough to be allocated on the heap, number " + std::to_string(i));
      EXPECT_EQ(ctx.Result<std::int64_t>(), -1);
    }
  }
}

TEST(DataContextTest, OwnsOnlyRemotablesAndTracksEachAddressOnce) {
  auto *invokable = TCallImpl::StaticClassInfo()->Create();
  // Made while no context is current, so only the AdoptObject calls below tie it to ctx.
  auto *point = new TCallPoint;
  {
    TDataContext ctx;
    ctx.AdoptObject(point);
    ctx.AdoptObject(point); // once only: a second entry would free it twice
    ctx.AdoptObject(invokable);
    ctx.DisownObject(invokable);
    ctx.AdoptObject(invokable); // left alone at the end: not a remotable
  }
  EXPECT_EQ(TCallPoint::Live, 0);
  delete invokable; // still alive; sanitizers catch a second free
}

} // namespace
} // namespace skiff
