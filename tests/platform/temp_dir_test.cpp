#include <skiff/platform/temp_dir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace skiff;
namespace fs = std::filesystem;

namespace {

unsigned Mode(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void MakeDir(const fs::path &path, unsigned mode) {
  fs::create_directory(path);
  ::chmod(path.c_str(), mode);
}

// Runs `body` in a child process that then ends without any exit handler, as a killed server
// would; returns the child's pid.
template <class F> pid_t InChildThatDies(F body) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return child;
}

class TempDirTest : public testing::Test {
protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "skiff-tempdir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    FBase = templ + "/";
  }
  void TearDown() override { fs::remove_all(FBase); }

  std::string FBase;
};

} // namespace

TEST_F(TempDirTest, NamesComeFromAPrivateDirectoryWhateverLiesAround) {
  // Leftovers of the old flat naming stay where they are and cost no probing.
  for (int i = 0; i < 200; ++i)
    std::ofstream(FBase + "Part" + std::to_string(i)) << "stale";
  std::vector<std::string> paths(3);
  std::vector<TFile> files;
  for (std::string &path : paths)
    files.push_back(CreateProcessTempFile(FBase, "Part", path));
  const fs::path dir = fs::path(paths[0]).parent_path();
  EXPECT_EQ(dir.parent_path().string() + "/", FBase);
  EXPECT_EQ(dir.filename().string().rfind("skiff-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_EQ(Mode(dir), 0700u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(paths[i], (dir / ("Part" + std::to_string(i))).string());
    EXPECT_EQ(Mode(paths[i]), 0600u);
    files[i].WriteAll("part " + std::to_string(i));
  }
  std::ifstream stale(FBase + "Part0");
  std::string text;
  stale >> text;
  EXPECT_EQ(text, "stale");
}

TEST_F(TempDirTest, LeftoversOfProcessesThatNoLongerRunAreRemoved) {
  // A real leftover: a child makes its directory and a file, then dies without cleaning up.
  const pid_t dead = InChildThatDies([&] {
    std::string path;
    CreateProcessTempFile(FBase, "Part", path).WriteAll("left behind");
  });
  const std::string deadDir = "skiff-" + std::to_string(dead) + "-";
  const std::string live = "skiff-" + std::to_string(::getppid()) + "-aB3dE6";
  const std::string selfStale = "skiff-" + std::to_string(::getpid()) + "-zZ9zZ9";
  MakeDir(FBase + live, 0700);
  MakeDir(FBase + selfStale, 0700);          // a dead process that had our pid
  MakeDir(FBase + deadDir + "wide00", 0755); // not made as ours are
  MakeDir(FBase + deadDir + "short", 0700);
  MakeDir(FBase + "skiff-x" + std::to_string(dead) + "-aaaaaa", 0700);
  MakeDir(FBase + "elsewhere", 0700);
  std::ofstream(FBase + "elsewhere/file") << "theirs";
  fs::create_directory_symlink(FBase + "elsewhere", FBase + deadDir + "link00");
  MakeDir(FBase + deadDir + "nested", 0700);
  MakeDir(FBase + deadDir + "nested/inner", 0700);
  std::ofstream(FBase + deadDir + "nested/file") << "x";
  for (const std::string &dir : {live, selfStale})
    std::ofstream(FBase + dir + "/CorvaneSoapAttachment0") << "x";

  std::vector<std::string> before;
  for (const auto &entry : fs::directory_iterator(FBase))
    before.push_back(entry.path().filename().string());
  std::string childDir;
  for (const std::string &name : before)
    if (name.rfind(deadDir, 0) == 0 && name.size() == deadDir.size() + 6 &&
        fs::exists(FBase + name + "/Part0"))
      childDir = name;
  ASSERT_FALSE(childDir.empty());

  EXPECT_EQ(RemoveStaleProcessTempDirs(FBase), 2u); // the child's and the one of our pid
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {childDir, false},
      {selfStale, false},
      {live, true},
      {deadDir + "wide00", true},
      {deadDir + "short", true},
      {"skiff-x" + std::to_string(dead) + "-aaaaaa", true},
      {"elsewhere/file", true},   // not reached through the link
      {deadDir + "link00", true}, // the link itself is no directory of ours
      {deadDir + "nested/inner", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(FBase + c.name)), c.kept);
  }
  EXPECT_TRUE(fs::exists(FBase + live + "/CorvaneSoapAttachment0"));
  EXPECT_FALSE(fs::exists(FBase + deadDir + "nested/file")); // files go, the stranger's dir stays

  // The sweep never takes this process's own directory.
  std::string path;
  TFile file = CreateProcessTempFile(FBase, "Part", path);
  EXPECT_EQ(RemoveStaleProcessTempDirs(FBase), 0u);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(TempDirTest, AVanishedPrivateDirectoryIsMadeAgain) {
  std::string first;
  CreateProcessTempFile(FBase, "Part", first);
  fs::remove_all(fs::path(first).parent_path()); // a cleaner of old files in the temp dir
  std::string second;
  TFile file = CreateProcessTempFile(FBase, "Part", second);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(fs::exists(second));
  EXPECT_NE(fs::path(second).parent_path(), fs::path(first).parent_path());
  EXPECT_EQ(fs::path(second).filename(), "Part0");
}

TEST_F(TempDirTest, AMissingBaseDirectoryIsAnError) {
  std::string path;
  EXPECT_THROW(CreateProcessTempFile(FBase + "none/", "Part", path), EFileError);
}
