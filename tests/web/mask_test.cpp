/*
 * Checks the wildcard masks that are matched against request paths, and the clean-up of dispatch
 * paths. A mask is parsed when a TMask is constructed, which is where a malformed one raises;
 * Matches then only answers true or false. Other cases cover the limit on stars and a long path
 * that almost matches.
 */
#include <skiff/web/mask.h>

#include <gtest/gtest.h>

#include "support/raises.h"

using namespace skiff;

TEST(MaskTest, MatchesWholePath) {
  const struct {
    const char *mask;
    const char *path;
    bool want;
  } cases[] = {
      {"/wsdl*", "/Wsdl", true},
      {"/wsdl*", "/wsdlx", true},
      {"/wsdl*", "/WSDL/IMyInterface", true},
      {"/wsdl*", "/soap/wsdl", false},
      {"/*", "/", true},
      {"/*", "/any/other/path", true},
      {"/*", "*", false},
      {"/wsdl*", "*", false},
      {"/a?c", "/abc", true},
      {"/a?c", "/ac", false},
      {"/a?c", "/abbc", false},
      {"/[a-c]x", "/Bx", true},
      {"/[a-c]x", "/dx", false},
      {"/[!a-c]x", "/bx", false},
      {"/[!a-c]x", "/dx", true},
      {"/[xyz]", "/Y", true},
      {"/a*b*c", "/aXXbYYbZc", true},
      {"/a*b*c", "/aXXbYYbZ", false},
      {"/a*?", "/a", true}, // "?" right after "*" asks for nothing
      {"*.xml", "/doc.XML", true},
      {"", "", true},
      {"", "/", false},
      {"/caf\xC3\xA9", "/caf\xC3\xA9", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " ~ " + c.path);
    EXPECT_EQ(TMask(c.mask).Matches(c.path), c.want);
  }
}

TEST(MaskTest, InvalidMasksNameThePosition) {
  // Positions count from 1. An unclosed set is reported one past the end: "/[abc" has five
  // characters, so the fault is at 6.
  const struct {
    const char *mask;
    const char *message;
  } cases[] = {
      {"/[abc", "'/[abc' is an invalid mask at (6)"},
      {"/[]x", "'/[]x' is an invalid mask at (3)"},
      {"/[!]", "'/[!]' is an invalid mask at (4)"},
      {"/[-a]", "'/[-a]' is an invalid mask at (3)"},
      {"/[a-", "'/[a-' is an invalid mask at (5)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(test::MessageOf<EMaskException>([&] { TMask mask(c.mask); }), c.message);
  }
}

TEST(MaskTest, AtMostThirtyStarGroups) {
  std::string mask;
  for (int i = 0; i < 29; ++i)
    mask += "*a";
  EXPECT_NO_THROW(TMask m(mask + "*")); // 30 groups, the last one before the end
  // 29 pairs make 58 characters and the tail adds three, so the end of the text is position 62.
  std::string tooMany = mask + "*a*";   // 31 groups: the fault is at the end of the text
  EXPECT_EQ(test::MessageOf<EMaskException>([&] { TMask m(tooMany); }),
            "'" + tooMany + "' is an invalid mask at (62)");
}

TEST(MaskTest, HostilePathsStayCheap) {
  // The path holds no "b", so the match must fail. Nothing is timed: a matcher that retried every
  // way of sharing the letters among the seven stars would show up as a run that does not finish.
  const TMask mask("/*a*a*a*a*a*a*b");
  const std::string path = "/" + std::string(200000, 'a');
  EXPECT_FALSE(mask.Matches(path));
}

TEST(MaskTest, DispatchPathsAreNormalised) {
  EXPECT_EQ(NormalizeDispatchPath("*"), "/*");
  EXPECT_EQ(NormalizeDispatchPath("wsdl*"), "/wsdl*");
  EXPECT_EQ(NormalizeDispatchPath("\\soap\\x"), "/soap/x");
  EXPECT_EQ(NormalizeDispatchPath("/a"), "/a");
  // An empty path stays empty and gains no slash.
  EXPECT_EQ(NormalizeDispatchPath(""), "");
}
