#include <skiff/platform/password.h>

#include <crypt.h>
#include <cstring>
#include <memory>
#include <string>

namespace skiff {

namespace {

constexpr std::string_view Sha512Prefix = "$6$";
constexpr std::string_view RoundsPrefix = "rounds=";

bool IsCryptSaltChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

bool AllCryptChars(std::string_view s) noexcept {
  for (char c : s)
    if (!IsCryptSaltChar(c))
      return false;
  return true;
}

} // namespace

bool IsSha512CryptHash(std::string_view hash) noexcept {
  if (!hash.starts_with(Sha512Prefix))
    return false;
  std::string_view rest = hash.substr(Sha512Prefix.size());
  if (rest.starts_with(RoundsPrefix)) {
    const std::size_t end = rest.find('$');
    if (end == std::string_view::npos || end == RoundsPrefix.size())
      return false;
    for (char c : rest.substr(RoundsPrefix.size(), end - RoundsPrefix.size()))
      if (c < '0' || c > '9')
        return false;
    rest.remove_prefix(end + 1);
  }
  const std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos)
    return false;
  const std::string_view salt = rest.substr(0, dollar);
  const std::string_view digest = rest.substr(dollar + 1);
  // SHA-512 crypt: a salt of 1 to 16 characters, a digest of 86 characters.
  return !salt.empty() && salt.size() <= 16 && AllCryptChars(salt) && digest.size() == 86 &&
         AllCryptChars(digest);
}

bool VerifyCryptPassword(std::string_view password, std::string_view hash) noexcept {
  if (!IsSha512CryptHash(hash) || password.find('\0') != std::string_view::npos)
    return false;
  const std::string phrase(password);
  const std::string setting(hash);
  // crypt_data is large (about 32 KiB): keep it off the connection thread's stack.
  auto data = std::make_unique<crypt_data>();
  const char *result = ::crypt_r(phrase.c_str(), setting.c_str(), data.get());
  if (result == nullptr || result[0] == '*')
    return false;
  const std::size_t length = std::strlen(result);
  if (length != setting.size())
    return false;
  // Compare every byte, so the time taken does not tell how much of a guess was right.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < length; ++i)
    diff |= static_cast<unsigned char>(result[i] ^ setting[i]);
  return diff == 0;
}

bool SameSecret(std::string_view given, std::string_view secret) noexcept {
  constexpr std::size_t Width = 256;
  unsigned diff = given.size() != secret.size() || given.size() > Width ? 1u : 0u;
  for (std::size_t i = 0; i < Width; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

} // namespace skiff
