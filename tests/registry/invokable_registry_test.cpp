#include <skiff/registry/invokable_registry.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <skiff/platform/text.h>
#include <skiff/registry/namespaces.h>
#include <skiff/services/service_intfs.h>
#include <skiff/wsdl/wsdl_publish_intf.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKIFF_TEST_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIFF_TEST_SANITIZED_HEAP 1
#endif
#ifdef SKIFF_TEST_SANITIZED_HEAP
// The sanitizers replace malloc and count what is allocated themselves.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace skiff {

// The interface most tests register. Its unit uEcho is part of the default namespace, which tests
// replace by passing one of their own.
struct IRegEcho : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F00000010}");
  virtual std::string Echo(std::string text) = 0;
};
SKIFF_INTERFACE(IRegEcho, IInvokable, "uEcho", Method<&IRegEcho::Echo>("Echo", ccStdCall, "text"));

class TRegEchoA : public TInvokableClass, public IRegEcho, public IMyInterface {
  SKIFF_CLASS(TRegEchoA, TInvokableClass, "uEcho", Implements<IRegEcho>(),
              Implements<IMyInterface>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Echo(std::string text) override { return text; }
  TSharedText GetValue() override { return {}; }
  void SetValue(std::string) override {}
};

// Implements IRegEcho alone and competes with TRegEchoA for it.
class TRegEchoB : public TInvokableClass, public IRegEcho {
  SKIFF_CLASS(TRegEchoB, TInvokableClass, "uEcho", Implements<IRegEcho>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Echo(std::string text) override { return text + "!"; }
};

// Declares no interface of its own: it counts with those of its direct parent.
class TRegEchoChild : public TRegEchoB {
  SKIFF_CLASS(TRegEchoChild, TRegEchoB, "uEcho")
};

// Declares no interface, and neither does it get one from a parent, so registering it as an
// implementation must fail.
class TRegNothing : public TInvokableClass {
  SKIFF_CLASS(TRegNothing, TInvokableClass, "uEcho")
};

// Implements an interface but is no invokable class: only a factory can make one.
class TRegPlain : public TInterfacedObject, public IRegEcho {
  SKIFF_CLASS(TRegPlain, TInterfacedObject, "uEcho", Implements<IRegEcho>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Echo(std::string text) override { return text; }
};

namespace {

std::size_t HeapBytesInUse() {
#ifdef SKIFF_TEST_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

PTypeInfo Echo() { return TypeInfoOf<IRegEcho>(); }
PTypeInfo MyIntf() { return TypeInfoOf<IMyInterface>(); }

// Frees an object the registry made (count 0 after construction).
void Dispose(TObject *obj) {
  IInterface *intf = nullptr;
  // Getting the interface raises the count from 0 to 1 and the Release below brings it back to 0,
  // which frees the object. This works only for classes that implement IRegEcho.
  ASSERT_TRUE(obj->GetInterface(IRegEcho::IID, &intf));
  intf->Release();
}

TEST(InvokableRegistryTest, FirstRegistrationOfAnInterfaceStays) {
  TInvokableClassRegistry registry;
  registry.AddInterface(MyIntf());
  // Differs from the first call in namespace, encoding and documentation, so any of them leaking
  // into the entry would show below.
  registry.AddInterface(MyIntf(), u"urn:second", u"UTF-8", "doc");
  ASSERT_EQ(registry.InterfaceCount(), 1);
  const InvRegIntfEntry entry = registry.InterfaceAt(0);
  // Without a namespace argument it is built as urn:, the unit, a dash and the interface name.
  EXPECT_EQ(entry.IntfNamespace, u"urn:uIntf-IMyInterface");
  EXPECT_EQ(entry.IntfName, "IMyInterface");
  EXPECT_EQ(entry.DeclaringUnit, "uIntf");
  EXPECT_TRUE(entry.WsdlEncoding.empty());
  EXPECT_FALSE(entry.OptionSet.Contains(optOwnNamespace));

  registry.AddInterface(Echo(), u"urn:echo");
  // Passing a namespace sets this option; the derived one above leaves it unset.
  EXPECT_TRUE(registry.InterfaceOptions(Echo()).Contains(optOwnNamespace));
  EXPECT_EQ(registry.NamespaceForGuid(IRegEcho::IID), "urn:echo");
  EXPECT_EQ(registry.InterfaceTypeForGuid(IRegEcho::IID), Echo());
  // An interface that was not registered gives empty results and raises nothing, so callers have
  // to test for empty or null.
  EXPECT_EQ(registry.NamespaceForGuid(IWSDLPublish::IID), "");
  EXPECT_EQ(registry.InterfaceTypeForGuid(IWSDLPublish::IID), nullptr);
  EXPECT_TRUE(registry.InterfaceOptions(IWSDLPublish::IID).Empty());
}

TEST(InvokableRegistryTest, ImplementationClassesBindInEitherOrderFirstClassWins) {
  TInvokableClassRegistry registry;
  registry.AddImplementation(TRegEchoB::StaticClassInfo()); // before the interface
  registry.AddInterface(Echo());
  registry.AddImplementation(TRegEchoA::StaticClassInfo()); // second class for IRegEcho
  registry.AddInterface(MyIntf());                          // only A implements it
  // The class registered before its interface is remembered and bound once the interface arrives.
  // TRegEchoA comes too late for IRegEcho, but stays available for IMyInterface.
  EXPECT_EQ(registry.InterfaceAt(0).ImplClass, TRegEchoB::StaticClassInfo());
  EXPECT_EQ(registry.InterfaceAt(1).ImplClass, TRegEchoA::StaticClassInfo());
  EXPECT_TRUE(registry.HasImplementationAt(1));

  // A new registry is needed, since in the first one TRegEchoB already holds IRegEcho.
  TInvokableClassRegistry other;
  other.AddInterface(Echo());
  other.AddImplementation(TRegEchoChild::StaticClassInfo()); // its parent's interfaces count
  EXPECT_EQ(other.InterfaceAt(0).ImplClass, TRegEchoChild::StaticClassInfo());
}

// A factory is a plain function without context, so this counter is how the test learns whether it
// ran.
int NothingFactoryCalls = 0;
void NewNothing(TObject *&obj) {
  ++NothingFactoryCalls;
  obj = nullptr;
}

TEST(InvokableRegistryTest, ClassWithoutInterfacesIsRefused) {
  TInvokableClassRegistry registry;
  try {
    // The factory is passed along to show that it is dropped together with the refused class.
    registry.AddImplementation(TRegNothing::StaticClassInfo(), &NewNothing);
    FAIL() << "no exception";
  } catch (const ETypeRegistryException &e) {
    EXPECT_STREQ(e.what(), "Invokable Class TRegNothing implements no interfaces");
  }
  // Not registered: its factory never runs, the class's own constructor makes the object.
  std::unique_ptr<TObject> made(registry.CreateImplementation(TRegNothing::StaticClassInfo()));
  EXPECT_EQ(NothingFactoryCalls, 0);
  // The object is held by a unique_ptr because it has no interface through which it could be
  // released.
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassType(), TRegNothing::StaticClassInfo());
}

TEST(InvokableRegistryTest, ResolvesByActionThenByPath) {
  TInvokableClassRegistry registry;
  registry.AddInterface(MyIntf());
  registry.AddImplementation(TRegEchoA::StaticClassInfo());
  registry.AddInterface(Echo(), u"urn:echo");
  // IMyInterface keeps its derived namespace as action, while IRegEcho now has both a namespace
  // and an action of its own.
  registry.SetInterfaceAction(Echo(), u"urn:own-echo");
  // An action is stripped of its quotes and compared up to the #, with case. A path is judged by
  // its last segment, without case: /soap/imyinterface gives IMyInterface.
  const struct {
    const char *path;
    const char *action;
    const char *want; // interface name, or "" for none
  } cases[] = {
      {"", "\"urn:uIntf-IMyInterface#GetValue\"", "IMyInterface"},
      {"", "urn:uIntf-IMyInterface#GetValue", "IMyInterface"},
      {"", "\"urn:uIntf-IMyInterface\"", "IMyInterface"},
      {"", "\"urn:uIntf-IMyInterface", "IMyInterface"}, // one leading quote alone
      {"", "urn:uintf-imyinterface#GetValue", ""},      // actions are case-sensitive
      {"", "\"", ""},
      {"", "\"\"", ""},
      {"", "urn:own-echo#Echo", "IRegEcho"},
      {"", "urn:echo#Echo", ""}, // an own action hides the namespace
      {"/soap/IMyInterface", "", "IMyInterface"},
      {"/soap/imyinterface", "", "IMyInterface"},
      {"IRegEcho", "", "IRegEcho"},
      {"/soap/IRegEcho", "urn:unknown", "IRegEcho"}, // unknown action: the path decides
      {"/soap/", "", ""},
      {"/soap/Nothing", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.action);
    auto found = registry.ResolveActionOrPath(c.path, c.action);
    // An empty expected name stands for no match, which is why the result is not dereferenced in
    // this branch.
    if (*c.want == '\0') {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->IntfType->Name, c.want);
    }
  }
  auto found = registry.ResolveActionOrPath("", "urn:uIntf-IMyInterface");
  ASSERT_TRUE(found);
  // The entry found also carries the class, although that was registered after the interface.
  EXPECT_EQ(found->ImplClass, TRegEchoA::StaticClassInfo());

  // A namespace beyond ASCII matches its UTF-8 form, and only that.
  TInvokableClassRegistry wide;
  // The part from # on is ignored in the namespace as well: #x here and #Echo in the action still
  // match.
  wide.AddInterface(Echo(), u"urn:\u00E9cho#x");
  // The literal is split because c is a hex digit; written in one piece, the escape would swallow
  // it.
  EXPECT_TRUE(wide.ResolveActionOrPath("", "urn:\xC3\xA9"
                                           "cho#Echo"));
  // Near misses: one character short, one too many, the accented letter missing, a plain e in its
  // place, and a letter that differs in its last UTF-8 byte.
  for (const char *other : {"urn:\xC3\xA9"
                            "ch",
                            "urn:\xC3\xA9"
                            "chos",
                            "urn:ech", "urn:echo",
                            "urn:\xC3\xA8"
                            "cho"})
    EXPECT_FALSE(wide.ResolveActionOrPath("", other)) << other;
}

TEST(InvokableRegistryTest, SharedActionIsToldApartByPath) {
  TInvokableClassRegistry registry;
  registry.AddInterface(MyIntf(), u"urn:shared");
  registry.AddInterface(Echo(), u"urn:shared");
  registry.SetInterfaceAction(Echo(), u"urn:shared");
  const struct {
    const char *path;
    const char *want;
  } cases[] = {
      {"/soap/IRegEcho", "IRegEcho"},         {"/soap/iregecho", "IRegEcho"},
      {"/soap/IMyInterface", "IMyInterface"}, {"", "IMyInterface"}, // no path: the first registered
      {"/soap/Other", "IMyInterface"}, // a path naming neither: the same
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    auto found = registry.ResolveActionOrPath(c.path, "\"urn:shared\"");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->IntfType->Name, c.want);
  }
  // By action alone, an action no interface has finds none, whatever the path names.
  EXPECT_EQ(registry.ResolveAction("urn:shared", "/soap/IRegEcho")->IntfType->Name,
            std::string("IRegEcho"));
  EXPECT_FALSE(registry.ResolveAction("urn:other", "/soap/IRegEcho"));
}

// Resolutions are remembered; every registration that could change one must be seen by the
// next call, answered and repeated.
TEST(InvokableRegistryTest, ResolvedActionFollowsLaterRegistrations) {
  TInvokableClassRegistry registry;
  const auto resolve = [&](const char *path) {
    for (int twice = 0; twice < 2; ++twice) {
      auto found = registry.ResolveAction("\"urn:shared#Echo\"", path);
      if (!found)
        return std::string("none");
      if (twice == 1)
        return std::string(found->IntfType->Name) +
               (found->ImplClass != nullptr ? "+" + std::string(found->ImplClass->Name()) : "");
    }
    return std::string();
  };
  EXPECT_EQ(resolve("/soap/IRegEcho"), "none");
  registry.AddInterface(MyIntf(), u"urn:shared");
  EXPECT_EQ(resolve("/soap/IRegEcho"), "IMyInterface");
  registry.AddInterface(Echo(), u"urn:shared");
  EXPECT_EQ(resolve("/soap/IRegEcho"), "IRegEcho");
  EXPECT_EQ(resolve("/soap/Other"), "IMyInterface");
  registry.AddImplementation(TRegEchoB::StaticClassInfo());
  EXPECT_EQ(resolve("/soap/IRegEcho"), "IRegEcho+TRegEchoB");
  registry.SetInterfaceAction(Echo(), u"urn:echo-own");
  EXPECT_EQ(resolve("/soap/IRegEcho"), "IMyInterface");
  registry.SetInterfaceAction(MyIntf(), u"urn:mine");
  EXPECT_EQ(resolve("/soap/IRegEcho"), "none");
  // More distinct actions than are remembered still resolve, each as before.
  for (int i = 0; i < 40; ++i) {
    const std::string action = "urn:mine#M" + std::to_string(i % 20);
    auto found =
        registry.ResolveAction(i % 2 == 0 ? action : "urn:echo-own", "/p" + std::to_string(i));
    ASSERT_TRUE(found) << i;
    EXPECT_EQ(std::string(found->IntfType->Name), i % 2 == 0 ? "IMyInterface" : "IRegEcho") << i;
  }
}

// The path comes from the client: answers a thread keeps must not hold long targets, or every
// worker would keep dozens of them for as long as it lives.
TEST(InvokableRegistryTest, KeptAnswersHoldNoLongPathNames) {
  TInvokableClassRegistry registry;
  registry.AddInterface(MyIntf(), u"urn:shared");
  std::vector<std::string> paths;
  for (int i = 0; i < 32; ++i)
    paths.push_back("/soap/" + std::to_string(i) + std::string(60000, 'p'));
  const std::size_t before = HeapBytesInUse();
  for (const std::string &path : paths) {
    const auto found = registry.ResolveAction("urn:shared#GetValue", path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->IntfType, MyIntf());
  }
  const std::size_t after = HeapBytesInUse();
  EXPECT_LT(after > before ? after - before : 0, 64u * 1024) << "of " << 32 * 60000 << " sent";
}

// Lookups a call makes every time are answered from what the thread kept of earlier ones; a
// change made on any thread, or a registry made anew, must still be seen by the next lookup.
TEST(InvokableRegistryTest, KeptAnswersFollowChangesFromAnyThread) {
  auto registry = std::make_unique<TInvokableClassRegistry>();
  registry->AddInterface(Echo(), u"urn:shared");
  const auto answers = [&] {
    return std::string(registry->InterfaceOptions(Echo()).Contains(optDocumentStyle) ? "doc"
                                                                                     : "rpc") +
           " " + registry->InternalMethodName(Echo(), std::string_view("Shout")) + " " +
           Utf16ToUtf8(registry->ExternalMethodName(Echo(), "Echo")) + " " +
           registry->ExternalParamName(Echo(), "Echo", "text") + " " +
           (registry->ResolveAction("urn:shared#Echo") ? "found" : "none");
  };
  EXPECT_EQ(answers(), "rpc Shout Echo text found");
  EXPECT_EQ(answers(), "rpc Shout Echo text found");
  const std::uint64_t before = registry->Generation();
  std::thread([&] {
    registry->AddInterfaceOption(Echo(), optDocumentStyle);
    registry->RegisterExternalMethName(Echo(), "Echo", u"Shout");
    registry->RegisterExternalParamName(Echo(), "Echo", "text", u"words");
    registry->SetInterfaceAction(Echo(), u"urn:own");
  }).join();
  EXPECT_NE(registry->Generation(), before);
  EXPECT_EQ(answers(), "doc Echo Shout words none");
  // Most likely at the old one's address: nothing kept of the old one may answer for it.
  registry.reset();
  registry = std::make_unique<TInvokableClassRegistry>();
  EXPECT_NE(registry->Generation(), before);
  EXPECT_EQ(answers(), "rpc Shout Echo text none");
}

// Threads looking up while another registers: a lookup made after a change was announced sees
// that change, however much the thread kept from before it.
TEST(InvokableRegistryTest, ConcurrentLookupsSeeEveryRegistration) {
  TInvokableClassRegistry registry;
  registry.AddInterface(Echo(), u"urn:shared");
  constexpr int Readers = 4;
  std::atomic<int> stage{0};
  std::atomic<int> rounds{0}; // lookups made at the current stage, by any reader
  std::atomic<int> stale{0};
  const auto read = [&] {
    for (long round = 0; round < 10'000'000; ++round) {
      const int seen = stage.load(std::memory_order_acquire);
      const bool doc = registry.InterfaceOptions(Echo()).Contains(optDocumentStyle);
      const bool mapped = registry.InternalMethodName(Echo(), std::string_view("Shout")) == "Echo";
      const bool own = !registry.ResolveAction("urn:shared#Echo");
      if ((seen >= 1 && !doc) || (seen >= 2 && !mapped) || (seen >= 3 && !own))
        ++stale;
      ++rounds;
      if (seen == 3)
        return;
    }
  };
  // Each change comes once the readers have kept answers from before it.
  const auto change = [&](int next, const auto &registration) {
    for (long wait = 0; rounds.load() < 4 * Readers && wait < 100'000'000; ++wait)
      std::this_thread::yield();
    registration();
    rounds = 0;
    stage.store(next, std::memory_order_release);
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < Readers; ++i)
    readers.emplace_back(read);
  change(1, [&] { registry.AddInterfaceOption(Echo(), optDocumentStyle); });
  change(2, [&] { registry.RegisterExternalMethName(Echo(), "Echo", u"Shout"); });
  change(3, [&] { registry.SetInterfaceAction(Echo(), u"urn:own"); });
  for (std::thread &reader : readers)
    reader.join();
  EXPECT_EQ(stale.load(), 0);
}

TEST(InvokableRegistryTest, ActionForEachKindOfAction) {
  TInvokableClassRegistry registry;
  registry.AddInterface(MyIntf());
  registry.AddInterface(Echo());
  // Only the first placeholder is replaced, and with an empty method name none is, so the second
  // one shows up unchanged in the results.
  registry.SetInterfaceAction(Echo(), u"urn:x/%operationName%/%operationName%");
  // Without an own action the result is the namespace, a # and the method name.
  EXPECT_EQ(registry.ActionFor(MyIntf(), u"GetValue", 0), "urn:uIntf-IMyInterface#GetValue");
  EXPECT_EQ(registry.ActionFor(Echo(), u"Echo", 0), "urn:x/Echo/%operationName%");
  EXPECT_EQ(registry.ActionFor(Echo(), u"", 0), "urn:x/%operationName%/%operationName%");
  EXPECT_EQ(registry.ActionFor(TypeInfoOf<IWSDLPublish>(), u"GetPortTypeList", 0), "");

  TInvokableClassRegistry lists;
  lists.AddInterface(Echo());
  // The leading bar does not create an empty first item: index 0 gives urn:a, index 1 urn:b, and
  // an index past the end gives an empty string.
  lists.SetInterfaceAction(Echo(), u"|urn:a|urn:b");
  lists.SetInterfaceOptions(Echo(), TIntfInvokeOptions{optActionList}); // a list, no own action
  EXPECT_EQ(lists.ActionFor(Echo(), u"Echo", 0), "urn:a");
  EXPECT_EQ(lists.ActionFor(Echo(), u"Echo", 1), "urn:b");
  EXPECT_EQ(lists.ActionFor(Echo(), u"Echo", 2), "");
}

TEST(InvokableRegistryTest, FindInterfaceByNameTakesTheLastMatch) {
  // Two descriptors with the same name but different units and GUIDs. They are static because the
  // registry is given pointers to them, which must outlive it.
  static const TIntfInfo twinA("ITwin", "uFirst", &TypeInfoOf<IInvokable>,
                               GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F000000A1}"), 0, true, {});
  static const TIntfInfo twinB("ITwin", "uSecond", &TypeInfoOf<IInvokable>,
                               GuidLiteral("{6B1F0D0E-1C55-4E55-9B3E-0A1F000000B2}"), 0, true, {});
  TInvokableClassRegistry registry;
  registry.AddInterface(&twinA.Type);
  registry.AddInterface(&twinB.Type);
  TGUID guid;
  // An empty unit matches any unit, so both twins fit and the later registration wins. The GUID
  // written back belongs to that same twin.
  EXPECT_EQ(registry.FindInterfaceByName("", "itwin", &guid), &twinB.Type);
  EXPECT_EQ(guid, twinB.Guid);
  // Naming the unit, in any case, picks out the earlier twin.
  EXPECT_EQ(registry.FindInterfaceByName("UFIRST", "ITwin", &guid), &twinA.Type);
  EXPECT_EQ(registry.FindInterfaceByName("uThird", "ITwin"), nullptr);
}

// Counts factory runs, so the test can tell an object made by the factory from one made otherwise.
int FactoryCalls = 0;
void NewPlain(TObject *&obj) {
  ++FactoryCalls;
  obj = TRegPlain::StaticClassInfo()->Create();
}

TEST(InvokableRegistryTest, CreateImplementationUsesFactoryElseConstructor) {
  TInvokableClassRegistry registry;
  registry.AddImplementation(TRegPlain::StaticClassInfo(), &NewPlain);
  registry.AddImplementation(TRegEchoA::StaticClassInfo());

  // The counter lives as long as the process, so it is reset in case the test runs more than once.
  FactoryCalls = 0;
  TObject *plain = registry.CreateImplementation(TRegPlain::StaticClassInfo());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(FactoryCalls, 1);
  EXPECT_EQ(plain->ClassType(), TRegPlain::StaticClassInfo());
  // The registry hands the new object over to the caller, so the test has to free it.
  Dispose(plain);

  // No factory was given for this class, so the registry constructs it itself, which it can do
  // because the class derives from TInvokableClass.
  TObject *a = registry.CreateImplementation(TRegEchoA::StaticClassInfo());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ClassName(), "TRegEchoA");
  Dispose(a);

  // Registered without a factory and not an invokable class: nothing can make one.
  TInvokableClassRegistry bare;
  bare.AddImplementation(TRegPlain::StaticClassInfo());
  EXPECT_EQ(bare.CreateImplementation(TRegPlain::StaticClassInfo()), nullptr);
}

TEST(InvokableRegistryTest, NameMapsAndDefaults) {
  TInvokableClassRegistry registry;
  // The empty arguments keep the derived namespace and leave out the documentation; the last one
  // is the external name.
  registry.AddInterface(Echo(), {}, u"UTF-8", {}, u"EchoService");
  EXPECT_EQ(registry.ExternalInterfaceName(Echo(), "IRegEcho"), u"EchoService");
  // An interface name must match in case to be translated, otherwise it comes back as given.
  // Method and parameter names below are found without regard to case.
  EXPECT_EQ(registry.ExternalInterfaceName(Echo(), "iregecho"), u"iregecho");
  EXPECT_EQ(registry.InterfaceWsdlEncoding(Echo(), "IRegEcho"), u"UTF-8");
  // Until names are set, the default is a list of two, separated by a semicolon. A later
  // SetResultNames replaces the whole list.
  EXPECT_EQ(registry.ResultElementNames(Echo()), "Result;Return");
  EXPECT_EQ(registry.ExternalMethodName(Echo(), "Echo"), u"Echo");

  registry.RegisterExternalMethName(Echo(), "Echo", u"echo-it");
  registry.RegisterExternalParamName(Echo(), "Echo", "text", u"the-text");
  registry.SetResultNames(Echo(), "out");
  EXPECT_EQ(registry.ExternalMethodName(Echo(), "ECHO"), u"echo-it");
  // The map also works backwards and returns the name as registered, not in the case of the
  // request.
  EXPECT_EQ(registry.InternalMethodName(Echo(), u"Echo-It"), "Echo");
  EXPECT_EQ(registry.ExternalParamName(Echo(), "echo", "TEXT"), "the-text");
  // A name without a mapping is returned unchanged.
  EXPECT_EQ(registry.ExternalParamName(Echo(), "echo", "other"), "other");
  EXPECT_EQ(registry.ResultElementNames(Echo()), "out");

  std::string op, key;
  // False until an entry is set, so callers must check the return value before they use op and
  // key.
  EXPECT_FALSE(registry.DirectoryEntryFor(Echo(), op, key));
  registry.SetDirectoryEntry(Echo(), "operator", "key-1");
  EXPECT_TRUE(registry.DirectoryEntryFor(IRegEcho::IID, op, key));
  EXPECT_EQ(op + "/" + key, "operator/key-1");
}

class TRegHeader : public TRemotable {
  SKIFF_CLASS(TRegHeader, TRemotable, "uHeaders")
};

TEST(InvokableRegistryTest, HeaderItemsFilterByDirection) {
  TInvokableClassRegistry registry;
  registry.AddInterface(Echo());
  IntfHeaderItem request;
  request.HeaderClass = TRegHeader::StaticClassInfo();
  request.DefaultDirection = hmtRequest;
  IntfHeaderItem perMethod;
  // Serves only as a class pointer that differs from TRegHeader; no header object is created from
  // it.
  perMethod.HeaderClass = TRegEchoA::StaticClassInfo();
  perMethod.ElemName = u"Auth";
  perMethod.ElemNamespace = u"urn:auth";
  perMethod.DefaultDirection = hmtRequest; // per-method directions override it
  perMethod.Directions = {hmtResponse};
  registry.RegisterHeaderClass(Echo(), request);
  registry.RegisterHeaderClass(Echo(), perMethod);

  // Asking for all directions skips the filter and returns both items.
  EXPECT_EQ(registry.HeaderItemsFor(Echo(), hmtAll).size(), 2u);
  auto requests = registry.HeaderItemsFor(Echo(), hmtRequest);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].HeaderClass, TRegHeader::StaticClassInfo());
  // The second item appears here and not among the requests, since its Directions list wins over
  // DefaultDirection.
  auto responses = registry.HeaderItemsFor(Echo(), hmtResponse);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].ElemName, u"Auth");

  // Without names of its own a header is named by the type registry.
  EXPECT_EQ(registry.HeaderElementName(Echo(), TRegHeader::StaticClassInfo()), u"TRegHeader");
  // The fallback namespace is urn: followed by the unit of the class.
  EXPECT_EQ(registry.HeaderNamespace(TRegHeader::StaticClassInfo()), u"urn:uHeaders");
  EXPECT_EQ(registry.HeaderClassFor(u"Auth", u"urn:auth"), TRegEchoA::StaticClassInfo());
  // The element name alone is not enough; the namespace has to match too.
  EXPECT_EQ(registry.HeaderClassFor(u"Auth", u"urn:other"), nullptr);
  EXPECT_TRUE(registry.ExceptionItemsFor(Echo()).empty());
}

} // namespace
} // namespace skiff
