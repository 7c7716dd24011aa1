#pragma once
// A small service framework for systemd: one service per process, run in the foreground. The
// start handler, every control code and the stop handler run one at a time, in posting order,
// on the service thread. Status goes to systemd through the sd_notify protocol.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <skiff/platform/event_log.h>

namespace skiff {

enum TServiceType : std::uint8_t { stWin32, stDevice, stFileSystem };
enum TStartType : std::uint8_t { stBoot, stSystem, stAuto, stManual, stDisabled };
enum TErrorSeverity : std::uint8_t { esIgnore, esNormal, esSevere, esCritical };
enum TCurrentStatus : std::uint8_t {
  csStopped,
  csStartPending,
  csStopPending,
  csRunning,
  csContinuePending,
  csPausePending,
  csPaused
};

// Control codes posted to the service thread.
inline constexpr std::uint32_t ControlStop = 1;
inline constexpr std::uint32_t ControlPause = 2;
inline constexpr std::uint32_t ControlContinue = 3;
inline constexpr std::uint32_t ControlInterrogate = 4;
inline constexpr std::uint32_t ControlShutdown = 5;

// One status report, with the service manager's numeric codes.
struct TServiceStatus {
  std::uint32_t ServiceType;      // 0x10 own process, 0x1 device, 0x2 file system
  std::uint32_t CurrentState;     // 1 stopped, 2 start pending, 3 stop pending, 4 running, ...
  std::uint32_t ControlsAccepted; // 0 while start is pending, else stop|shutdown (5)
  std::uint32_t Win32ExitCode;
  std::uint32_t ServiceSpecificExitCode;
  std::uint32_t CheckPoint;
  std::uint32_t WaitHint; // milliseconds
};

class TService;
using TServiceEvent = std::function<void(TService &sender, bool &flag)>;

class TService {
public:
  explicit TService(std::string name);
  virtual ~TService();
  TService(const TService &) = delete;
  TService &operator=(const TService &) = delete;

  // Settings; made before Main runs.
  const std::string &Name() const noexcept { return FName; }
  std::string DisplayName;
  TServiceType ServiceType = stWin32;
  TStartType StartType = stAuto;
  TErrorSeverity ErrorSeverity = esNormal;
  bool Interactive = false;
  bool AllowStop = true;
  bool AllowPause = true;
  int WaitHint = 5000;
  TServiceEvent OnStart; // flag `Started`, preset to true
  TServiceEvent OnStop;  // flag `Stopped`, preset to true
  // Receives every status report; when empty, reports go to systemd (NOTIFY_SOCKET) or nowhere.
  std::function<void(const TServiceStatus &)> OnReportStatus;

  // The service main: reports start pending, runs the service thread until it ends, reports
  // stopped. Returns false when the start handler failed or refused.
  bool Main();
  // The control callback: posts a code to the service thread; safe from any thread.
  void Controller(std::uint32_t code);
  TCurrentStatus Status() const;
  // Writes to the event log under the service's name.
  void LogMessage(std::string_view message) const noexcept;
  // Writes to the event log and, as one line, to stderr: for what keeps the service from
  // starting, which an operator must see even where no log is read.
  void LogStartupMessage(std::string_view message) const noexcept;

private:
  void ServiceThread();
  void HandleControl(std::uint32_t code);
  void ReportStatus(TCurrentStatus status);
  void Terminate();

  std::string FName;
  TEventLogger FLog;
  mutable std::mutex FLock;
  std::condition_variable FPosted;
  std::deque<std::uint32_t> FQueue;   // guarded by FLock
  bool FTerminated = false;           // guarded by FLock
  TCurrentStatus FStatus = csStopped; // guarded by FLock
  bool FStartFailed = false;          // service thread only
};

// The process side: the command-line switches, install and uninstall as a systemd unit, and
// running the service in the foreground with SIGTERM/SIGINT as stop, SIGUSR1 as interrogate and
// SIGHUP logged and ignored.
class TServiceApplication {
public:
  // Returns the process exit code.
  int Run(int argc, char **argv, TService &service);

  // Any argument starting with "-" or "/" whose rest equals `name` in any letter case.
  static bool FindCmdLineSwitch(int argc, char **argv, std::string_view name);
  // The unit directory: $SKIFF_UNIT_DIR, else /etc/systemd/system.
  static std::string UnitDirectory();
  // The unit file text for the service started as `executable`.
  static std::string UnitFileText(const TService &service, std::string_view executable);

private:
  int RegisterServices(bool install, bool silent, TService &service);
  int RunService(TService &service);
};

// The machine's host name; "localhost" when it has none.
std::string HostName();

} // namespace skiff
