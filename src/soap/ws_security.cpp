#include <skiff/soap/ws_security.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>

#include <skiff/platform/base64.h>
#include <skiff/platform/calendar.h>
#include <skiff/platform/convert.h>
#include <skiff/platform/file.h>
#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
#include <skiff/platform/password.h>
#include <skiff/platform/text.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/soap/invocation.h>

namespace skiff {

namespace {

constexpr std::string_view MsgFailedAuthentication =
    "The security token could not be authenticated or authorized";
constexpr std::string_view MsgMessageExpired = "The message has expired";
constexpr std::string_view MsgUnsupportedToken = "An unsupported token was provided";
constexpr std::string_view MsgDigestWithUserFile =
    "A UsernameToken with a PasswordDigest was refused: the user file holds password hashes, and "
    "a digest can only be checked against the clear password; give the program a verifier";
constexpr std::string_view MsgNoUserFile =
    "The UsernameToken user file %s cannot be read or has no [Users] section: nobody is admitted";
constexpr std::string_view MsgBadUserHash =
    "The UsernameToken user file %s gives user %s no $6$ crypt hash: that user is not admitted";

[[noreturn]] void Refuse(std::string_view message, std::string code) {
  throw EWSSecurityFault(std::string(message), std::move(code));
}
[[noreturn]] void FailedAuthentication() {
  Refuse(MsgFailedAuthentication, "FailedAuthentication");
}
[[noreturn]] void MessageExpired() { Refuse(MsgMessageExpired, "MessageExpired"); }
[[noreturn]] void UnsupportedToken() { Refuse(MsgUnsupportedToken, "UnsupportedSecurityToken"); }

using TTime = std::chrono::system_clock::time_point;

bool Digits(std::string_view text, std::size_t pos, std::size_t count, int &value) {
  if (pos + count > text.size())
    return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// An xsd:dateTime "YYYY-MM-DDThh:mm:ss[.fff][Z|+hh:mm|-hh:mm]"; without a zone it is taken as
// UTC, which is what the token's Created must be in anyway.
std::optional<TTime> ParseDateTime(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second))
    return std::nullopt;
  // The clock's nanoseconds end in 2262; a time that far off is never in any window anyway.
  if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      micros += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start)
      return std::nullopt;
  }
  int offsetMinutes = 0;
  if (pos < text.size()) {
    if (text[pos] == 'Z' || text[pos] == 'z') {
      ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
      int oh = 0, om = 0;
      if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
          !Digits(text, pos + 4, 2, om) || oh > 14 || om > 59)
        return std::nullopt;
      offsetMinutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
      pos += 6;
    }
  }
  if (pos != text.size())
    return std::nullopt;
  const std::int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  return TTime(std::chrono::duration_cast<TTime::duration>(std::chrono::seconds(seconds) +
                                                           std::chrono::microseconds(micros)));
}

TTime RequireTime(std::string_view text) {
  const std::optional<TTime> time = ParseDateTime(TrimBlanks(text));
  if (!time)
    FailedAuthentication();
  return *time;
}

// Equal-length inputs compare in constant time; lengths are no secret.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::array<unsigned char, EVP_MAX_MD_SIZE> Sha256(std::string_view text, unsigned &size) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  size = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
    throw Exception("SHA-256 failed");
  return out;
}

bool IsWsse(TXmlNode node, std::string_view localName) {
  return node.LocalName() == localName && node.NamespaceURI() == WsseNamespace;
}

std::string ElementText(TXmlNode node) {
  try {
    return std::string(node.Text());
  } catch (const Exception &) {
    // markup inside a token field: no token of ours
    FailedAuthentication();
  }
}

void ReadUsernameToken(TXmlNode element, TUsernameToken &token) {
  bool hasUsername = false;
  for (TXmlNode child = element.FirstElementChild(); child; child = child.NextElementSibling()) {
    const std::string_view name = child.LocalName();
    if (IsWsse(child, "Username")) {
      token.Username = std::string(TrimBlanks(ElementText(child)));
      hasUsername = true;
    } else if (IsWsse(child, "Password")) {
      const TXmlAttr type = child.Attribute("Type");
      const std::string_view typeText = type ? TrimBlanks(type.Value()) : std::string_view();
      if (typeText.empty() || typeText == PasswordTextType)
        token.PasswordType = ptText;
      else if (typeText == PasswordDigestType)
        token.PasswordType = ptDigest;
      else
        UnsupportedToken();
      token.Password = ElementText(child);
    } else if (IsWsse(child, "Nonce")) {
      const TXmlAttr encoding = child.Attribute("EncodingType");
      if (encoding && TrimBlanks(encoding.Value()) != Base64BinaryEncoding)
        UnsupportedToken();
      token.Nonce = Base64Decode(std::string_view(TrimBlanks(ElementText(child))));
    } else if (name == "Created" &&
               (child.NamespaceURI() == WsuNamespace || child.NamespaceURI() == WsseNamespace)) {
      token.Created = std::string(TrimBlanks(ElementText(child)));
    }
  }
  if (!hasUsername || token.Username.empty())
    FailedAuthentication();
}

} // namespace

std::string UsernameTokenDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                                std::string_view password) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (ctx == nullptr)
    throw Exception("SHA-1 failed");
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, nonce.data(), nonce.size()) == 1 &&
                  EVP_DigestUpdate(ctx, created.data(), created.size()) == 1 &&
                  EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok)
    throw Exception("SHA-1 failed");
  return Base64Encode(std::span<const std::uint8_t>(digest.data(), size));
}

bool UsernameTokenMatches(const TUsernameToken &token, std::string_view password) {
  switch (token.PasswordType) {
  case ptText: {
    // Hashed first, so the compare takes the same time whatever the lengths.
    unsigned a = 0, b = 0;
    const auto given = Sha256(token.Password, a);
    const auto wanted = Sha256(password, b);
    return a == b && CRYPTO_memcmp(given.data(), wanted.data(), a) == 0;
  }
  case ptDigest:
    return SameBytes(TrimBlanks(token.Password),
                     UsernameTokenDigest(token.Nonce, token.Created, password));
  }
  return false;
}

// ---- TNonceCache ---------------------------------------------------------------------------

bool TNonceCache::Insert(std::string nonce, TTime now, TTime keepUntil) {
  const std::scoped_lock lock(FLock);
  while (!FOrder.empty() && FOrder.front().KeepUntil <= now) {
    FSet.erase(FOrder.front().Nonce);
    FOrder.pop_front();
  }
  if (FSet.contains(nonce))
    return false;
  if (FMaxEntries == 0)
    return true;
  while (FOrder.size() >= FMaxEntries) {
    FSet.erase(FOrder.front().Nonce);
    FOrder.pop_front();
  }
  FSet.insert(nonce);
  // Every entry lives as long as the window, so insertion order is also expiry order.
  FOrder.push_back({keepUntil, std::move(nonce)});
  return true;
}

std::size_t TNonceCache::Size() const {
  const std::scoped_lock lock(FLock);
  return FOrder.size();
}

// ---- TUsernameTokenChecker -----------------------------------------------------------------

TUsernameTokenChecker::TUsernameTokenChecker(TUsernameTokenSettings settings, TLog log)
    : FSettings(std::move(settings)), FLog(std::move(log)), FNonces(FSettings.MaxNonces) {
  if (FSettings.Verifier || FSettings.UserFile.empty())
    return;
  std::string path = FSettings.UserFile;
  if (path.front() != '/') {
    const std::string exe = ExecutablePath();
    path = exe.substr(0, exe.rfind('/') + 1) + path;
  }
  std::optional<std::string> text;
  try {
    text = ReadFileIfExists(path);
  } catch (const Exception &) {
    // unreadable: nobody is admitted, as said below
  }
  bool inUsers = false;
  bool sawUsers = false;
  ScanIniText(
      text.value_or(std::string()),
      [&](std::string_view section) {
        inUsers = SameTextIgnoreCase(section, "Users");
        sawUsers = sawUsers || inUsers;
      },
      [&](std::string_view key, std::string_view value) {
        if (!inUsers)
          return;
        const std::string_view hash = TrimBlanks(value);
        if (!IsSha512CryptHash(hash)) {
          if (FLog)
            FLog(Format(MsgBadUserHash, path, key));
          return;
        }
        FUsers.emplace_back(std::string(key), std::string(hash));
      });
  if (!sawUsers && FLog)
    FLog(Format(MsgNoUserFile, path));
}

bool TUsernameTokenChecker::Required(std::string_view intfName) const {
  if (FSettings.RequireUsernameToken)
    return true;
  return std::any_of(FSettings.RequireUsernameTokenFor.begin(),
                     FSettings.RequireUsernameTokenFor.end(),
                     [&](const std::string &name) { return SameTextIgnoreCase(name, intfName); });
}

bool TUsernameTokenChecker::VerifyFromUserFile(const TUsernameToken &token) {
  if (token.PasswordType == ptDigest) {
    std::call_once(FDigestRefusalLogged, [this] {
      if (FLog)
        FLog(std::string(MsgDigestWithUserFile));
    });
    return false;
  }
  // An unknown user costs a hash like a known one, so the time tells no names apart.
  static constexpr std::string_view Decoy =
      "$6$decoysalt$Tl3vJCviv0bWyd0cykIrNyLzewa.UTZW.nZcBQ38CsMDYNDpB2xVGl4nWjJzdJ9UQxvm1X98h1umj"
      "E93zoy5O/";
  for (const auto &[user, hash] : FUsers)
    if (user == token.Username)
      return VerifyCryptPassword(token.Password, hash);
  (void)VerifyCryptPassword(token.Password, Decoy);
  return false;
}

std::string TUsernameTokenChecker::Check(const TSecurityHeader &header, bool required, TTime now) {
  const auto past = std::chrono::seconds(FSettings.CreatedMaxAgeSeconds);
  const auto future = std::chrono::seconds(FSettings.CreatedMaxFutureSeconds);
  if (header.HasTimestamp) {
    if (!header.TimestampCreated.empty() && RequireTime(header.TimestampCreated) > now + future)
      MessageExpired();
    if (!header.TimestampExpires.empty() && RequireTime(header.TimestampExpires) <= now)
      MessageExpired();
  }
  if (!header.Token) {
    if (required)
      FailedAuthentication();
    return {};
  }
  const TUsernameToken &token = *header.Token;
  // A digest without nonce and time could be sent again forever.
  if (token.PasswordType == ptDigest && (token.Nonce.empty() || token.Created.empty()))
    FailedAuthentication();
  if (!token.Created.empty()) {
    const TTime created = RequireTime(token.Created);
    if (created < now - past || created > now + future)
      MessageExpired();
  }
  const bool good =
      FSettings.Verifier ? FSettings.Verifier(token.Username, token) : VerifyFromUserFile(token);
  if (!good)
    FailedAuthentication();
  // Only a proven token takes its nonce, so nobody can spend another's nonce with a bad password.
  if (!token.Nonce.empty() && !FNonces.Insert(std::string(token.Nonce.begin(), token.Nonce.end()),
                                              now, now + past + future))
    FailedAuthentication();
  return token.Username;
}

// ---- Reading and hiding the header ---------------------------------------------------------

void ReadSecurityHeader(TXmlNode security, TSecurityHeader &header) {
  // One Security header per message is all this server reads; a second could smuggle a token
  // past the one checked.
  if (header.Seen)
    FailedAuthentication();
  header.Seen = true;
  for (TXmlNode child = security.FirstElementChild(); child; child = child.NextElementSibling()) {
    if (IsWsse(child, "UsernameToken")) {
      if (header.Token)
        FailedAuthentication();
      ReadUsernameToken(child, header.Token.emplace());
    } else if (child.LocalName() == "Timestamp" && child.NamespaceURI() == WsuNamespace) {
      header.HasTimestamp = true;
      for (TXmlNode part = child.FirstElementChild(); part; part = part.NextElementSibling()) {
        if (part.NamespaceURI() != WsuNamespace)
          continue;
        if (part.LocalName() == "Created")
          header.TimestampCreated = ElementText(part);
        else if (part.LocalName() == "Expires")
          header.TimestampExpires = ElementText(part);
      }
    } else {
      UnsupportedToken();
    }
  }
}

bool SetSecurityFaultCode(TXmlNode faultcode, const Exception &error) {
  const auto *security = dynamic_cast<const EWSSecurityFault *>(&error);
  if (security == nullptr)
    return false;
  faultcode.SetAttribute("xmlns:wsse", WsseNamespace);
  faultcode.SetText("wsse:" + security->FaultCode());
  return true;
}

std::string_view AuthenticatedUser() {
  const TInvContext *ctx = CurrentInvContext();
  return ctx != nullptr ? std::string_view(ctx->AuthenticatedUser) : std::string_view();
}

std::string WithoutSecurityHeaders(std::string_view xml) {
  std::string out;
  std::size_t pos = 0;
  while (pos < xml.size()) {
    const std::size_t lt = xml.find('<', pos);
    if (lt == std::string_view::npos)
      break;
    // The element's qualified name: prefix (if any) and "Security".
    std::size_t end = lt + 1;
    while (end < xml.size() && xml[end] != '>' && xml[end] != '/' && xml[end] != ' ' &&
           xml[end] != '\t' && xml[end] != '\r' && xml[end] != '\n')
      ++end;
    const std::string_view qname = xml.substr(lt + 1, end - lt - 1);
    if (qname != "Security" && !qname.ends_with(":Security")) {
      out.append(xml.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const std::size_t open = xml.find('>', end);
    if (open == std::string_view::npos || xml[open - 1] == '/') {
      out.append(
          xml.substr(pos, open == std::string_view::npos ? xml.size() - pos : open + 1 - pos));
      pos = open == std::string_view::npos ? xml.size() : open + 1;
      continue;
    }
    out.append(xml.substr(pos, open + 1 - pos));
    out += "...";
    const std::string close = "</" + std::string(qname);
    const std::size_t closing = xml.find(close, open + 1);
    // A body cut short hides all that is left.
    pos = closing == std::string_view::npos ? xml.size() : closing;
  }
  if (pos < xml.size())
    out.append(xml.substr(pos));
  return out;
}

} // namespace skiff
