#include <skiff/services/my_soap_dm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <skiff/host/registrations.h>
#include <skiff/platform/com_error.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/soap/invocation.h>
#include <skiff/wsdl/wsdl_publish.h>

#include "support/raises.h"

namespace skiff {
namespace {

// Runs one call the way the invoker does: a fresh object from the registry per call, arguments
// in slots, the interface reference released after the call.
class MySOAPDMTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { RegisterStartupServices(); }

  // The fill callback writes arguments once the slots exist, and check reads the result while the
  // context is still alive. The function returns void because ASSERT macros require it, so results
  // leave through variables captured by the callbacks.
  template <class Fill, class Check>
  static void Call(PTypeInfo intf, std::string_view method, Fill fill, Check check) {
    TIntfMetaData md;
    DescribeInterface(intf, md, true);
    // The -1 is the answer for an unknown method. It has to be caught before the cast below, which
    // would turn it into a huge index.
    const int index = LookupMethodIndex(md, method, -1);
    ASSERT_GE(index, 0) << method;
    const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(index)];
    std::optional<TResolvedIntf> resolved =
        IntfRegistry().ResolveActionOrPath("/soap/" + std::string(md.IntfName), "");
    ASSERT_TRUE(resolved.has_value());
    TInvContext ctx;
    // Makes ctx the current invocation context until this function returns or an exception leaves
    // it.
    TCurrentInvContextGuard current(&ctx);
    ctx.PrepareFor(entry);
    // Has to come before fill, which writes straight into the argument slots.
    ctx.AllocateSlots(entry);
    fill(ctx);
    TObject *obj = IntfRegistry().CreateImplementation(resolved->ImplClass);
    ASSERT_NE(obj, nullptr);
    // An exception from the method passes through to the caller and check is skipped; the provider
    // test relies on that. Releasing the reference may free obj, so it must not be used after this
    // line.
    TInterfaceInvoker().CallMethod(obj, md, index, ctx);
    check(ctx);
  }

  static std::string GetValue() {
    std::string got;
    Call(
        TypeInfoOf<IMyInterface>(), "GetValue", [](TInvContext &) {},
        [&got](TInvContext &ctx) { got = ctx.Result<std::string>(); });
    return got;
  }
  static void SetValue(const std::string &value) {
    Call(
        TypeInfoOf<IMyInterface>(), "SetValue",
        [&value](TInvContext &ctx) { ctx.Arg<std::string>(0) = value; }, [](TInvContext &) {});
  }
};

TEST_F(MySOAPDMTest, AllFourInterfacesAreServedByTheDataModule) {
  // The last path is in lower case and still finds IMySOAPDM, so paths are matched without regard
  // to case. All four must lead to one implementation class.
  const struct {
    PTypeInfo intf;
    const char *path;
  } cases[] = {
      {TypeInfoOf<IMyInterface>(), "/soap/IMyInterface"},
      {TypeInfoOf<IAppServer>(), "/soap/IAppServer"},
      {TypeInfoOf<IAppServerSOAP>(), "/soap/IAppServerSOAP"},
      {TypeInfoOf<IMySOAPDM>(), "/soap/imysoapdm"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<TResolvedIntf> resolved = IntfRegistry().ResolveActionOrPath(c.path, "");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->IntfType, c.intf);
    EXPECT_EQ(resolved->ImplClass, TMySOAPDM::StaticClassInfo());
  }
  // An action is built from unit, interface and method: uIntf, IMyInterface and GetValue give
  // urn:uIntf-IMyInterface#GetValue.
  EXPECT_EQ(IntfRegistry().ActionFor(TypeInfoOf<IMyInterface>(), u"GetValue", 0),
            "urn:uIntf-IMyInterface#GetValue");
  EXPECT_EQ(IntfRegistry().ActionFor(TypeInfoOf<IMySOAPDM>(), u"SAS_Execute", 0),
            "urn:uSOAPDM-IMySOAPDM#SAS_Execute");
}

TEST_F(MySOAPDMTest, ValueSurvivesTheInstancesThatSetAndReadIt) {
  const int before = TMySOAPDM::LiveInstances();
  for (const std::string value : {"first value", "", "zweiter Wert \xC3\xA4\xE2\x9C\x93", "<&>"}) {
    SCOPED_TRACE(value);
    // The setting object is gone before the reading one is created, so the text can't travel in a
    // member.
    SetValue(value);
    EXPECT_EQ(GetValue(), value);
  }
  EXPECT_EQ(TMySOAPDM::LiveInstances(), before);
}

// A read lends the stored text to the call's result instead of copying it; a later SetValue
// makes a new text, so what a call read stays as it read it.
TEST_F(MySOAPDMTest, GetValueLendsTheStoredTextThatALaterSetLeavesAlone) {
  SetValue(std::string(100000, 'a'));
  const std::string *first = nullptr;
  std::string seen;
  Call(
      TypeInfoOf<IMyInterface>(), "GetValue", [](TInvContext &) {},
      [&](TInvContext &ctx) {
        first = &ctx.Result<std::string>();
        Call(
            TypeInfoOf<IMyInterface>(), "GetValue", [](TInvContext &) {},
            [&](TInvContext &inner) { EXPECT_EQ(&inner.Result<std::string>(), first); });
        SetValue("b");
        seen = ctx.Result<std::string>();
      });
  EXPECT_EQ(seen, std::string(100000, 'a'));
  EXPECT_EQ(GetValue(), "b");
}

TEST_F(MySOAPDMTest, ProviderOperationsAnswerWithoutProviders) {
  const int before = TMySOAPDM::LiveInstances();
  // With no providers the two forms differ: the SOAP one returns an empty array, the automation
  // one a Null variant.
  Call(
      TypeInfoOf<IMySOAPDM>(), "SAS_GetProviderNames", [](TInvContext &) {},
      [](TInvContext &ctx) { EXPECT_TRUE(ctx.Result<TWideStringDynArray>().empty()); });
  Call(
      TypeInfoOf<IAppServer>(), "AS_GetProviderNames", [](TInvContext &) {},
      [](TInvContext &ctx) { EXPECT_TRUE(ctx.Result<TVariant>().IsNull()); });

  // The SOAP form passes the error on as it is.
  test::ExpectRaises<Exception>(
      [&] {
        Call(
            TypeInfoOf<IAppServerSOAP>(), "SAS_GetRecords",
            [](TInvContext &ctx) { ctx.Arg<std::u16string>(0) = u""; }, [](TInvContext &) {});
      },
      [](const Exception &e) {
        EXPECT_EQ(dynamic_cast<const EOleException *>(&e), nullptr)
            << "the SOAP form is not SAFECALL";
        EXPECT_EQ(e.Message(), "Provider not exported: ");
      });

  // The automation form crosses the SAFECALL boundary: the code comes back as an error whose
  // message lost its trailing full stop.
  const struct {
    // In the second row the full stop is part of the provider name, yet it is dropped as well:
    // "Provider not exported: x." arrives without its last character.
    std::u16string name;
    const char *message;
  } cases[] = {
      {u"Orders", "Provider not exported: Orders"},
      {u"x.", "Provider not exported: x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    test::ExpectRaises<EOleException>(
        [&] {
          Call(
              TypeInfoOf<IAppServer>(), "AS_Execute",
              [&c](TInvContext &ctx) { ctx.Arg<std::u16string>(0) = c.name; },
              [](TInvContext &) {});
        },
        [&c](const EOleException &e) {
          EXPECT_EQ(e.Message(), c.message);
          EXPECT_EQ(e.ErrorCode(), E_UNEXPECTED);
        });
  }
  // Two calls returned and three raised; the objects of all five must be gone.
  EXPECT_EQ(TMySOAPDM::LiveInstances(), before);
}

TEST_F(MySOAPDMTest, ParallelReadersSeeOnlyValuesSomeoneSent) {
  constexpr int Writers = 4;
  constexpr int Rounds = 200;
  // Values of different lengths, so a torn read would show as a text nobody sent.
  auto valueOf = [](int writer, int round) {
    // The letter identifies the writer and the digits the round, so no two values are equal.
    // Writer 2 in round 10 gives 1 + 84 = 85 times 'c', then "10".
    return std::string(static_cast<std::size_t>(1 + (writer * 37 + round) % 300),
                       static_cast<char>('a' + writer)) +
           std::to_string(round);
  };
  // Filled completely before the threads start and just read afterwards, so it needs no lock.
  std::set<std::string> sent;
  for (int w = 0; w < Writers; ++w)
    for (int r = 0; r < Rounds; ++r)
      sent.insert(valueOf(w, r));
  // The stored text outlives a test, so this replaces whatever an earlier one left behind.
  SetValue(valueOf(0, 0));

  std::atomic<int> strangers{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < Writers; ++w)
    threads.emplace_back([&, w] {
      for (int r = 0; r < Rounds; ++r) {
        SetValue(valueOf(w, r));
        // Another writer may get in between the two calls, so the text read is checked against all
        // values sent, not against the one just set.
        if (sent.count(GetValue()) == 0)
          strangers.fetch_add(1);
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(strangers.load(), 0);
  // Which writer stored last is open; the final text just has to be one of those sent.
  EXPECT_EQ(sent.count(GetValue()), 1u);
}

} // namespace
} // namespace skiff
