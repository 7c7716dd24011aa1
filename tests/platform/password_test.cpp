#include <skiff/platform/password.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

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

TEST(PasswordTest, SameSecretComparesWholeTexts) {
  const std::string longest(256, 'a');
  const struct {
    std::string given, secret;
    bool same;
  } cases[] = {
      {"admin", "admin", true},
      {"", "", true},
      {longest, longest, true},
      {"admin", "Admin", false},
      {"admin", "admin2", false},
      {"admi", "admin", false},
      {"", "admin", false},
      {std::string("adm\0n", 5), "adm", false},
      {longest + "b", longest + "b", false}, // past the compared width: never equal
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given + "|" + c.secret);
    EXPECT_EQ(SameSecret(c.given, c.secret), c.same);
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

// The peer's text as handlers see it: IPv4 in dotted decimal (also when it reached an IPv6
// socket as a mapped address), IPv6 in its short form.
TEST(NetAddressTest, SocketAddressTexts) {
  const struct {
    const char *address;
    bool v6;
    const char *text;
  } cases[] = {
      {"127.0.0.1", false, "127.0.0.1"},
      {"0.0.0.0", false, "0.0.0.0"},
      {"255.255.255.255", false, "255.255.255.255"},
      {"10.200.3.45", false, "10.200.3.45"},
      {"::ffff:192.168.0.199", true, "192.168.0.199"},
      {"::1", true, "::1"},
      {"2001:db8:0:0:0:0:0:1", true, "2001:db8::1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    sockaddr_storage storage{};
    if (c.v6) {
      auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1);
    } else {
      auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
      v4->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4->sin_addr), 1);
    }
    EXPECT_EQ(SocketAddressText(reinterpret_cast<const sockaddr *>(&storage)), c.text);
  }
  sockaddr_storage local{};
  local.ss_family = AF_UNIX;
  EXPECT_EQ(SocketAddressText(reinterpret_cast<const sockaddr *>(&local)), "");
}

} // namespace
