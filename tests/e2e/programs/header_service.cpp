// header_service: a program of one's own for the end-to-end tests, serving IHeaderEcho, whose
// method reads the request's SOAP headers and answers with headers of its own, and IPause, whose
// method keeps its connection busy for as long as it is asked to.
#include <skiff/skiff.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <skiff/platform/text.h>

namespace {

// The caller's credentials, sent as <a:Auth xmlns:a="urn:auth"><User>…</User></a:Auth>.
class TAuthHeader : public skiff::TSOAPHeader {
  SKIFF_CLASS(TAuthHeader, TSOAPHeader, "uHeaders", Property<&TAuthHeader::User>("User"))
public:
  std::u16string User;
};

// Sent back for a caller that named itself: <s:Session xmlns:s="urn:session">.
class TSessionHeader : public skiff::TSOAPHeader {
  SKIFF_CLASS(TSessionHeader, TSOAPHeader, "uHeaders", Property<&TSessionHeader::Id>("Id"))
public:
  std::u16string Id;
};

struct IHeaderEcho : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{3B7D0E52-8C1A-4F69-9A2D-6E4F1B8C7D05}");
  // "Hello, NAME" and, when an Auth header came, " (USER)": the Auth header goes back out
  // unchanged, followed by a Session header that must be understood.
  virtual std::string Hello(std::string Name) = 0;
};
SKIFF_INTERFACE(IHeaderEcho, IInvokable, "uHeaders", Method<&IHeaderEcho::Hello>("Hello", "Name"));

class THeaderEcho : public skiff::TInvokableClass, public IHeaderEcho {
  SKIFF_CLASS(THeaderEcho, TInvokableClass, "uHeaders", Implements<IHeaderEcho>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Hello(std::string Name) override {
    TAuthHeader *auth = SOAPHeaders().TakeHeader<TAuthHeader>();
    if (auth == nullptr)
      return "Hello, " + Name;
    SOAPHeaders().SendHeader(auth);
    auto *session = new TSessionHeader; // belongs to the call
    session->Id = u"s-" + auth->User;
    session->MustUnderstand = true;
    SOAPHeaders().SendHeader(session);
    return "Hello, " + Name + " (" + skiff::Utf16ToUtf8(auth->User) + ")";
  }
};

// A call that nothing can cut short: a stop must give up waiting for it.
struct IPause : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{9E4A6C13-2B75-4D8E-A1F0-5C3D7B9E2A64}");
  virtual void Pause(std::int32_t Milliseconds) = 0;
};
SKIFF_INTERFACE(IPause, IInvokable, "uHeaders", Method<&IPause::Pause>("Pause", "Milliseconds"));

class TPause : public skiff::TInvokableClass, public IPause {
  SKIFF_CLASS(TPause, TInvokableClass, "uHeaders", Implements<IPause>())
  SKIFF_IINTERFACE_IMPL
public:
  void Pause(std::int32_t Milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
  }
};

void Register() {
  skiff::RegisterInterface<IHeaderEcho>();
  skiff::RegisterImplementation<THeaderEcho>();
  skiff::RegisterInterface<IPause>();
  skiff::RegisterImplementation<TPause>();
  // Names in UTF-8 and in UTF-16 register alike.
  skiff::RegisterHeaderClass<IHeaderEcho, TAuthHeader>("urn:auth", "Auth");
  // The Session header only ever travels in answers.
  skiff::RegisterHeaderClass<IHeaderEcho, TSessionHeader>(u"urn:session", u"Session",
                                                          skiff::hmtResponse);
}

} // namespace

int main(int argc, char **argv) {
  skiff::TServerSettings settings;
  settings.ServiceName = "svrHeaderService";
  settings.DisplayName = "Header service";
  settings.Register = Register;
  return skiff::RunServer(argc, argv, settings);
}
