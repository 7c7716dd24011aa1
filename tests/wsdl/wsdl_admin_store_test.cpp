/*
 * Checks the store behind the publisher's settings file on real files in a temporary directory.
 * Ensure creates the file from defaults, Read parses it, and Update reads it, applies a change and
 * writes it back. The tests compare the exact text on disk, which must be either the old content
 * or the complete new one, and count files to see that none is left behind. Rejected names, a
 * failing write and parallel updates are covered as well.
 */
#include <skiff/wsdl/wsdl_admin_store.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <skiff/platform/exception.h>

#include "support/files.h"
#include "support/raises.h"

using namespace skiff;

namespace {

// Each test has a fixture object of its own and so a new directory, and starts without a settings
// file.
class WSDLAdminStoreTest : public ::testing::Test {
protected:
  std::string FileText() const { return test::ReadFile(FPath); }
  void WriteFile(const std::string &text) const { test::WriteFile(FPath, text); }
  std::size_t FilesInDir() const { return FDir.FileCount(); }

  test::TTempDir FDir{"skiff-store"};
  // Uses FDir in its initialiser, so it has to be declared after FDir; members are initialised in
  // the order of declaration.
  std::string FPath = (FDir / "skiff1_WSDLADMIN.INI").string();
};

// Two sections with one port each. The tests hand over the function itself, not its result, and
// several of them rely on these exact entries and their order.
TIniContent Defaults() {
  TIniContent content;
  content.SetValue("IMyInterface", "IMyInterfacePort", "http://h:1/soap/IMyInterface");
  content.SetValue("IWSDLPublish", "IWSDLPublishPort", "http://h:1/soap/IWSDLPublish");
  return content;
}

} // namespace

TEST_F(WSDLAdminStoreTest, EnsureWritesDefaultsOnceAndOnlyWhenAllowed) {
  TWSDLAdminStore store(FPath);
  store.Ensure(Defaults, /*write=*/false);
  EXPECT_FALSE(std::filesystem::exists(FPath));

  store.Ensure(Defaults, true);
  EXPECT_EQ(FileText(), "[IMyInterface]\nIMyInterfacePort=http://h:1/soap/IMyInterface\n\n"
                        "[IWSDLPublish]\nIWSDLPublishPort=http://h:1/soap/IWSDLPublish\n");
  WriteFile("[Mine]\nA=b\n");
  store.Ensure(Defaults, true);
  EXPECT_EQ(FileText(), "[Mine]\nA=b\n");
  EXPECT_EQ(FilesInDir(), 1u); // no temporary file left behind
}

TEST_F(WSDLAdminStoreTest, ReadsLikeAnIniReader) {
  // Covers what the reader drops and joins: a line before any section, a comment and a line
  // without "=" disappear, blanks around names and values are trimmed, and the value starts after
  // the first "=", so y=z survives. The two spellings of the section merge into one, which leaves
  // two sections.
  WriteFile("stray=line\r\n; comment\r\n[ imyinterface ]\r\n  P1 = http://a/x?y=z \r\n"
            "junk\r\n[Other]\r\nk=v\r\n[IMYINTERFACE]\r\nP2=b\r\n");
  TIniContent content = TWSDLAdminStore(FPath).Read();
  const TIniSection *section = content.FindSection("IMyInterface");
  ASSERT_NE(section, nullptr);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(section->Entries, (Entries{{"P1", "http://a/x?y=z"}, {"P2", "b"}}));
  EXPECT_EQ(content.Sections().size(), 2u);
  EXPECT_EQ(content.FindSection("nothing"), nullptr);
  // A missing file reads as empty content and is not an error.
  EXPECT_TRUE(TWSDLAdminStore((FDir / "missing.ini").string()).Read().Sections().empty());
}

TEST_F(WSDLAdminStoreTest, UpdateOverwritesInPlaceAndDeletes) {
  TWSDLAdminStore store(FPath);
  store.Ensure(Defaults, true);
  store.Update(
      [](TIniContent &c) {
        // P2 is added before the default port is changed, yet the port stays first: a key is found
        // regardless of case and keeps its place and its spelling. Deleting from a missing section
        // does not create that section, and a section that loses its last key remains.
        c.SetValue("IMyInterface", "P2", "http://x/2");
        c.SetValue("imyinterface", "imyinterfaceport", "http://x/1");
        c.SetValue("New", "K", "a=b;c");
        c.DeleteKey("IWSDLPublish", "iwsdlpublishport");
        c.DeleteKey("NoSection", "K");
      },
      true);
  EXPECT_EQ(FileText(), "[IMyInterface]\nIMyInterfacePort=http://x/1\nP2=http://x/2\n\n"
                        "[IWSDLPublish]\n\n[New]\nK=a=b;c\n");
  // Without the write permission the change stays in memory.
  store.Update([](TIniContent &c) { c.SetValue("New", "K2", "v"); }, false);
  // A new store object reads the file, so the count of 1 describes the disk: K is there and K2 is
  // not.
  EXPECT_EQ(TWSDLAdminStore(FPath).Read().FindSection("New")->Entries.size(), 1u);
}

TEST_F(WSDLAdminStoreTest, RefusesNamesThatWouldChangeTheFileStructure) {
  TWSDLAdminStore store(FPath);
  store.Ensure(Defaults, true);
  const std::string before = FileText();
  const struct {
    const char *section;
    std::string key;
    std::string value;
    // Null for the key with an embedded NUL byte; in that case just the unchanged file is checked.
    const char *message;
  } cases[] = {
      {"IMyInterface", "P\r\n[Evil]", "x",
       "Port name P\r\n[Evil] cannot be stored in the settings file"},
      {"IMyInterface", "P", "x\nEvil=1", "Address x\nEvil=1 cannot be stored in the settings file"},
      {"IMyInterface", std::string("P\0x", 3), "x", nullptr},
      {"IMyInterface", "a=b", "x", "Port name a=b cannot be stored in the settings file"},
      {"IMyInterface", " [Sec", "x", "Port name  [Sec cannot be stored in the settings file"},
      {"IMyInterface", ";c", "x", "Port name ;c cannot be stored in the settings file"},
      {"[Evil", "P", "x", "Interface name [Evil cannot be stored in the settings file"},
      {"A]B", "P", "x", "Interface name A]B cannot be stored in the settings file"},
      {"A\rB", "P", "x", "Interface name A\rB cannot be stored in the settings file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key + "|" + c.section);
    const std::string message = test::MessageOf<Exception>([&] {
      store.Update([&](TIniContent &content) { content.SetValue(c.section, c.key, c.value); },
                   true);
    });
    if (c.message) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(FileText(), before);
  }
}

// Eight threads add ten ports each under different names, and with the default port that makes 81.
// A lower count would mean that one update had overwritten another.
TEST_F(WSDLAdminStoreTest, ConcurrentUpdatesAreAllKept) {
  TWSDLAdminStore store(FPath);
  store.Ensure(Defaults, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        store.Update(
            [&](TIniContent &c) {
              c.SetValue("IMyInterface", "P" + std::to_string(t) + "_" + std::to_string(i), "a");
            },
            true);
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(store.Read().FindSection("IMyInterface")->Entries.size(), 81u);
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(WSDLAdminStoreTest, FailedRewriteLeavesTheOldFile) {
  TWSDLAdminStore store(FPath);
  store.Ensure(Defaults, true);
  const std::string before = FileText();
  // A file size limit makes the write fail half way, as a full disk would.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write fails
  // with an error that the store can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowers just the soft limit to 16 bytes, far less than the content. The hard limit stays, so
  // the old value can be restored.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  // The exception is caught here so that limit and signal handler are restored before anything is
  // checked; the limit holds for the whole process, test output to a file included.
  try {
    store.Update([](TIniContent &c) { c.SetValue("IMyInterface", "P2", std::string(100, 'x')); },
                 true);
  } catch (const Exception &e) {
    message = e.Message();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning and leaves the system's own error text open.
  EXPECT_EQ(message.rfind("Settings file " + FPath + ": cannot write (", 0), 0u) << message;
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(FilesInDir(), 1u);
}
