/*
 * Checks the password and address helpers with two tables of inputs, each row holding its expected
 * answers. The password test asks both whether a hash has the accepted form and whether a password
 * matches it; the address test asks whether a text names a loopback address. The traces put the
 * row's own text into a failure message.
 */
#include <skiff/platform/password.h>

#include <string>

#include <gtest/gtest.h>

#include <skiff/platform/net_address.h>

using namespace skiff;

namespace {

// `openssl passwd -6 -salt skiffsalt 's3cret pass'`
const std::string Hash = "$6$skiffsalt$s7siwaroszUt4iYlHwE6samWql98u2GkVkT4ksWHX8exfwndUG4e7ryK/"
                         "NEkbwjZbNPDSp2NQwQceE0SQURUd0";
// crypt("pw", "$6$rounds=1000$abcdefgh$")
const std::string RoundsHash = "$6$rounds=1000$abcdefgh$XqwJcW6OI747PCzoKGoK/1tWSlKoh2vkjEp0I."
                               "CpQYUGXuxtpSzAi0rXpF1oWR/3/HfvxKLb7xwD0vymBsSv8/";

TEST(PasswordTest, ChecksPasswordsAgainstSha512CryptHashesOnly) {
  // Some malformed rows reuse a good digest: Hash.substr(13) drops `$6$skiffsalt$` (3 + 9 + 1
  // characters) and RoundsHash.substr(24) drops `$6$rounds=1000$abcdefgh$`, so only the prefix in
  // front is wrong.
  const struct {
    std::string password;
    std::string hash;
    bool wellFormed;
    bool matches;
  } cases[] = {
      {"s3cret pass", Hash, true, true},
      {"s3cret pas", Hash, true, false},
      {"s3cret pass ", Hash, true, false},
      {"", Hash, true, false},
      {std::string("s3cret pass\0x", 13), Hash, true, false}, // NUL would end the phrase early
      {"pw", RoundsHash, true, true},
      {"pW", RoundsHash, true, false},
      // Other forms are refused, even when crypt(3) would accept them.
      {"pw", "$5$abcdefgh$ijtOJ//yvc/9bq1g0llFn9dB688BwBDRD90DlKKSKE1", false, false},
      {"s3cret pass", "s3cret pass", false, false},
      {"s3cret pass", Hash.substr(0, Hash.size() - 1), false, false},
      {"s3cret pass", Hash + "x", false, false},
      {"s3cret pass", "$6$$" + Hash.substr(13), false, false},
      {"s3cret pass", "$6$skiff salt$" + Hash.substr(13), false, false},
      {"pw", "$6$rounds=$abcdefgh$" + RoundsHash.substr(24), false, false},
      {"", "", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hash + " / " + c.password);
    EXPECT_EQ(IsSha512CryptHash(c.hash), c.wellFormed);
    // A malformed hash has to give false here, not an exception, even when password and hash are
    // the same text.
    EXPECT_EQ(VerifyCryptPassword(c.password, c.hash), c.matches);
  }
}

TEST(NetAddressTest, LoopbackAddresses) {
  const struct {
    const char *address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true}, {"::1", true},
      {"::ffff:127.0.0.1", true}, {"128.0.0.1", false},  {"10.0.0.1", false},
      {"0.0.0.0", false},         {"::", false},         {"::ffff:10.0.0.1", false},
      {"2001:db8::1", false},     {"localhost", false},  {"", false},
      {"127.0.0.1 ", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback);
  }
}

} // namespace
