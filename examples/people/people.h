#pragma once
// The People service: persons as remotable objects, a list of them, and a fault with a code.
#include <cstdint>
#include <string>

#include <skiff/skiff.h>

namespace people {

// A person on the wire: <Name>, <Age>, <Height>, <Born> in this order.
class TPerson : public skiff::TRemotable {
  SKIFF_CLASS(TPerson, TRemotable, "uPeople", Property<&TPerson::Name>("Name"),
              Property<&TPerson::Age>("Age"), Property<&TPerson::Height>("Height"),
              Property<&TPerson::Born>("Born"))
public:
  std::string Name; // UTF-8
  std::int32_t Age = 0;
  double Height = 0;
  skiff::TXSDateTime *Born = nullptr; // nil when absent; keeps milliseconds and zone offset
};

using TPersonArray = skiff::TDynArray<TPerson *, struct TPersonArrayTag>;
SKIFF_DYNARRAY(TPersonArray, "uPeople");

// The service's fault: its Code goes into the fault's <detail>.
class EPeopleFault : public skiff::ERemotableException {
  SKIFF_CLASS(EPeopleFault, ERemotableException, "uPeople", Property<&EPeopleFault::Code>("Code"))
public:
  EPeopleFault() = default;
  EPeopleFault(std::string message, std::int32_t code)
      : ERemotableException(std::move(message), u"Server"), Code(code) {}
  std::int32_t Code = 0;
};

struct IPeople : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{0E3C8B0A-5A4F-4C1E-9D57-2B6F1A7C9E41}");
  // An equal copy of Person (nil in, nil out).
  virtual TPerson *Echo(TPerson *Person) = 0;
  // Count persons P1, P2, ...; raises EPeopleFault (Code 400) for a Count outside 0..1000.
  virtual TPersonArray List(std::int32_t Count) = 0;
  // Raises EPeopleFault with the message Reason and Code 42.
  virtual void Fail(std::string Reason) = 0;
};

// Raises<EPeopleFault>() makes the fault a typed one on the document/literal binding: generated
// clients get an exception class carrying its Code.
SKIFF_INTERFACE(IPeople, IInvokable, "uPeople", Method<&IPeople::Echo>("Echo", ccStdCall, "Person"),
                Method<&IPeople::List>("List", ccStdCall, "Count").Raises<EPeopleFault>(),
                Method<&IPeople::Fail>("Fail", ccStdCall, "Reason").Raises<EPeopleFault>());

// The implementation: a new object serves each call.
class TPeople : public skiff::TInvokableClass, public IPeople {
  SKIFF_CLASS(TPeople, TInvokableClass, "uPeople", Implements<IPeople>())
  SKIFF_IINTERFACE_IMPL
public:
  TPerson *Echo(TPerson *Person) override;
  TPersonArray List(std::int32_t Count) override;
  void Fail(std::string Reason) override;
};

// The same server's door for known callers: every call must carry a WS-Security UsernameToken
// (see main.cpp for who is known).
struct ISecure : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{7B1E4C2D-9A3F-4E58-B6D1-0C2A8F3E5D97}");
  // The name the caller's token proved.
  virtual std::string WhoAmI() = 0;
};

SKIFF_INTERFACE(ISecure, IInvokable, "uPeople", Method<&ISecure::WhoAmI>("WhoAmI", ccStdCall));

class TSecure : public skiff::TInvokableClass, public ISecure {
  SKIFF_CLASS(TSecure, TInvokableClass, "uPeople", Implements<ISecure>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string WhoAmI() override;
};

// Files in and out: an attachment received into a temporary file, and bytes made on request.
// MTOM callers send and get the bytes as MIME parts; others as base64 in the envelope.
struct IFiles : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{7A1F3C52-9B0D-4E6A-8C21-5D4E3F2A1B90}");
  // The SHA-256 of the bytes of Data, in lower-case hex.
  virtual std::string Store(skiff::TSOAPAttachment *Data) = 0;
  // Size bytes, byte i being i mod 256; raises EPeopleFault (Code 400) for a Size outside
  // 0..100,000,000.
  virtual skiff::TByteDynArray Fetch(std::int32_t Size) = 0;
};

SKIFF_INTERFACE(IFiles, IInvokable, "uPeople", Method<&IFiles::Store>("Store", ccStdCall, "Data"),
                Method<&IFiles::Fetch>("Fetch", ccStdCall, "Size"));

class TFiles : public skiff::TInvokableClass, public IFiles {
  SKIFF_CLASS(TFiles, TInvokableClass, "uPeople", Implements<IFiles>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Store(skiff::TSOAPAttachment *Data) override;
  skiff::TByteDynArray Fetch(std::int32_t Size) override;
};

// SOAP headers: the caller names itself in <a:Auth xmlns:a="urn:auth"><User>...</User></a:Auth>
// of the request, and the answer carries <s:Session xmlns:s="urn:session"><Id>...</Id>.
class TAuthHeader : public skiff::TSOAPHeader {
  SKIFF_CLASS(TAuthHeader, TSOAPHeader, "uPeople", Property<&TAuthHeader::User>("User"))
public:
  std::u16string User;
};

class TSessionHeader : public skiff::TSOAPHeader {
  SKIFF_CLASS(TSessionHeader, TSOAPHeader, "uPeople", Property<&TSessionHeader::Id>("Id"))
public:
  std::u16string Id;
};

struct IGreeter : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{4C8E2A71-5D3B-4F96-A0E7-1B9C6D2F8E43}");
  // "Hello, NAME (USER)" for a caller with an Auth header, answered with a Session header;
  // refused ("Who are you?") without one.
  virtual std::string Hello(std::string Name) = 0;
};

SKIFF_INTERFACE(IGreeter, IInvokable, "uPeople",
                Method<&IGreeter::Hello>("Hello", ccStdCall, "Name"));

class TGreeter : public skiff::TInvokableClass, public IGreeter {
  SKIFF_CLASS(TGreeter, TInvokableClass, "uPeople", Implements<IGreeter>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Hello(std::string Name) override;
};

// Registers IPeople, ISecure, IFiles, IGreeter and their classes; handed to the server as its
// registrations.
void RegisterPeople();

// The example's verifier: it knows one user, alice, with the password wonderland. An example
// only: a real program looks its users up in a store of its own.
bool VerifyUser(std::string_view user, const skiff::TUsernameToken &token);

} // namespace people
