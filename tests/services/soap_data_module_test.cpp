/*
 * Calls the data module directly, without registry or invoker. It covers the choice of a provider
 * by name, the locking around provider calls, the turning of exceptions into result codes with
 * error info, and lifetime by reference count. TTestProvider derives its answers from its
 * arguments, so a test can see which provider was reached and whether values came through in both
 * directions. TOwnedModule holds a module that must outlive its references, while TProbeModule is
 * created on the heap and reports its own destruction.
 */
#include <skiff/services/soap_data_module.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <skiff/platform/com_error.h>

#include "support/raises.h"

namespace skiff {
namespace {

// Records what reaches it and answers with recognisable values.
class TTestProvider : public IDataProvider {
public:
  TTestProvider(std::string name, bool exported) : FName(std::move(name)), FExported(exported) {}

  std::string_view Name() const override { return FName; }
  bool Exported() const override { return FExported; }

  OleVariant ApplyUpdates(const OleVariant &Delta, std::int32_t MaxErrors, std::int32_t &ErrorCount,
                          OleVariant &OwnerData) override {
    Enter();
    LastCall = "ApplyUpdates";
    // One more than the limit passed in, so 3 comes back as 4 and can't be mistaken for the
    // untouched input.
    ErrorCount = MaxErrors + 1;
    OwnerData = OleVariant(std::u16string(u"owner from ") + Delta.OleStrValue());
    Leave();
    // Returning its own name lets a test tell which provider answered.
    return OleVariant(FName);
  }
  OleVariant GetRecords(std::int32_t Count, std::int32_t &RecsOut, std::int32_t,
                        const std::u16string &CommandText, OleVariant &Params,
                        OleVariant &OwnerData) override {
    Enter();
    LastCall = "GetRecords";
    // Doubled for the same reason: a count of 5 must arrive as 10, while the owner data below
    // carries the plain 5.
    RecsOut = Count * 2;
    Params = OleVariant(CommandText);
    OwnerData = OleVariant(std::int32_t{Count});
    Leave();
    return OleVariant(FName);
  }
  OleVariant DataRequest(const OleVariant &Data) override {
    Enter();
    LastCall = "DataRequest";
    Leave();
    return Data;
  }
  OleVariant GetParams(OleVariant &OwnerData) override {
    Enter();
    LastCall = "GetParams";
    OwnerData = OleVariant(std::int32_t{7});
    Leave();
    return OleVariant(FName);
  }
  OleVariant RowRequest(const OleVariant &Row, std::int32_t RequestType,
                        OleVariant &OwnerData) override {
    Enter();
    LastCall = "RowRequest";
    OwnerData = OleVariant(std::int32_t{RequestType});
    Leave();
    return Row;
  }
  void Execute(const std::u16string &CommandText, OleVariant &Params, OleVariant &) override {
    Enter();
    LastCall = "Execute";
    if (CommandText == u"fail") {
      // The throw skips the Leave at the end. Without this one Inside would stay at 1 and later
      // calls would count as overlaps.
      Leave();
      throw Exception("provider failed.");
    }
    Params = OleVariant(CommandText);
    Leave();
  }

  // A plain string written on each call without a lock, so it depends on the module letting one
  // caller in at a time.
  std::string LastCall;
  std::atomic<int> Inside{0};
  // Counts callers that entered while another was still inside; it never goes down, so a test can
  // read it after its threads have ended.
  std::atomic<int> Overlaps{0};

private:
  // Lets a concurrent caller catch up, so an unlocked module would show two callers inside.
  void Enter() {
    // fetch_add returns the value from before: a lone caller gets 0, while one arriving during
    // another call gets 1 or more and is counted.
    if (Inside.fetch_add(1) != 0)
      Overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void Leave() { Inside.fetch_sub(1); }

  std::string FName;
  bool FExported;
};

// A module owned by the test, so releases never free it.
struct TOwner : TObject {};
struct TOwnedModule {
  // Declared before Module, so it is constructed first and destroyed last; the module is given its
  // address.
  TOwner Owner;
  TSoapDataModule Module{&Owner};
  // The module is built as a plain member here, so the step that follows construction has to be
  // called by hand.
  TOwnedModule() { Module.AfterConstruction(); }
};

TEST(SoapDataModuleTest, ForwardsToTheProviderNamedExactly) {
  TOwnedModule m;
  TTestProvider hidden("Orders", false);
  TTestProvider orders("Orders", true);
  TTestProvider customers("Customers", true);
  // Providers are passed by address and stay owned by the test. They are declared after the module
  // and so are destroyed before it; the module's destructor must not call them.
  m.Module.AddProvider(&customers);
  m.Module.AddProvider(&orders);

  std::int32_t recsOut = 0;
  OleVariant params, owner;
  // TOut and TVar wrap the caller's variables, so the provider's results appear in recsOut, params
  // and owner after the call.
  OleVariant got = m.Module.SAS_GetRecords(u"Orders", 5, TOut<std::int32_t>(recsOut), 0, u"select",
                                           TVar<OleVariant>(params), TVar<OleVariant>(owner));
  EXPECT_EQ(got.StringValue(), "Orders");
  EXPECT_EQ(orders.LastCall, "GetRecords");
  EXPECT_EQ(customers.LastCall, "");
  EXPECT_EQ(recsOut, 10);
  EXPECT_EQ(params.OleStrValue(), u"select");
  EXPECT_EQ(owner.IntValue(), 5);

  std::int32_t errors = 0;
  // Cleared so that the 5 from the previous call can't be taken for a result of this one.
  owner = OleVariant();
  m.Module.SAS_ApplyUpdates(u"Customers", OleVariant(u"delta"), 3, TOut<std::int32_t>(errors),
                            TVar<OleVariant>(owner));
  EXPECT_EQ(customers.LastCall, "ApplyUpdates");
  EXPECT_EQ(errors, 4);
  EXPECT_EQ(owner.OleStrValue(), u"owner from delta");

  // The first provider of a name decides: an unexported one hides a later exported one.
  TOwnedModule shadowed;
  // Order matters: the search stops at the first provider named Orders and then finds it not
  // exported, without going on to the second.
  shadowed.Module.AddProvider(&hidden);
  shadowed.Module.AddProvider(&orders);
  EXPECT_EQ(test::MessageOf<Exception>(
                [&] { shadowed.Module.SAS_DataRequest(u"Orders", OleVariant(1)); }),
            "Provider not exported: Orders");
}

TEST(SoapDataModuleTest, RefusesUnknownUnexportedAndCaseMismatchedNames) {
  TOwnedModule m;
  TTestProvider orders("Orders", true);
  TTestProvider secret("Secret", false);
  m.Module.AddProvider(&orders);
  m.Module.AddProvider(&secret);
  // "orders" fails because names are compared with case, "Secret" because that provider isn't
  // exported; the message is the same. The last row checks that a wide name keeps its non-ASCII
  // letter in the narrow message.
  const struct {
    std::u16string name;
    const char *message;
  } cases[] = {
      {u"orders", "Provider not exported: orders"},
      {u"Secret", "Provider not exported: Secret"},
      {u"", "Provider not exported: "},
      {u"Ünknown", "Provider not exported: Ünknown"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    OleVariant owner;
    EXPECT_EQ(test::MessageOf<Exception>(
                  [&] { m.Module.SAS_GetParams(c.name, TVar<OleVariant>(owner)); }),
              c.message);
  }
  // A refused name must not reach any provider, so neither has recorded a call.
  EXPECT_EQ(orders.LastCall, "");
  EXPECT_EQ(secret.LastCall, "");

  // Removed providers are gone from the lookup.
  m.Module.RemoveProvider(&orders);
  // The provider is exported and the name matches exactly, so the removal alone explains the
  // refusal.
  EXPECT_THROW(m.Module.SAS_DataRequest(u"Orders", OleVariant()), Exception);
}

TEST(SoapDataModuleTest, ProviderNamesAreTheExportedOnesSortedIgnoringCase) {
  TOwnedModule m;
  // Without exported names the automation form gives Null, not an array of length zero, and
  // callers have to test for that before asking for bounds.
  EXPECT_TRUE(m.Module.AS_GetProviderNames().IsNull());
  EXPECT_EQ(m.Module.SAS_GetProviderNames().size(), 0u);

  TTestProvider gamma("gamma", true), alpha("Alpha", true), hidden("Hidden", false),
      beta("beta", true);
  // Added out of order with an unexported one among them, so the result has to be both filtered
  // and sorted.
  for (TTestProvider *p : {&gamma, &alpha, &hidden, &beta})
    m.Module.AddProvider(p);

  OleVariant names = m.Module.AS_GetProviderNames();
  ASSERT_TRUE(names.IsArray());
  EXPECT_EQ(names.Array().LowBound(1), 0);
  // The upper bound is inclusive: three names occupy indexes 0 to 2.
  EXPECT_EQ(names.Array().HighBound(1), 2);
  EXPECT_EQ(names.Array().Get({0}).OleStrValue(), u"Alpha");
  EXPECT_EQ(names.Array().Get({1}).OleStrValue(), u"beta");
  EXPECT_EQ(names.Array().Get({2}).OleStrValue(), u"gamma");

  TWideStringDynArray list = m.Module.SAS_GetProviderNames();
  EXPECT_EQ(list, (TWideStringDynArray{u"Alpha", u"beta", u"gamma"}));
}

TEST(SoapDataModuleTest, ProviderCallsOnOneModuleNeverRunTogether) {
  TOwnedModule m;
  TTestProvider orders("Orders", true);
  m.Module.AddProvider(&orders);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&m] {
      // Four threads make 25 calls each. One at a time, with at least 200 microseconds per call,
      // the 100 calls take 20 milliseconds or more.
      for (int i = 0; i < 25; ++i) {
        // Local to the call, so the module and its provider are all that the threads share.
        OleVariant owner;
        m.Module.SAS_RowRequest(u"Orders", OleVariant(i), i, TVar<OleVariant>(owner));
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(orders.Overlaps.load(), 0);
}

TEST(SoapDataModuleTest, AutomationSlotsAreNotImplemented) {
  TOwnedModule m;
  // Goes through the IDispatch base to reach the automation slots rather than the module's own
  // methods.
  IDispatch &dispatch = m.Module;
  int count = -1;
  IInterface *typeInfo = nullptr;
  EXPECT_EQ(dispatch.GetTypeInfoCount(count), E_NOTIMPL);
  EXPECT_EQ(dispatch.GetTypeInfo(0, 0, &typeInfo), E_NOTIMPL);
  EXPECT_EQ(typeInfo, nullptr);
  EXPECT_EQ(dispatch.GetIDsOfNames(IAppServer::IID, nullptr, 0, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(dispatch.Invoke(0, IAppServer::IID, 0, 0, nullptr, nullptr, nullptr, nullptr),
            E_NOTIMPL);
}

TEST(SoapDataModuleTest, FailuresOfTheAutomationFormCarryTheirMessageAndInterface) {
  TOwnedModule m;
  TTestProvider orders("Orders", true);
  m.Module.AddProvider(&orders);
  OleVariant params, owner;
  // A direct call has no SAFECALL wrapper around it, so the exception arrives unchanged. The
  // handler then passes it to SafeCallException, as such a wrapper would.
  test::ExpectRaises<Exception>(
      [&] {
        m.Module.AS_Execute(u"Orders", u"fail", TVar<OleVariant>(params), TVar<OleVariant>(owner));
      },
      [&](const Exception &e) {
        EXPECT_EQ(m.Module.SafeCallException(e), E_UNEXPECTED);
        // Taken right after the conversion that stored it. The description still has its full
        // stop, and the GUID names the automation interface.
        std::optional<TErrorInfo> info = TakeErrorInfo();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->Description, "provider failed.");
        EXPECT_EQ(info->Guid, IAppServer::IID);
      });
  // A COM failure keeps its own negative code.
  const EOleSysError sys("denied", static_cast<HResult>(0x80070005u));
  EXPECT_EQ(m.Module.SafeCallException(sys), static_cast<HResult>(0x80070005u));
  // Discards what the second conversion stored, so it isn't left for a later test.
  TakeErrorInfo();
}

// Takes and drops an interface reference while it is being constructed.
class TProbeModule : public TSoapDataModule {
public:
  explicit TProbeModule(bool &destroyed) : FDestroyed(destroyed) {
    IInterface *intf = nullptr;
    // Takes the count up and the Release below takes it back down, at a time when the derived
    // constructor is still running.
    EXPECT_TRUE(GetInterface(IAppServer::IID, &intf));
    intf->Release(); // must not free the object under construction
    EXPECT_FALSE(FDestroyed);
  }
  ~TProbeModule() override { FDestroyed = true; }

private:
  // Refers to a variable of the test, which can still be read once the module is gone.
  bool &FDestroyed;
};

TEST(SoapDataModuleTest, LivesExactlyAsLongAsItsReferencesWhenItHasNoOwner) {
  bool destroyed = false;
  // There is no delete in this test: without an owner, dropping the last reference destroys the
  // module.
  auto *module = new TProbeModule(destroyed);
  module->AfterConstruction();
  EXPECT_FALSE(destroyed);
  // A count of zero at this point means that no reference has been taken yet, not that the module
  // is finished.
  EXPECT_EQ(module->RefCount(), 0);
  {
    TRef<IAppServerSOAP> soap = QueryAs<IAppServerSOAP>(static_cast<IAppServer *>(module));
    // Asks the first interface for the second, so both references belong to the same object and
    // its count is 2.
    TRef<IProviderHost> host = QueryAs<IProviderHost>(soap.Get());
    ASSERT_TRUE(soap && host);
    EXPECT_EQ(module->RefCount(), 2);
    // Leaves one reference, held by host. The end of the block drops it and the module goes.
    soap.Reset();
    EXPECT_FALSE(destroyed);
  }
  // Reads the local flag and not the module, whose pointer is dangling by now.
  EXPECT_TRUE(destroyed);
}

TEST(SoapDataModuleTest, AnOwnedModuleSurvivesItsLastRelease) {
  TOwnedModule m;
  {
    TRef<IAppServer> ref = QueryAs<IAppServer>(static_cast<IAppServer *>(&m.Module));
    ASSERT_TRUE(ref);
  }
  // The count reaches zero as in the test above, but the owner keeps the module from freeing
  // itself. That matters here because it is a member of a local variable and was never allocated
  // with new.
  EXPECT_EQ(m.Module.RefCount(), 0);
  EXPECT_TRUE(m.Module.SAS_GetProviderNames().empty()); // still usable
}

} // namespace
} // namespace skiff
