#pragma once
// Runs the built skiff1 (or another program built on RunServer) for end-to-end tests: a copy in a
// temporary directory with its own INI file (skiff1.INI) on a free loopback port, started with the
// working directory "/", stopped through its PID. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/files.h"
#include "support/loopback_client.h"
#include "support/wait.h"

extern char **environ;

namespace skiff::test {

class TServerProcess {
public:
  // `extraIni` is appended to section [Main] after Port; `writePort` false leaves Port out.
  // `program`: the executable to copy and run, under its own name.
  explicit TServerProcess(std::string extraIni = "", bool writePort = true,
                          const std::filesystem::path &program = SKIFF_BINARY) {
    FBinary = FDir / program.filename().string();
    std::filesystem::copy_file(program, FBinary);
    FPort = FreeLoopbackPort();
    std::ofstream ini(IniPath(), std::ios::binary);
    ini << "[Main]\n";
    if (writePort)
      ini << "Port=" << FPort << "\n";
    ini << extraIni;
    FEnv["SKIFF_EVENT_LOG"] = (FDir / "event.log").string();
    // Its own temporary directory: a server's start-up sweep and its received parts stay
    // within the test that started it.
    std::filesystem::create_directory(FDir / "tmp");
    FEnv["TMPDIR"] = (FDir / "tmp").string();
  }
  ~TServerProcess() {
    if (FPid > 0)
      Stop(SIGKILL);
  }
  TServerProcess(const TServerProcess &) = delete;
  TServerProcess &operator=(const TServerProcess &) = delete;

  int Port() const { return FPort; }
  void SetPort(int port) { FPort = port; }
  const std::filesystem::path &Dir() const { return FDir.Path(); }
  const std::filesystem::path &Binary() const { return FBinary; }
  std::filesystem::path TempDir() const { return FDir / "tmp"; }
  pid_t Pid() const { return FPid; }
  void SetEnv(const std::string &name, const std::string &value) { FEnv[name] = value; }
  std::string EventLog() const { return ReadFile(FDir / "event.log"); }
  // Rewrites the INI file.
  void WriteIni(const std::string &text) { WriteFile(IniPath(), text); }

  // Moves the copy and its INI file into a new subdirectory of Dir() named `name`.
  void MoveInto(const std::string &name) {
    const std::filesystem::path dir = FDir / name;
    std::filesystem::create_directory(dir);
    const std::filesystem::path ini = IniPath();
    std::filesystem::rename(FBinary, dir / FBinary.filename());
    std::filesystem::rename(ini, dir / ini.filename());
    FBinary = dir / FBinary.filename();
  }

  // Starts the server with `args`; does not wait.
  void Launch(const std::vector<std::string> &args = {}) {
    std::vector<std::string> argStore = {FBinary.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStore)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::size_t eq = entry.find('=');
      env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto &[k, v] : FEnv)
      env[k] = v;
    std::vector<std::string> envStore;
    for (const auto &[k, v] : env)
      envStore.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (std::string &e : envStore)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, "/"); // the working directory never matters
    posix_spawn_file_actions_addopen(&actions, 1, (FDir / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (FDir / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc =
        ::posix_spawn(&FPid, FBinary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
      FPid = -1;
  }

  // Starts the server and waits until it accepts on its port.
  bool Start() {
    Launch();
    return FPid > 0 && WaitUntilAccepting(FPort, 15000);
  }

  // Sends `signal` and waits for the exit; returns the exit code, or -1 when it did not exit
  // in time (it is killed then) or died from a signal.
  int Stop(int signal = SIGTERM) {
    if (FPid <= 0)
      return -1;
    ::kill(FPid, signal);
    return Wait(15000);
  }

  // Waits for the process to exit on its own.
  int Wait(int timeoutMs) {
    int status = 0;
    const bool exited = WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; },
                                  std::chrono::milliseconds(timeoutMs), "skiff1 to exit");
    if (!exited) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
    }
    FPid = -1;
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Stdout() const { return ReadFile(FDir / "stdout.txt"); }
  std::string Stderr() const { return ReadFile(FDir / "stderr.txt"); }

  // Runs the copy with `args` to its end (install, uninstall) and returns the exit code.
  int RunToEnd(const std::vector<std::string> &args) {
    Launch(args);
    return Wait(15000);
  }

private:
  // The program reads the INI file beside itself: its own path with ".INI" appended.
  std::filesystem::path IniPath() const { return FBinary.string() + ".INI"; }

  TTempDir FDir{"skiff-e2e"};
  std::filesystem::path FBinary;
  int FPort = 0;
  pid_t FPid = -1;
  std::map<std::string, std::string> FEnv;
};

// A test with one started server.
class ServerTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FServer.Start()) << FServer.Stderr(); }
  void TearDown() override { EXPECT_EQ(FServer.Stop(), 0) << FServer.Stderr(); }

  // Sends raw request bytes and reads the reply until the server closes.
  TRawReply Send(std::string_view request, int timeoutMs = 10000) {
    return Exchange(FServer.Port(), request, timeoutMs);
  }

  TServerProcess FServer;
};

} // namespace skiff::test
