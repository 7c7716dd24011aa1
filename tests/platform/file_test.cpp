/*
 * Exercises file reading, atomic replacement, exclusive creation, appending and the clean-up of
 * leftover temporary files against a real directory. Failures are provoked through the system
 * itself, and the tests check the operation and errno carried by EFileError. Each test works in a
 * fresh directory from FileTest, so listing it with Names() also reveals temporary files left
 * behind.
 */
#include <skiff/platform/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace skiff;
namespace fs = std::filesystem;

namespace {

// Reads through the standard library, so the result does not depend on the code under test.
std::string Bytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The id of a process that has ended: a child reaped at once.
long DeadPid() {
  // The child leaves through _exit, which skips exit handlers and does not flush output buffers
  // copied from the parent.
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  // Until it is reaped, an ended child still occupies its process id and would look alive.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class FileTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a modifiable string.
    std::string templ = (fs::temp_directory_path() / "skiff-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    FDir = templ;
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(FDir))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path FDir;
};

} // namespace

TEST_F(FileTest, ReadErrorsNameTheFileAndTheReason) {
  const std::string missing = (FDir / "missing.INI").string();
  // A directory can be opened for reading on Linux and fails only at the first read, hence foRead
  // and EISDIR for the second case.
  const struct {
    const char *name;
    std::string path;
    TFileOperation operation;
    int code;
    std::string message;
  } cases[] = {
      {"missing", missing, foOpen, ENOENT,
       "Cannot open file \"" + missing + "\". No such file or directory"},
      {"a directory", FDir.string(), foRead, EISDIR, "Stream read error: Is a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadWholeFile(c.path);
      ADD_FAILURE() << "no error";
    } catch (const EFileError &e) {
      EXPECT_EQ(e.Operation(), c.operation);
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.Path(), c.path);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Only absence becomes an empty result; other errors still throw, as the directory on the next
  // line shows.
  EXPECT_EQ(ReadFileIfExists(missing), std::nullopt);
  EXPECT_THROW(ReadFileIfExists(FDir.string()), EFileError);
}

TEST_F(FileTest, AtomicWriteReplacesTheWholeFileWithItsBytes) {
  const fs::path path = FDir / "store.INI";
  // The length is given because the embedded zero byte would otherwise end the string after "a".
  const std::string binary("a\0b\r\n\xff", 6);
  WriteFileAtomically(path.string(), std::string(100000, 'x'), 0600);
  WriteFileAtomically(path.string(), binary, 0600);
  EXPECT_EQ(Bytes(path), binary); // no tail of the longer old contents
  EXPECT_EQ(ReadWholeFile(path.string()), binary);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"store.INI"});
}

TEST_F(FileTest, FailedAtomicWriteLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path path = FDir / "store.INI";
  // Each case fails at a different stage: writing the temporary file, renaming it over the target,
  // or creating it.
  const struct {
    const char *name;
    std::string path;
    bool fileSizeLimit; // the disk fills up half way
    TFileOperation operation;
    int code;
  } cases[] = {
      {"full disk", path.string(), true, foWrite, EFBIG},
      {"target is a directory", (FDir / "sub").string(), false, foRename, EISDIR},
      {"no such directory", (FDir / "none" / "x.INI").string(), false, foCreate, ENOENT},
  };
  fs::create_directory(FDir / "sub");
  Put(FDir / "sub" / "inside", "kept");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, "[old]\nP=1\n");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with EFBIG instead, so this must come before the limit is lowered.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.fileSizeLimit) {
      struct rlimit small = old;
      // Only the soft limit is lowered, so an unprivileged process can raise it again. The 100
      // bytes written below cannot fit in 16.
      small.rlim_cur = 16;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    int code = 0;
    // No case expects foOpen, so a write that does not throw fails the comparison below.
    TFileOperation operation = foOpen;
    try {
      WriteFileAtomically(c.path, std::string(100, 'n'));
    } catch (const EFileError &e) {
      code = e.Code();
      operation = e.Operation();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler are restored before the checks, so that the test's own output is not
    // subject to the limit.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(operation, c.operation);
    EXPECT_EQ(Bytes(path), "[old]\nP=1\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"store.INI", "sub"}));
    EXPECT_EQ(Bytes(FDir / "sub" / "inside"), "kept");
  }
}

TEST_F(FileTest, CreateNewNeverReusesOrFollowsAName) {
  const fs::path existing = FDir / "existing";
  Put(existing, "theirs");
  fs::create_symlink(FDir / "target", FDir / "link"); // dangling: O_CREAT alone would make it
  // Exclusive creation fails with EEXIST for a symbolic link too, even when its target does not
  // exist.
  for (const fs::path &path : {existing, FDir / "link"}) {
    SCOPED_TRACE(path.string());
    try {
      TFile file(path.string(), fmCreateNew, 0600);
      ADD_FAILURE() << "created";
    } catch (const EFileError &e) {
      EXPECT_EQ(e.Operation(), foCreate);
      EXPECT_EQ(e.Code(), EEXIST);
      EXPECT_EQ(e.Message(), "Cannot create file \"" + path.string() + "\". File exists");
    }
  }
  EXPECT_EQ(Bytes(existing), "theirs");
  EXPECT_FALSE(fs::exists(FDir / "target"));
}

TEST_F(FileTest, TheHandleClosesItsDescriptorOnceWhateverBecomesOfIt) {
  const std::string path = (FDir / "f").string();
  Put(path, "abc");
  // Asking for the descriptor flags fails on a closed descriptor and changes nothing on an open
  // one.
  const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  int fd = -1;
  {
    TFile file(path, fmOpenRead);
    fd = file.Descriptor();
    TFile moved(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(moved.Descriptor(), fd);
    char buffer[8];
    EXPECT_EQ(moved.Read(buffer, sizeof buffer), 3u);
    TFile other(path, fmOpenRead);
    const int otherFd = other.Descriptor();
    // Ownership has gone from file to moved and now to other, with one owner after each step, so
    // leaving the block closes fd once.
    other = std::move(moved); // the descriptor `other` had is closed now
    EXPECT_FALSE(isOpen(otherFd));
    EXPECT_TRUE(isOpen(fd));
    EXPECT_EQ(other.Size(), 3);
  }
  EXPECT_FALSE(isOpen(fd));
  // A closed handle reports instead of touching a descriptor number reused by someone else.
  TFile closed;
  char byte;
  EXPECT_THROW(closed.Read(&byte, 1), EFileError);
  EXPECT_FALSE(closed.WriteOnce("x"));
}

TEST_F(FileTest, AppendsOfTwoWritersLandWhole) {
  const std::string path = (FDir / "log").string();
  // Both handles stay open together. In append mode each write goes to the current end of the
  // file; with separate offsets the second writer would overwrite the first one's line.
  TFile first(path, fmAppend, 0640);
  TFile second(path, fmAppend, 0640);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(first.WriteOnce("one\n"));
    EXPECT_TRUE(second.WriteOnce("two\n"));
  }
  EXPECT_EQ(Bytes(path), "one\ntwo\none\ntwo\none\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 027, for
  // example, 0640 stays 0640; with 077 it becomes 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

TEST_F(FileTest, StaleTemporaryFilesOfDeadWritersAreRemoved) {
  const std::string path = (FDir / "skiff1_WSDLADMIN.INI").string();
  const std::string dead = std::to_string(DeadPid());
  // The parent is certain to be another process that is still running, unlike an arbitrary number.
  const std::string live = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  Put(path, "[I]\n");
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"skiff1_WSDLADMIN.INI." + dead + ".0.tmp", true},
      {"skiff1_WSDLADMIN.INI." + dead + ".17.tmp", true},
      {"skiff1_WSDLADMIN.INI." + self + ".3.tmp", true}, // our pid, before we wrote anything
      {"skiff1_WSDLADMIN.INI." + live + ".0.tmp", false},
      {"skiff1_WSDLADMIN.INI", false},
      {"skiff1_WSDLADMIN.INI." + dead + ".tmp", false},
      {"skiff1_WSDLADMIN.INI." + dead + ".x.tmp", false},
      {"other_WSDLADMIN.INI." + dead + ".0.tmp", false},
      {"skiff1_WSDLADMIN.INI." + dead + ".0.tmp.bak", false},
  };
  for (const auto &c : cases)
    if (c.name != "skiff1_WSDLADMIN.INI")
      Put(FDir / c.name, "partial");
  // A link of the pattern is left, and so is what it points at.
  const std::string link = "skiff1_WSDLADMIN.INI." + dead + ".1.tmp";
  Put(FDir / "target", "not ours to delete");
  fs::create_symlink(FDir / "target", FDir / link);
  // The count covers two files of the dead process and one with our own id. The link's name fits
  // the pattern but it is not counted.
  EXPECT_EQ(RemoveStaleWriteTemps(path), 3u);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Near misses stay: a missing or non-numeric counter, another base name, or text after .tmp.
    EXPECT_EQ(fs::exists(FDir / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(FDir / link));
  EXPECT_EQ(Bytes(FDir / "target"), "not ours to delete");
  EXPECT_EQ(Bytes(path), "[I]\n");
}
