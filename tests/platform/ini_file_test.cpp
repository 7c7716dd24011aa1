#include <skiff/platform/ini_file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"

using namespace skiff;

namespace {

// A scratch INI file removed at the end of the test.
class TScratchIni {
public:
  // Members are initialised before this body runs, so the directory and path already exist when
  // the text is written.
  explicit TScratchIni(const std::string &text) { test::WriteFile(FPath, text); }
  const std::string &Path() const { return FPath; }

private:
  // Must stay declared before FPath, whose initialiser uses it.
  test::TTempDir FDir{"skiff-ini"};
  std::string FPath = (FDir / "scratch.ini").string();
};

} // namespace

TEST(IniFileTest, PortValues) {
  const struct {
    const char *text;
    int want;
  } cases[] = {
      {"[Main]\nPort=8080\n", 8080},
      {"[Main]\nPort=0x1F90\n", 8080},
      {"[Main]\nPort=0X1f90\n", 8080},
      {"[Main]\nPort=$1F90\n", 8080},
      {"[Main]\nPort=x1F90\n", 8080},
      {"[main]\nport = 8080 \n", 8080},
      {"[ MAIN ]\r\nPORT\t=\t8081\r\n", 8081},
      {"[Main]\nPort=80x\n", 5101},
      {"[Main]\nPort=\n", 5101},
      {"[Main]\nPort=0x\n", 5101},
      {"[Main]\nPort=99999999999\n", 5101},
      {"[Main]\nPort=-1\n", -1},
      {"[Main]\nPort=+80\n", 80},
      {"[Main]\nPort=70000\n", 70000}, // passed on: the front end refuses it
      {"[Main]\nPort=$FFFFFFFF\n", -1},
      {"[Other]\nPort=80\n", 5101},
      {"Port=80\n[Main]\n", 5101},
      {"[Main]\n;Port=80\nPort=81\nPort=82\n", 81},
      {"[Main]\nHost=1\n[Main]\nPort=83\n", 83},           // a repeated section continues the first
      {"[Main]\nPort=84\n[Other]\n[MAIN]\nPort=85\n", 84}, // the first value holds
      {"[Main]\nPort=8080 ; admin port\n", 8080},
      {"[Main]\nPort=0x1F90;hex\n", 8080},
      {"[Main]\nPort=\t$1F90\t; hex\n", 8080},
      {"[Main]\nPort= ; none yet\n", 5101},
      {"[Main]\nPort=80 80 ; two\n", 5101},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    TScratchIni file(c.text);
    EXPECT_EQ(TIniFile(file.Path()).ReadInteger("Main", "Port", 5101), c.want);
  }
  EXPECT_EQ(TIniFile("/nonexistent/skiff1.INI").ReadInteger("Main", "Port", 5101), 5101);
}

TEST(IniFileTest, ValuesThatAreNoNumberAreReported) {
  TScratchIni file("[Main]\nPort=abc ; typo\nQueue=\nTimeout= 30 ; fine\nSize=12k\n");
  TIniFile ini(file.Path());
  std::vector<std::string> reports;
  // The handler gets the default as well, so a message can say which value is used instead.
  ini.SetOnBadValue([&](std::string_view section, std::string_view key, std::string_view value,
                        int defaultValue) {
    reports.push_back(std::string(section) + "|" + std::string(key) + "|" + std::string(value) +
                      "|" + std::to_string(defaultValue));
  });
  EXPECT_EQ(ini.ReadInteger("Main", "Port", 5101), 5101);
  EXPECT_EQ(ini.ReadInteger("Main", "Queue", 15), 15);    // empty: no setting, no report
  EXPECT_EQ(ini.ReadInteger("Main", "Missing", 7), 7);    // absent: no report
  EXPECT_EQ(ini.ReadInteger("Main", "Timeout", 60), 30);  // a number: no report
  EXPECT_EQ(ini.ReadInteger("main", "size", 1024), 1024); // names as asked, value as stored
  // The reported value keeps its trailing comment, although the comment is cut before the number
  // is parsed.
  EXPECT_EQ(reports, (std::vector<std::string>{"Main|Port|abc ; typo|5101", "main|size|12k|1024"}));
}

TEST(IniFileTest, StringsAreTrimmedAndCapped) {
  TScratchIni file("[A]\nkey =  some value  \nlong=" + std::string(3000, 'x') + "\n");
  TIniFile ini(file.Path());
  EXPECT_EQ(ini.ReadString("a", "KEY", "d"), "some value");
  // Longer values are cut without an error: 2047 of the 3000 characters remain.
  EXPECT_EQ(ini.ReadString("A", "long", "d").size(), 2047u);
  EXPECT_EQ(ini.ReadString("A", "none", "d"), "d");
  EXPECT_TRUE(ini.SectionExists("a"));
  EXPECT_FALSE(ini.SectionExists("b"));
}

TEST(IniFileTest, ConfigPathReplacesTheExtension) {
  EXPECT_EQ(ChangeFileExt("/opt/skiff/skiff1", ".INI"), "/opt/skiff/skiff1.INI");
  // Only a dot in the last path component starts an extension; the one in skiff.d is left alone.
  EXPECT_EQ(ChangeFileExt("/opt/skiff.d/skiff1", ".INI"), "/opt/skiff.d/skiff1.INI");
  EXPECT_EQ(ChangeFileExt("/opt/skiff/server.exe", ".INI"), "/opt/skiff/server.INI");
  EXPECT_EQ(ExecutablePath().front(), '/');
}

// Files written at run time go to the service's state directory when systemd names one.
TEST(IniFileTest, RuntimeFilesFollowTheStateDirectory) {
  const std::string exe = ExecutablePath();
  const std::string name = ChangeFileExt(exe.substr(exe.rfind('/')), "");
  const struct {
    const char *state; // nullptr: unset
    std::string want;
  } cases[] = {
      {nullptr, ChangeFileExt(exe, "")},
      {"/var/lib/svrPeople", "/var/lib/svrPeople" + name},
      {"/var/lib/a:/var/lib/b", "/var/lib/a" + name}, // the first of several
      {"relative", ChangeFileExt(exe, "")},           // not from systemd
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.state ? c.state : "(unset)");
    if (c.state)
      ::setenv("STATE_DIRECTORY", c.state, 1);
    else
      ::unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(RuntimeFileStem(), c.want);
  }
  ::unsetenv("STATE_DIRECTORY");
}
