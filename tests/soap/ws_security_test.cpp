#include <skiff/soap/ws_security.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <skiff/platform/base64.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/soap/invoker.h>

struct ISecTest : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{2A4C6E80-1B3D-4F5A-8C7E-9D0B1F2A3C4E}");
  virtual std::string WhoAmI() = 0;
};
SKIFF_INTERFACE(ISecTest, IInvokable, "uSecTest", Method<&ISecTest::WhoAmI>("WhoAmI", ccStdCall));

class TSecTest : public skiff::TInvokableClass, public ISecTest {
  SKIFF_CLASS(TSecTest, TInvokableClass, "uSecTest", Implements<ISecTest>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string WhoAmI() override { return "[" + std::string(skiff::AuthenticatedUser()) + "]"; }
};

using namespace skiff;
using namespace std::chrono_literals;

namespace {

using TTime = std::chrono::system_clock::time_point;

// 2027-01-03T12:00:00Z
const TTime Noon = TTime(std::chrono::seconds(1798977600));
const std::vector<std::uint8_t> Nonce16 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TUsernameToken Text(std::string user, std::string password, std::string created = {},
                    std::vector<std::uint8_t> nonce = {}) {
  return {std::move(user), std::move(password), ptText, std::move(nonce), std::move(created)};
}

TUsernameToken Digest(std::string user, std::string password, std::string created,
                      std::vector<std::uint8_t> nonce) {
  TUsernameToken token{std::move(user), {}, ptDigest, std::move(nonce), std::move(created)};
  token.Password = UsernameTokenDigest(token.Nonce, token.Created, password);
  return token;
}

TSecurityHeader WithToken(TUsernameToken token) {
  TSecurityHeader header;
  header.Seen = true;
  header.Token = std::move(token);
  return header;
}

TUsernameTokenSettings AliceSettings() {
  TUsernameTokenSettings settings;
  settings.Verifier = [](std::string_view user, const TUsernameToken &token) {
    return user == "alice" && UsernameTokenMatches(token, "wonderland");
  };
  return settings;
}

// The fault code the check raises, "" when it passes.
std::string FaultOf(TUsernameTokenChecker &checker, const TSecurityHeader &header,
                    bool required = true, TTime now = Noon) {
  try {
    checker.Check(header, required, now);
    return "";
  } catch (const EWSSecurityFault &e) {
    EXPECT_EQ(e.Message(), e.FaultCode() == "FailedAuthentication"
                               ? "The security token could not be authenticated or authorized"
                           : e.FaultCode() == "MessageExpired"
                               ? "The message has expired"
                               : "An unsupported token was provided");
    return e.FaultCode();
  }
}

} // namespace

TEST(UsernameTokenDigestTest, IsBase64OfSha1OverNonceCreatedAndPassword) {
  // Computed apart from this code: base64(sha1(bytes 0..15 + created + "wonderland")).
  EXPECT_EQ(UsernameTokenDigest(Nonce16, "2027-01-03T12:00:00Z", "wonderland"),
            "sy6uGu5ehMUCqp2iiaUqrMrwTnU=");
}

TEST(UsernameTokenDigestTest, MatchesOnlyTheRightPassword) {
  const TUsernameToken digest = Digest("alice", "wonderland", "2027-01-03T12:00:00Z", Nonce16);
  TUsernameToken otherTime = digest;
  otherTime.Created = "2027-01-03T12:00:01Z";
  const struct {
    const char *name;
    TUsernameToken token;
    std::string password;
    bool matches;
  } cases[] = {
      {"text", Text("alice", "wonderland"), "wonderland", true},
      {"text, wrong", Text("alice", "wonderlanD"), "wonderland", false},
      {"text, prefix", Text("alice", "wonder"), "wonderland", false},
      {"text, empty", Text("alice", ""), "wonderland", false},
      {"digest", digest, "wonderland", true},
      {"digest, wrong", digest, "wonderlan", false},
      {"digest of another Created", otherTime, "wonderland", false},
      {"digest sent as text", Text("alice", digest.Password), "wonderland", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UsernameTokenMatches(c.token, c.password), c.matches);
  }
}

TEST(UsernameTokenCheckerTest, AcceptsGoodTokensAndRefusesBadOnesWithTheirFault) {
  const std::vector<std::uint8_t> other = {9, 9, 9};
  TSecurityHeader expiredStamp = WithToken(Text("alice", "wonderland"));
  expiredStamp.HasTimestamp = true;
  expiredStamp.TimestampCreated = "2027-01-03T11:55:00Z";
  expiredStamp.TimestampExpires = "2027-01-03T11:59:59Z";
  TSecurityHeader goodStamp = expiredStamp;
  goodStamp.TimestampExpires = "2027-01-03T12:05:00.5+00:00";
  TSecurityHeader futureStamp = goodStamp;
  futureStamp.TimestampCreated = "2027-01-03T12:01:01Z";
  const struct {
    const char *name;
    TSecurityHeader header;
    std::string fault;
  } cases[] = {
      {"text", WithToken(Text("alice", "wonderland")), ""},
      {"text with nonce and time",
       WithToken(Text("alice", "wonderland", "2027-01-03T12:00:00Z", {1})), ""},
      {"digest", WithToken(Digest("alice", "wonderland", "2027-01-03T11:56:00.123Z", Nonce16)), ""},
      {"digest, offset time",
       WithToken(Digest("alice", "wonderland", "2027-01-03T13:00:30+01:00", {2})), ""},
      {"wrong password", WithToken(Text("alice", "wonderlan")), "FailedAuthentication"},
      {"unknown user", WithToken(Text("bob", "wonderland")), "FailedAuthentication"},
      {"wrong digest", WithToken(Digest("alice", "x", "2027-01-03T12:00:00Z", other)),
       "FailedAuthentication"},
      {"digest without nonce", WithToken(Digest("alice", "wonderland", "2027-01-03T12:00:00Z", {})),
       "FailedAuthentication"},
      {"digest without Created", WithToken(Digest("alice", "wonderland", "", {3})),
       "FailedAuthentication"},
      {"Created too old", WithToken(Digest("alice", "wonderland", "2027-01-03T11:54:59Z", {4})),
       "MessageExpired"},
      {"Created too far ahead", WithToken(Text("alice", "wonderland", "2027-01-03T12:01:01Z")),
       "MessageExpired"},
      {"Created not a time", WithToken(Text("alice", "wonderland", "yesterday")),
       "FailedAuthentication"},
      {"Created past the clock's range",
       WithToken(Text("alice", "wonderland", "4054-01-01T00:00:00Z")), "FailedAuthentication"},
      {"no token", TSecurityHeader{}, "FailedAuthentication"},
      {"timestamp", goodStamp, ""},
      {"timestamp expired", expiredStamp, "MessageExpired"},
      {"timestamp from the future", futureStamp, "MessageExpired"},
  };
  TUsernameTokenChecker checker(AliceSettings());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FaultOf(checker, c.header), c.fault);
  }
}

TEST(UsernameTokenCheckerTest, AnswersTheUserAndLetsCallsWithoutTokenPassWhenNotRequired) {
  TUsernameTokenSettings settings = AliceSettings();
  settings.RequireUsernameTokenFor = {"ISecure"};
  TUsernameTokenChecker checker(settings);
  EXPECT_TRUE(checker.Required("isecure"));
  EXPECT_FALSE(checker.Required("IPeople"));
  EXPECT_EQ(checker.Check({}, false, Noon), "");
  EXPECT_EQ(checker.Check(WithToken(Text("alice", "wonderland")), false, Noon), "alice");
  // A token sent is checked even where none is needed.
  EXPECT_EQ(FaultOf(checker, WithToken(Text("alice", "nope")), false), "FailedAuthentication");
}

TEST(UsernameTokenCheckerTest, RefusesAReplayedNonceButNotAfterABadPassword) {
  TUsernameTokenChecker checker(AliceSettings());
  const auto token = [](std::string password) {
    return WithToken(Digest("alice", std::move(password), "2027-01-03T12:00:00Z", Nonce16));
  };
  // A wrong password must not use up the nonce of the right one.
  EXPECT_EQ(FaultOf(checker, token("guess")), "FailedAuthentication");
  EXPECT_EQ(FaultOf(checker, token("wonderland")), "");
  EXPECT_EQ(FaultOf(checker, token("wonderland"), true, Noon + 30s), "FailedAuthentication");
  // Once Created is out of the window, the token is refused as expired anyway.
  EXPECT_EQ(FaultOf(checker, token("wonderland"), true, Noon + 301s), "MessageExpired");
}

TEST(NonceCacheTest, ForgetsExpiredEntriesAndTheOldestWhenFull) {
  TNonceCache cache(2);
  EXPECT_TRUE(cache.Insert("a", Noon, Noon + 10s));
  EXPECT_TRUE(cache.Insert("b", Noon + 1s, Noon + 11s));
  EXPECT_FALSE(cache.Insert("a", Noon + 2s, Noon + 12s));
  EXPECT_TRUE(cache.Insert("c", Noon + 2s, Noon + 12s)); // "a" goes to make room
  EXPECT_EQ(cache.Size(), 2U);
  EXPECT_TRUE(cache.Insert("a", Noon + 3s, Noon + 13s));
  EXPECT_FALSE(cache.Insert("c", Noon + 3s, Noon + 13s));
  // At Noon + 12 s all but the last "a" have expired.
  EXPECT_TRUE(cache.Insert("d", Noon + 12s, Noon + 22s));
  EXPECT_EQ(cache.Size(), 2U);
}

TEST(NonceCacheTest, ConcurrentInsertsOfOneNonceLetExactlyOneThrough) {
  TNonceCache cache(1000);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (cache.Insert("n" + std::to_string(i), Noon, Noon + 10s))
          ++accepted;
        (void)t;
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(accepted.load(), 200);
}

class UserFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    FPath = std::filesystem::temp_directory_path() /
            ("skiff_users_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(FPath)
        << "[Other]\nmallory=$6$wonderland1$mGMaG.XX5Ve.yINtmNv/oB4Y.LAUJdSe8rDTr/ybuouXtX3tNyRi"
           "VEwcWfjIVbC3T1ZkzfnrgJbFds4sx3Qaf.\n"
           "[Users]\n"
           "alice=$6$wonderland1$mGMaG.XX5Ve.yINtmNv/oB4Y.LAUJdSe8rDTr/ybuouXtX3tNyRiVEwcWfjIVbC3T1"
           "ZkzfnrgJbFds4sx3Qaf.\n"
           "carol=wonderland\n";
  }
  void TearDown() override { std::filesystem::remove(FPath); }
  std::filesystem::path FPath;
};

TEST_F(UserFileTest, ServesTextTokensAndRefusesDigestsSayingWhyOnce) {
  TUsernameTokenSettings settings;
  settings.UserFile = FPath.string();
  std::vector<std::string> log;
  TUsernameTokenChecker checker(settings, [&](const std::string &m) { log.push_back(m); });
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0], "The UsernameToken user file " + FPath.string() +
                        " gives user carol no $6$ crypt hash: that user is not admitted");
  EXPECT_EQ(FaultOf(checker, WithToken(Text("alice", "wonderland"))), "");
  EXPECT_EQ(FaultOf(checker, WithToken(Text("alice", "wonderland!"))), "FailedAuthentication");
  EXPECT_EQ(FaultOf(checker, WithToken(Text("carol", "wonderland"))), "FailedAuthentication");
  EXPECT_EQ(FaultOf(checker, WithToken(Text("mallory", "wonderland"))), "FailedAuthentication");
  for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}})
    EXPECT_EQ(
        FaultOf(checker, WithToken(Digest("alice", "wonderland", "2027-01-03T12:00:00Z", {n}))),
        "FailedAuthentication");
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[1], "A UsernameToken with a PasswordDigest was refused: the user file holds "
                    "password hashes, and a digest can only be checked against the clear "
                    "password; give the program a verifier");
}

TEST_F(UserFileTest, AMissingFileAdmitsNobody) {
  TUsernameTokenSettings settings;
  settings.UserFile = FPath.string() + ".missing";
  std::vector<std::string> log;
  TUsernameTokenChecker checker(settings, [&](const std::string &m) { log.push_back(m); });
  EXPECT_EQ(log, std::vector<std::string>{"The UsernameToken user file " + settings.UserFile +
                                          " cannot be read or has no [Users] section: nobody "
                                          "is admitted"});
  EXPECT_EQ(FaultOf(checker, WithToken(Text("alice", "wonderland"))), "FailedAuthentication");
}

TEST(WithoutSecurityHeadersTest, HidesTheContentOfEverySecurityElement) {
  const struct {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"prefixed",
       "<h><wsse:Security a=\"1\"><wsse:Password>pw</wsse:Password></wsse:Security><x/></h>",
       "<h><wsse:Security a=\"1\">...</wsse:Security><x/></h>"},
      {"unprefixed, twice", "<Security><P>1</P></Security><B/><o:Security>\n<P>2</P></o:Security>",
       "<Security>...</Security><B/><o:Security>...</o:Security>"},
      {"cut short", "<a><s:Security><s:Password>secr", "<a><s:Security>..."},
      {"empty element", "<s:Security/><SecurityX>kept</SecurityX>",
       "<s:Security/><SecurityX>kept</SecurityX>"},
      {"nothing to hide", "<a>Security</a>", "<a>Security</a>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithoutSecurityHeaders(c.in), c.out);
  }
}

// Whole calls through the invoker: the header read from the envelope, the fault written, the
// method reading the user.
class SecureCallTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      IntfRegistry().AddInterface(TypeInfoOf<ISecTest>());
      IntfRegistry().AddImplementation(TSecTest::StaticClassInfo());
    });
  }

  std::string Call(const std::string &header, int *status = nullptr, bool literal = false) {
    std::string request =
        R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
        R"(xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" )"
        R"(xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">)"
        "<soap:Header>" +
        header + "</soap:Header><soap:Body>" +
        (literal ? "<WhoAmI xmlns=\"urn:uSecTest-ISecTest\"/>" : "<WhoAmI/>") +
        "</soap:Body></soap:Envelope>";
    std::string response;
    TWebServiceBindingType binding = btSoap;
    FInvoker.DispatchCall(TSecTest::StaticClassInfo(), TypeInfoOf<ISecTest>(), "", request,
                          response, binding, nullptr, nullptr, status, literal);
    return response;
  }

  static std::string NowText(std::chrono::seconds shift = 0s) {
    const auto now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + shift;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
  }

  static std::string Token(std::string_view password, std::string_view type, std::string created,
                           std::string nonce, std::string_view mustUnderstand = "1") {
    return "<wsse:Security soap:mustUnderstand=\"" + std::string(mustUnderstand) +
           "\"><wsse:UsernameToken><wsse:Username>alice</wsse:Username>"
           "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#" +
           std::string(type) + "\">" + std::string(password) + "</wsse:Password><wsse:Nonce>" +
           nonce + "</wsse:Nonce><wsu:Created>" + created +
           "</wsu:Created></wsse:UsernameToken></wsse:Security>";
  }

  static std::string Answer(std::string_view user) {
    return R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:WhoAmIResponse xmlns:NS1="urn:uSecTest-ISecTest"><return xsi:type="xsd:string">[)" +
           std::string(user) +
           "]</return></NS1:WhoAmIResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  }

  TSoapPascalInvoker FInvoker;
};

TEST_F(SecureCallTest, TheMethodReadsTheUserOfAGoodDigestToken) {
  TUsernameTokenSettings settings = AliceSettings();
  settings.RequireUsernameToken = true;
  FInvoker.SetUsernameTokenChecker(std::make_shared<TUsernameTokenChecker>(settings));
  const std::vector<std::uint8_t> nonce = {7, 7, 7, 42};
  const std::string created = NowText();
  const std::string header = Token(UsernameTokenDigest(nonce, created, "wonderland"),
                                   "PasswordDigest", created, Base64Encode(nonce));
  int status = -1;
  EXPECT_EQ(Call(header, &status), Answer("alice"));
  EXPECT_EQ(status, 0);
  // The same token again is a replay.
  EXPECT_EQ(
      Call(header, &status),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">wsse:FailedAuthentication</faultcode><faultstring>The security token could not be authenticated or authorized</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
  EXPECT_EQ(status, 500);
}

TEST_F(SecureCallTest, RefusalsReachTheClientAsWsseFaults) {
  TUsernameTokenSettings settings = AliceSettings();
  settings.RequireUsernameToken = true;
  FInvoker.SetUsernameTokenChecker(std::make_shared<TUsernameTokenChecker>(settings));
  const struct {
    const char *name;
    std::string header;
    std::string code;
  } cases[] = {
      {"missing", "", "wsse:FailedAuthentication"},
      {"wrong", Token("wonderlan", "PasswordText", NowText(), "AQID"), "wsse:FailedAuthentication"},
      {"expired", Token("wonderland", "PasswordText", NowText(-400s), "AQIE"),
       "wsse:MessageExpired"},
      {"unknown password type", Token("wonderland", "PasswordHash", NowText(), "AQIF"),
       "wsse:UnsupportedSecurityToken"},
      {"other token",
       "<wsse:Security><wsse:BinarySecurityToken>AAAA</wsse:BinarySecurityToken></wsse:Security>",
       "wsse:UnsupportedSecurityToken"},
      {"two Security headers",
       Token("wonderland", "PasswordText", NowText(), "AQIG") +
           Token("wonderland", "PasswordText", NowText(), "AQIH"),
       "wsse:FailedAuthentication"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string response = Call(c.header, &status);
    EXPECT_NE(response.find(">" + c.code + "</faultcode>"), std::string::npos) << response;
    EXPECT_EQ(status, 500);
  }
}

TEST_F(SecureCallTest, WithoutTheCheckASecurityHeaderIsNotUnderstood) {
  int status = -1;
  EXPECT_NE(Call(Token("wonderland", "PasswordText", NowText(), "AQIJ"), &status)
                .find("<faultcode>SOAP-ENV:MustUnderstand</faultcode><faultstring>Soap header "
                      "Security with attribute 'mustUnderstand' set to true was not "
                      "handled</faultstring>"),
            std::string::npos);
  EXPECT_EQ(status, 0);
  // Not to be understood, it is ignored, and the method sees no user.
  EXPECT_EQ(Call(Token("wonderland", "PasswordText", NowText(), "AQIK", "0")), Answer(""));
}

TEST_F(SecureCallTest, TheLiteralBindingChecksTokensAlike) {
  TUsernameTokenSettings settings = AliceSettings();
  settings.RequireUsernameToken = true;
  FInvoker.SetUsernameTokenChecker(std::make_shared<TUsernameTokenChecker>(settings));
  int status = -1;
  const std::string good =
      Call(Token("wonderland", "PasswordText", NowText(), "AQIL"), &status, true);
  EXPECT_NE(good.find(">[alice]<"), std::string::npos) << good;
  EXPECT_EQ(status, 0);
  const std::string refused =
      Call(Token("wonderlan", "PasswordText", NowText(), "AQIM"), &status, true);
  EXPECT_NE(
      refused.find("<SOAP-ENV:Fault><faultcode xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/"
                   "01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">wsse:FailedAuthentication"
                   "</faultcode><faultstring>The security token could not be authenticated or "
                   "authorized</faultstring></SOAP-ENV:Fault>"),
      std::string::npos)
      << refused;
  EXPECT_EQ(status, 500);
}
