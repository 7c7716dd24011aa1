#pragma once
// Who is calling: the UsernameToken of a request's wsse:Security header (WS-Security), checked
// before the method runs, with the password in the clear (PasswordText) or as a digest
// (PasswordDigest = Base64(SHA-1(nonce + Created + password))), a window on Created and a cache
// of the nonces seen, so a captured token cannot be sent again.
//
// A program turns it on in TServerSettings::UsernameToken (host/server.h) with a verifier or a
// user file; the method then reads the caller's name with AuthenticatedUser():
//
//   settings.UsernameToken.Verifier = [](std::string_view user, const skiff::TUsernameToken &t) {
//     const std::optional<std::string> password = LookUpPassword(user); // the program's own
//     return password && skiff::UsernameTokenMatches(t, *password);
//   };
//   settings.UsernameToken.RequireUsernameTokenFor = {"ISecure"};
//   ...
//   std::string TSecure::WhoAmI() { return std::string(skiff::AuthenticatedUser()); }
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <skiff/platform/exception.h>

namespace skiff {

class TXmlNode;

inline constexpr std::string_view WsseNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr std::string_view WsuNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr std::string_view PasswordTextType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordText";
inline constexpr std::string_view PasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";
inline constexpr std::string_view Base64BinaryEncoding =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
    "#Base64Binary";

enum TPasswordType : std::uint8_t { ptText, ptDigest };

// A UsernameToken as the client sent it.
struct TUsernameToken {
  std::string Username;
  // The password itself (ptText) or the Base64 digest the client computed (ptDigest).
  std::string Password;
  TPasswordType PasswordType = ptText;
  std::vector<std::uint8_t> Nonce; // the decoded bytes; empty when absent
  std::string Created;             // as sent; empty when absent
};

// What a request's wsse:Security header held; filled by the request reader.
struct TSecurityHeader {
  bool Seen = false;
  std::optional<TUsernameToken> Token;
  bool HasTimestamp = false;
  std::string TimestampCreated; // wsu:Timestamp's children as sent; empty when absent
  std::string TimestampExpires;
};

// Base64(SHA-1(nonce + created + password)): the PasswordDigest a client sends.
std::string UsernameTokenDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                                std::string_view password);

// True when the token proves `password`: the same text, or the digest of it with the token's
// nonce and Created. Compares in constant time. For a verifier that looks the password up.
bool UsernameTokenMatches(const TUsernameToken &token, std::string_view password);

// Given the user name and the whole token (the name is the token's Username), answers whether
// the token is good. Called on connection threads at once: it must be safe for that.
using TUsernameTokenVerifier =
    std::function<bool(std::string_view user, const TUsernameToken &token)>;

// The program's UsernameToken settings. The check is on when there is a verifier or a user file.
struct TUsernameTokenSettings {
  // Decides about every token; when set, the user file is not read.
  TUsernameTokenVerifier Verifier;
  // Without a verifier: an INI file whose [Users] section lists name=$6$... crypt hashes
  // (`openssl passwd -6`); a relative path is taken beside the executable. It serves
  // PasswordText tokens only: a digest needs the clear password, which a hash cannot give.
  std::string UserFile;
  // Calls of every interface must carry a good token; else only those of the interfaces named
  // in RequireUsernameTokenFor. Other calls may still send one: a token sent is always checked.
  bool RequireUsernameToken = false;
  std::vector<std::string> RequireUsernameTokenFor;
  // How far Created may lie in the past and in the future (clock skew), in seconds.
  int CreatedMaxAgeSeconds = 300;
  int CreatedMaxFutureSeconds = 60;
  // The most nonces remembered; past it, the oldest are forgotten first.
  std::size_t MaxNonces = 100000;

  bool Enabled() const { return static_cast<bool>(Verifier) || !UserFile.empty(); }
};

// A refused token: the fault code is a wsse name (FailedAuthentication, MessageExpired,
// UnsupportedSecurityToken).
class EWSSecurityFault : public Exception {
public:
  EWSSecurityFault(std::string message, std::string faultCode)
      : Exception(std::move(message)), FFaultCode(std::move(faultCode)) {}
  // The local name, without prefix.
  const std::string &FaultCode() const noexcept { return FFaultCode; }

private:
  std::string FFaultCode;
};

// The nonces of accepted tokens, each kept until no token carrying it could still be accepted.
// Safe for concurrent calls.
class TNonceCache {
public:
  explicit TNonceCache(std::size_t maxEntries) : FMaxEntries(maxEntries) {}
  // Remembers the nonce until `keepUntil`; false when it is remembered already (a replay).
  bool Insert(std::string nonce, std::chrono::system_clock::time_point now,
              std::chrono::system_clock::time_point keepUntil);
  std::size_t Size() const;

private:
  struct TEntry {
    std::chrono::system_clock::time_point KeepUntil;
    std::string Nonce;
  };
  const std::size_t FMaxEntries;
  mutable std::mutex FLock;
  std::deque<TEntry> FOrder;            // guarded by FLock; insertion order
  std::unordered_set<std::string> FSet; // guarded by FLock
};

// Checks the tokens of all calls of a server; shared by its connection threads.
class TUsernameTokenChecker {
public:
  using TLog = std::function<void(const std::string &message)>;
  // Reads the user file now when there is no verifier; a missing or unreadable one admits
  // nobody (and says so through `log`).
  explicit TUsernameTokenChecker(TUsernameTokenSettings settings, TLog log = {});

  // Whether calls of the interface must carry a token.
  bool Required(std::string_view intfName) const;
  // The authenticated user, or empty when there is no token and none is required. Throws
  // EWSSecurityFault for a token (or timestamp) that is refused.
  std::string Check(const TSecurityHeader &header, bool required,
                    std::chrono::system_clock::time_point now);

private:
  bool VerifyFromUserFile(const TUsernameToken &token);

  TUsernameTokenSettings FSettings;
  TLog FLog;
  std::vector<std::pair<std::string, std::string>> FUsers; // name, hash; from the user file
  TNonceCache FNonces;
  std::once_flag FDigestRefusalLogged;
};

// When `error` is an EWSSecurityFault: gives the fault's faultcode element its wsse code (declaring
// the prefix there) and answers true.
bool SetSecurityFaultCode(TXmlNode faultcode, const Exception &error);

// Reads a wsse:Security header element into `header`. Throws EWSSecurityFault
// (UnsupportedSecurityToken) for a token or password type it does not know.
void ReadSecurityHeader(TXmlNode security, TSecurityHeader &header);

// The user the call this thread serves was authenticated as; empty outside a call and when the
// call carried no token.
std::string_view AuthenticatedUser();

// The text with the content of every Security element replaced by "...": for traces, which must
// not keep passwords or tokens.
std::string WithoutSecurityHeaders(std::string_view xml);

} // namespace skiff
