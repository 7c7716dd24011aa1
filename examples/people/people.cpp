#include "people.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include <openssl/evp.h>

#include <skiff/platform/text.h>

namespace people {

namespace {

// 2000-01-01 plus (day - 1) days at 12:00:00.250 UTC: "2000-01-<day>" for days up to 31, and
// on into the following months for larger ones.
std::u16string BornText(int day) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year{2000} / January / 1} + days{day - 1}};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT12:00:00.250Z", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

} // namespace

TPerson *TPeople::Echo(TPerson *Person) {
  if (Person == nullptr)
    return nullptr;
  // Objects made during a call belong to the call and are freed after the answer is written.
  auto *copy = new TPerson();
  copy->Name = Person->Name;
  copy->Age = Person->Age;
  copy->Height = Person->Height;
  if (Person->Born != nullptr) {
    copy->Born = new skiff::TXSDateTime();
    copy->Born->XSToNative(Person->Born->NativeToXS());
  }
  return copy;
}

TPersonArray TPeople::List(std::int32_t Count) {
  if (Count < 0 || Count > 1000)
    throw EPeopleFault("Count must be between 0 and 1000, not " + std::to_string(Count), 400);
  TPersonArray persons(static_cast<std::size_t>(Count));
  for (std::int32_t i = 1; i <= Count; ++i) {
    auto *person = new TPerson();
    person->Name = "P" + std::to_string(i);
    person->Age = i;
    person->Height = i + 0.5;
    person->Born = new skiff::TXSDateTime();
    person->Born->XSToNative(BornText(i));
    persons[static_cast<std::size_t>(i - 1)] = person;
  }
  return persons;
}

void TPeople::Fail(std::string Reason) { throw EPeopleFault(std::move(Reason), 42); }

std::string TSecure::WhoAmI() {
  // The server checked the token before the call; an empty name cannot reach here, since the
  // interface requires a token.
  const std::string_view user = skiff::AuthenticatedUser();
  if (user.empty())
    throw skiff::ERemotableException("No caller", u"Client");
  return std::string(user);
}

std::string TFiles::Store(skiff::TSOAPAttachment *Data) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                       EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    throw EPeopleFault("SHA-256 is not available", 500);
  // The bytes are read from the attachment's file in blocks, never held whole.
  if (skiff::TStream *stream = Data != nullptr ? Data->SourceStream() : nullptr) {
    stream->SetPosition(0);
    char block[64 * 1024];
    while (const std::size_t got = stream->Read(block, sizeof block))
      EVP_DigestUpdate(digest.get(), block, got);
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), hash, &length);
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += Hex[hash[i] >> 4];
    text += Hex[hash[i] & 15];
  }
  return text;
}

skiff::TByteDynArray TFiles::Fetch(std::int32_t Size) {
  if (Size < 0 || Size > 100'000'000)
    throw EPeopleFault("Size must be between 0 and 100000000, not " + std::to_string(Size), 400);
  skiff::TByteDynArray bytes(static_cast<std::size_t>(Size));
  for (std::int32_t i = 0; i < Size; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 256);
  return bytes;
}

std::string TGreeter::Hello(std::string Name) {
  TAuthHeader *auth = SOAPHeaders().TakeHeader<TAuthHeader>(); // nullptr when none came
  if (auth == nullptr)
    throw skiff::ERemotableException("Who are you?", u"Client");
  auto *session = new TSessionHeader; // belongs to the call, like every object made in it
  session->Id = u"s-" + auth->User;
  SOAPHeaders().SendHeader(session); // into the response's <SOAP-ENV:Header>
  return "Hello, " + Name + " (" + skiff::Utf16ToUtf8(auth->User) + ")";
}

void RegisterPeople() {
  skiff::RegisterInterface<IPeople>();
  skiff::RegisterImplementation<TPeople>();
  skiff::RegisterInterface<ISecure>();
  skiff::RegisterImplementation<TSecure>();
  skiff::RegisterInterface<IFiles>();
  skiff::RegisterImplementation<TFiles>();
  skiff::RegisterInterface<IGreeter>();
  skiff::RegisterImplementation<TGreeter>();
  // Auth travels in requests only, Session in answers only: the WSDL declares each just there.
  skiff::RegisterHeaderClass<IGreeter, TAuthHeader>(u"urn:auth", u"Auth", skiff::hmtRequest);
  skiff::RegisterHeaderClass<IGreeter, TSessionHeader>(u"urn:session", u"Session",
                                                       skiff::hmtResponse);
}

bool VerifyUser(std::string_view user, const skiff::TUsernameToken &token) {
  // A digest needs the clear password, so the verifier looks it up and lets the library compare.
  return user == "alice" && skiff::UsernameTokenMatches(token, "wonderland");
}

} // namespace people
