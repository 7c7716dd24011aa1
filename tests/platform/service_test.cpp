#include <skiff/platform/service.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <skiff/platform/exception.h>

#include "support/files.h"
#include "support/wait.h"

using namespace skiff;
using namespace std::chrono_literals;

namespace {

// A service whose reports, handler calls and event-log lines are recorded.
class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    FLogPath = (FDir / "event.log").string();
    ::setenv("SKIFF_EVENT_LOG", FLogPath.c_str(), 1);
    // With pausing off, the accepted controls while running are stop (1) plus shutdown (4), hence
    // the 5 in the expected reports.
    FService.AllowPause = false;
    FService.OnReportStatus = [this](const TServiceStatus &s) {
      // Reports come from Main's thread and the service thread while the test thread polls the
      // list through Finished.
      std::scoped_lock lock(FLock);
      EXPECT_EQ(s.ServiceType, 0x10u);
      EXPECT_EQ(s.WaitHint, 5000u);
      EXPECT_EQ(s.Win32ExitCode, 0u);
      FReports.push_back(Format(s.CurrentState, s.ControlsAccepted));
    };
    FService.OnStart = [this](TService &, bool &started) {
      Record("start");
      if (FStartThrows)
        throw Exception("Socket Error # 13\r\nPermission denied");
      started = FStartResult;
    };
    FService.OnStop = [this](TService &, bool &stopped) {
      Record("stop");
      // The counters fall on each call that reaches them and may go below zero, which still means
      // "no more failures". A throw leaves before FStopRefuses is touched, so throws are used up
      // first and refusals after them.
      if (FStopThrows-- > 0)
        throw Exception("Terminate Thread Timeout");
      if (FStopRefuses-- > 0)
        stopped = false;
    };
  }
  void TearDown() override { ::unsetenv("SKIFF_EVENT_LOG"); }

  static std::string Format(unsigned state, unsigned accepted) {
    return std::to_string(state) + "/" + std::to_string(accepted);
  }
  void Record(const std::string &what) {
    std::scoped_lock lock(FLock);
    FCalls.push_back(what);
    FHandlerThreads.push_back(std::this_thread::get_id());
  }
  std::string EventLog() const { return test::ReadFile(FLogPath); }
  // Runs Main on its own thread, posts `codes` once running, and returns Main's result.
  bool RunWith(const std::vector<std::uint32_t> &codes) {
    // Written on Main's thread and read only after the join, so it needs no lock.
    bool result = false;
    std::thread main([&] { result = FService.Main(); });
    // Codes are posted only once the service runs. Finished also ends the wait, or a start that
    // fails would sit here for the full 20 seconds.
    EXPECT_TRUE(test::WaitUntil([this] { return FService.Status() == csRunning || Finished(); },
                                20s, "the service running or stopped"));
    for (std::uint32_t code : codes)
      FService.Controller(code);
    // Main has to end by itself: for a service that starts, `codes` or a handler must bring a stop
    // or shutdown, or this join blocks.
    main.join();
    return result;
  }
  bool Finished() {
    std::scoped_lock lock(FLock);
    // State 1 is stopped, the last report of a run, and it carries the same accepted mask as
    // running.
    return !FReports.empty() && FReports.back() == "1/5";
  }

  test::TTempDir FDir{"skiff-service"};
  TService FService{"svrTest"};
  // Guards FReports, FCalls and FHandlerThreads; the tests read them without it once RunWith has
  // joined Main's thread.
  std::mutex FLock;
  std::vector<std::string> FReports;
  std::vector<std::string> FCalls;
  // Runs parallel to FCalls: entry i is the thread that made call i.
  std::vector<std::thread::id> FHandlerThreads;
  std::string FLogPath;
  bool FStartThrows = false;
  bool FStartResult = true;
  int FStopThrows = 0;
  int FStopRefuses = 0;
};

} // namespace

TEST_F(ServiceTest, StartAndStopOnTheServiceThread) {
  // Code 200 leaves no trace: the second "4/5" answers the interrogate, and nothing else is added
  // before the stop.
  EXPECT_TRUE(RunWith({ControlInterrogate, 200, ControlStop}));
  // start pending (main), start pending (thread), running, running again (interrogate),
  // stop pending, stopped; nothing accepted while start is pending, stop and shutdown after.
  EXPECT_EQ(FReports, (std::vector<std::string>{"2/0", "2/0", "4/5", "4/5", "3/5", "1/5"}));
  EXPECT_EQ(FCalls, (std::vector<std::string>{"start", "stop"}));
  ASSERT_EQ(FHandlerThreads.size(), 2u);
  EXPECT_EQ(FHandlerThreads[0], FHandlerThreads[1]);
  EXPECT_NE(FHandlerThreads[0], std::this_thread::get_id());
  EXPECT_EQ(EventLog(), "");
}

TEST_F(ServiceTest, FailedStartIsLoggedAndEndsStopped) {
  FStartThrows = true;
  // No code is needed, since the failed start ends Main. The stop handler is not called for a
  // service that never ran.
  EXPECT_FALSE(RunWith({}));
  EXPECT_EQ(FReports, (std::vector<std::string>{"2/0", "2/0", "1/5"}));
  EXPECT_EQ(FCalls, (std::vector<std::string>{"start"}));
  // One entry, one line, whatever line breaks the message holds.
  EXPECT_EQ(EventLog(), "svrTest: Service failed on start: Socket Error # 13 Permission denied\n");
}

TEST_F(ServiceTest, StartRefusedEndsStopped) {
  FStartResult = false;
  EXPECT_FALSE(RunWith({}));
  EXPECT_EQ(FReports, (std::vector<std::string>{"2/0", "2/0", "1/5"}));
  // Refusing through `started` is no error, so unlike an exception it writes no log entry.
  EXPECT_EQ(EventLog(), "");
}

TEST_F(ServiceTest, FailedStopReturnsToRunningAndALaterStopWorks) {
  FStopThrows = 1;
  FStopRefuses = 1;
  // The first stop throws, the second is refused, the third succeeds. Each reports stop pending
  // (3/5) first, and the two failures go back to running (4/5); only the exception is logged.
  EXPECT_TRUE(RunWith({ControlStop, ControlStop, ControlStop}));
  EXPECT_EQ(FReports, (std::vector<std::string>{"2/0", "2/0", "4/5", "3/5", "4/5", "3/5", "4/5",
                                                "3/5", "1/5"}));
  EXPECT_EQ(FCalls, (std::vector<std::string>{"start", "stop", "stop", "stop"}));
  EXPECT_EQ(EventLog(), "svrTest: Service failed on stop: Terminate Thread Timeout\n");
}

TEST_F(ServiceTest, ShutdownEndsWithoutTheStopHandler) {
  // The pause code adds no report because pausing is off; the shutdown then goes through stop
  // pending to stopped.
  EXPECT_TRUE(RunWith({ControlPause, ControlShutdown}));
  EXPECT_EQ(FReports, (std::vector<std::string>{"2/0", "2/0", "4/5", "3/5", "1/5"}));
  EXPECT_EQ(FCalls, (std::vector<std::string>{"start"}));
}

TEST_F(ServiceTest, CodesQueuedBehindTheEndAreStillHandled) {
  // Both are queued before the service waits for codes (posting them from the test thread could
  // let the stop end the service before the interrogate is posted): the stop ends the wait, the
  // interrogate behind it is still answered.
  FService.OnStart = [](TService &service, bool &) {
    // This handler replaces the recording one and leaves its flag alone, which counts as a
    // successful start.
    service.Controller(ControlStop);
    service.Controller(ControlInterrogate);
  };
  EXPECT_TRUE(RunWith({}));
  // The second "3/5" is the answer to the interrogate, given while the stop is already pending.
  EXPECT_EQ(FReports, (std::vector<std::string>{"2/0", "2/0", "4/5", "3/5", "3/5", "1/5"}));
}

TEST(ServiceApplicationTest, Switches) {
  const struct {
    std::vector<const char *> args;
    bool install;
    bool silent;
  } cases[] = {
      {{"skiff1", "/install"}, true, false},   {{"skiff1", "-INSTALL", "/Silent"}, true, true},
      {{"skiff1", "install"}, false, false},   {{"skiff1", "--install"}, false, false},
      {{"skiff1", "/installx"}, false, false}, {{"skiff1"}, false, false},
  };
  for (const auto &c : cases) {
    // The last row has only the program name, so there is no args[1] to show.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    std::vector<char *> argv;
    for (const char *a : c.args)
      argv.push_back(const_cast<char *>(a));
    const int argc = static_cast<int>(argv.size());
    // The switch is named without its prefix. One `/` or `-` is required, case is ignored and the
    // whole word must match, so "--install" and "/installx" both fail.
    EXPECT_EQ(TServiceApplication::FindCmdLineSwitch(argc, argv.data(), "INSTALL"), c.install);
    EXPECT_EQ(TServiceApplication::FindCmdLineSwitch(argc, argv.data(), "SILENT"), c.silent);
  }
}

TEST(ServiceApplicationTest, UnitFileFollowsTheStartType) {
  // The hardening between Restart= and the end of [Service]; under a home directory the home
  // stays readable, since the executable lies there.
  const auto hardening = [](std::string_view home) {
    return "DynamicUser=yes\nStateDirectory=svrX\nUMask=0027\nNoNewPrivileges=yes\n"
           "ProtectSystem=strict\nPrivateTmp=yes\nProtectHome=" +
           std::string(home) +
           "\nPrivateDevices=yes\nProtectKernelTunables=yes\nProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\nProtectControlGroups=yes\nProtectClock=yes\n"
           "ProtectHostname=yes\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
           "RestrictNamespaces=yes\nRestrictRealtime=yes\nLockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\nSystemCallArchitectures=native\n"
           "CapabilityBoundingSet=\n";
  };
  TService service("svrX");
  service.DisplayName = "X 1";
  EXPECT_EQ(TServiceApplication::UnitFileText(service, "/opt/a b/100%/$HOME/x\"y"),
            "[Unit]\nDescription=X 1\nAfter=network.target\n\n[Service]\nType=notify\n"
            "ExecStart=\"/opt/a b/100%%/$HOME/x\\\"y\"\nRestart=on-failure\n" +
                hardening("yes") + "\n[Install]\nWantedBy=multi-user.target\n");
  service.StartType = stManual;
  service.DisplayName.clear();
  EXPECT_EQ(TServiceApplication::UnitFileText(service, "/home/ann/x"),
            "[Unit]\nDescription=svrX\nAfter=network.target\n\n[Service]\nType=notify\n"
            "ExecStart=\"/home/ann/x\"\nRestart=on-failure\n" +
                hardening("read-only"));
}
