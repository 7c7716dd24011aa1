/*
 * Gives the converter and invoker tests a set of calls whose answers can be worked out by hand.
 * The interfaces declare the methods, the macros after them publish method and parameter names at
 * run time, and the implementing classes compute the results or raise the faults. The registration
 * function has to run before a test looks these services up in the registry. One more class
 * implements the document-style interface but is left out of that registration, for tests of a
 * class that cannot be created.
 */
#pragma once
// Small invokable interfaces and implementations for the converter and invoker tests.
#include <atomic>
#include <cstdint>
#include <string>

#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/soap_fault.h>

namespace skiff {

enum TConvColor : std::uint8_t { ccoRed, ccoGreen, ccoBlue };
// The names stand in the order of the values, 0 to 2. Keep both lists in step when a colour is
// added.
SKIFF_ENUM(TConvColor, "uConvTest", "ccoRed", "ccoGreen", "ccoBlue");

// An rpc-style interface with one method per kind of value and direction.
struct IConvTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{8D1F3A52-6C0B-4E97-A1D4-2B5C7E9F0A13}");
  virtual std::int32_t Add(std::int32_t a, std::int32_t b) = 0;
  virtual double Scale(double value, float factor) = 0;
  virtual bool Invert(bool flag) = 0;
  virtual TConvColor NextColor(TConvColor color) = 0;
  // var text gets "!" appended; out low gets the low 32 bits.
  virtual std::int64_t Split(std::int64_t value, TVar<std::string> text,
                             TOut<std::int32_t> low) = 0;
  virtual std::u16string Echo(const std::u16string &text) = 0;
  virtual void Nothing() = 0;
  // Raises ERemotableException with actor "urn:conv-actor" and code "Client.Conv".
  virtual void FailRemotable(const std::string &message) = 0;
  // Raises a plain Exception with the message.
  virtual void FailPlain(const std::string &message) = 0;
  virtual TIntegerDynArray Numbers() = 0;
  virtual std::string Concat(std::string first, std::string second) = 0;
};
// Each entry gives one name per parameter, in the order of the declaration. Methods without
// parameters, such as Numbers, list none. A change to a signature above needs the same change
// here.
SKIFF_INTERFACE(IConvTest, IInvokable, "uConvTest",
                Method<&IConvTest::Add>("Add", ccStdCall, "a", "b"),
                Method<&IConvTest::Scale>("Scale", ccStdCall, "value", "factor"),
                Method<&IConvTest::Invert>("Invert", ccStdCall, "flag"),
                Method<&IConvTest::NextColor>("NextColor", ccStdCall, "color"),
                Method<&IConvTest::Split>("Split", ccStdCall, "value", "text", "low"),
                Method<&IConvTest::Echo>("Echo", ccStdCall, "text"),
                Method<&IConvTest::Nothing>("Nothing", ccStdCall),
                Method<&IConvTest::FailRemotable>("FailRemotable", ccStdCall, "message"),
                Method<&IConvTest::FailPlain>("FailPlain", ccStdCall, "message"),
                Method<&IConvTest::Numbers>("Numbers", ccStdCall),
                Method<&IConvTest::Concat>("Concat", ccStdCall, "first", "second"));

// A document-style interface.
struct IConvDocTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{3B7E9C14-2A6F-4D08-B5E1-9C4A7F2D6E85}");
  virtual std::string Greet(const std::string &name) = 0;
};
SKIFF_INTERFACE(IConvDocTest, IInvokable, "uConvTest",
                Method<&IConvDocTest::Greet>("Greet", ccStdCall, "name"));

// An exception that publishes properties for the fault's detail.
class EConvTestFault : public ERemotableException {
  SKIFF_CLASS(EConvTestFault, ERemotableException, "uConvTest",
              Property<&EConvTestFault::Code>("Code"), Property<&EConvTestFault::Reason>("Reason"))
public:
  using ERemotableException::ERemotableException;
  // Starts at 0, so a fault raised without setting it still publishes a defined number.
  std::int32_t Code = 0;
  std::u16string Reason;
};

class TConvTestImpl : public TInvokableClass, public IConvTest {
  SKIFF_CLASS(TConvTestImpl, TInvokableClass, "uConvTest", Implements<IConvTest>())
  SKIFF_IINTERFACE_IMPL
public:
  // Counted up here and down in the destructor, so a test can see whether the instance made for a
  // call has been freed.
  TConvTestImpl() { ++Alive; }
  ~TConvTestImpl() override { --Alive; }

  std::int32_t Add(std::int32_t a, std::int32_t b) override { return a + b; }
  // The factor is widened to double before the product, so 0.1f brings its float rounding into the
  // result.
  double Scale(double value, float factor) override { return value * factor; }
  bool Invert(bool flag) override { return !flag; }
  TConvColor NextColor(TConvColor color) override {
    // Wraps around: ccoBlue is 2, and (2 + 1) % 3 gives 0, which is ccoRed. The sum is an int,
    // hence the cast.
    return static_cast<TConvColor>((color + 1) % 3);
  }
  // Cuts the value into two halves. 4294967303 is 2^32 + 7, so low gets 7 and the result is 1. Low
  // is signed: for 4294967295 it becomes -1 and the result is 0.
  std::int64_t Split(std::int64_t value, TVar<std::string> text, TOut<std::int32_t> low) override {
    *text += "!";
    *low = static_cast<std::int32_t>(value & 0xFFFFFFFF);
    return value >> 32;
  }
  std::u16string Echo(const std::u16string &text) override { return text; }
  void Nothing() override {}
  void FailRemotable(const std::string &message) override {
    // The arguments are the message, the fault code and then the actor.
    throw ERemotableException(message, u"Client.Conv", u"urn:conv-actor");
  }
  void FailPlain(const std::string &message) override { throw Exception(message); }
  TIntegerDynArray Numbers() override { return {1, 2}; }
  std::string Concat(std::string first, std::string second) override { return first + second; }

  // Inline, so the header can be included in several test files without a separate definition.
  // Atomic, so the count stays right when instances come and go on different threads.
  static inline std::atomic<int> Alive{0};
};

class TConvDocTestImpl : public TInvokableClass, public IConvDocTest {
  SKIFF_CLASS(TConvDocTestImpl, TInvokableClass, "uConvTest", Implements<IConvDocTest>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Greet(const std::string &name) override { return "Hello " + name; }
};

// A class that the registry cannot create: no factory and not an invokable class.
class TConvNoFactory : public TInterfacedObject, public IConvDocTest {
  SKIFF_CLASS(TConvNoFactory, TInterfacedObject, "uConvTest", Implements<IConvDocTest>())
  SKIFF_IINTERFACE_IMPL
public:
  // Present because the interface method is pure virtual and the class could not be instantiated
  // without it.
  std::string Greet(const std::string &) override { return {}; }
};

// Registers the test interfaces once: IConvTest (urn:uConvTest-IConvTest) and IConvDocTest
// in document style.
void RegisterConvTestServices();

} // namespace skiff
