#pragma once
// Checking a password against a stored crypt(3) hash, so that no password is ever kept in clear.
#include <string_view>

namespace skiff {

// True when `hash` has the salted SHA-512 form "$6$salt$hash" (optionally "$6$rounds=N$salt$hash")
// that `openssl passwd -6` and `mkpasswd -m sha-512` print.
bool IsSha512CryptHash(std::string_view hash) noexcept;

// True when `password` hashes to `hash` under crypt(3). False for a hash that is not of the
// SHA-512 form above, so a damaged setting never admits anyone.
bool VerifyCryptPassword(std::string_view password, std::string_view hash) noexcept;

// True when `given` equals `secret`, in a time that depends on neither's content nor, up to 256
// bytes, on either's length (longer texts are never equal).
bool SameSecret(std::string_view given, std::string_view secret) noexcept;

} // namespace skiff
