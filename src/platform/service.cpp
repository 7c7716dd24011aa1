#include <skiff/platform/service.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
#include <skiff/platform/text.h>

// POSIX leaves this declaration to the program; RunProgram passes it on so that the child gets the
// same environment.
extern char **environ;

namespace skiff {

namespace {

constexpr std::string_view MsgServiceFailedOn = "Service failed on %s: %s";
constexpr std::string_view MsgCustomControlFailed = "Service failed in custom message(%d): %s";
constexpr std::string_view MsgInstalled = "Service installed successfully";
constexpr std::string_view MsgUninstalled = "Service uninstalled successfully";
constexpr std::string_view MsgInstallFailed = "Service \"%s\" failed to install with error: \"%s\"";
constexpr std::string_view MsgUninstallFailed =
    "Service \"%s\" failed to uninstall with error: \"%s\"";
constexpr std::string_view MsgHangUpIgnored =
    "SIGHUP ignored: settings are read only at start; restart the service to apply changes";
constexpr std::string_view SystemUnitDirectory = "/etc/systemd/system";

// Step names for control codes 1 to 5.
constexpr const char *ControlStepNames[] = {"stop", "pause", "continue", "interrogate", "shutdown"};

std::uint32_t StateCode(TCurrentStatus status) noexcept {
  switch (status) {
  case csStopped:
    return 1;
  case csStartPending:
    return 2;
  case csStopPending:
    return 3;
  case csRunning:
    return 4;
  case csContinuePending:
    return 5;
  case csPausePending:
    return 6;
  case csPaused:
    return 7;
  }
  // Reached just for a value outside the enumeration, which then counts as stopped.
  return 1;
}

std::string_view StateName(TCurrentStatus status) noexcept {
  switch (status) {
  case csStopped:
    return "stopped";
  case csStartPending:
    return "start pending";
  case csStopPending:
    return "stop pending";
  case csRunning:
    return "running";
  case csContinuePending:
    return "continue pending";
  case csPausePending:
    return "pause pending";
  case csPaused:
    return "paused";
  }
  return "stopped";
}

std::uint32_t ServiceTypeCode(TServiceType type) noexcept {
  switch (type) {
  case stWin32:
    return 0x10;
  case stDevice:
    return 0x1;
  case stFileSystem:
    return 0x2;
  }
  return 0x10;
}

// Sends one datagram to systemd's notification socket; true when there is none to send to.
bool SdNotify(std::string_view state, int &error) {
  // systemd sets this variable for units of Type=notify. A start from a shell usually has none,
  // which is no error.
  const char *path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || *path == '\0')
    return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) {
    error = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path, path, len);
  if (addr.sun_path[0] == '@')
    addr.sun_path[0] = '\0'; // abstract namespace
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // The length covers the path bytes without a terminating zero, since in the abstract namespace
  // an extra zero would become part of the name.
  const ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr *>(&addr),
                             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  // Saved before close, which may change errno. The caller needs it just when the result is false.
  error = errno;
  ::close(fd);
  return n >= 0;
}

// Runs a program without a shell and waits for it; returns its exit status, or -1.
int RunProgram(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which therefore must stay unchanged until the
  // program has been started.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  // A signal can interrupt the wait, so EINTR means trying again.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  // A program ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Turns a non-zero result, including the -1 of a failed start, into an exception that
// RegisterServices reports.
void Systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "systemctl");
  if (RunProgram(std::move(args)) != 0)
    throw Exception(SysErrorMessage(0));
}

// Quoting for an ExecStart path: backslash and double quote escaped, "%" doubled. A "$" stays:
// systemd takes the program's path literally and would keep a doubled "$$" as two.
std::string QuoteForUnit(std::string_view path) {
  // A path /opt/50%/a"b comes out as "/opt/50%%/a\"b", with the outer quotes included.
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"')
      out += '\\';
    if (c == '%')
      out += '%';
    out += c;
  }
  return out + "\"";
}

} // namespace

// ---- TService

TService::TService(std::string name) : FName(name), FLog(std::move(name)) {}

TService::~TService() = default;

TCurrentStatus TService::Status() const {
  std::scoped_lock lock(FLock);
  return FStatus;
}

void TService::LogMessage(std::string_view message) const noexcept { FLog.LogMessage(message); }

void TService::LogStartupMessage(std::string_view message) const noexcept {
  // The log comes first, so the message is kept even when writing to stderr fails.
  LogMessage(message);
  try {
    std::cerr << FName << ": " << OneLine(message) << std::endl;
  } catch (...) {
    // stderr may be closed; the event log has the message
  }
}

void TService::ReportStatus(TCurrentStatus status) {
  {
    // The lock covers just the assignment, so a status handler may itself call Status().
    std::scoped_lock lock(FLock);
    FStatus = status;
  }
  // A bit mask of the accepted controls: a running service that allows stop but not pause reports
  // 1 + 4 = 5. While the start is pending the mask is 0.
  std::uint32_t accepted = 0;
  if (status != csStartPending) {
    if (AllowStop)
      accepted |= 1;
    if (AllowPause)
      accepted |= 2;
    accepted |= 4; // shutdown
  }
  const TServiceStatus report{
      ServiceTypeCode(ServiceType),        StateCode(status), accepted, 0, 0, 0,
      static_cast<std::uint32_t>(WaitHint)};
  // A handler replaces the systemd notification entirely.
  if (OnReportStatus) {
    OnReportStatus(report);
    return;
  }
  std::string message;
  // READY=1 is what systemd waits for with Type=notify. An interrogation of a running service
  // sends it again.
  if (status == csRunning)
    message = "READY=1\n";
  else if (status == csStopPending)
    message = "STOPPING=1\n";
  message += "STATUS=";
  message += StateName(status);
  int error = 0;
  // A failed notification is logged and otherwise ignored; the service goes on.
  if (!SdNotify(message, error))
    LogMessage(SysErrorMessage(error));
}

// Only queues the code, so the caller never waits for a handler. A code posted before the service
// thread reaches its loop stays queued until then.
void TService::Controller(std::uint32_t code) {
  std::scoped_lock lock(FLock);
  FQueue.push_back(code);
  FPosted.notify_all();
}

void TService::Terminate() {
  std::scoped_lock lock(FLock);
  FTerminated = true;
  FPosted.notify_all();
}

bool TService::Main() {
  {
    std::scoped_lock lock(FLock);
    // Allows Main to run again. A Terminate from before this point is forgotten, but codes already
    // queued are kept.
    FTerminated = false;
  }
  FStartFailed = false;
  ReportStatus(csStartPending);
  try {
    // The catch below sees a failure to create the thread. Exceptions inside the new thread cannot
    // reach it, which is why ServiceThread catches those of the handlers itself.
    std::thread serviceThread([this] { ServiceThread(); });
    serviceThread.join();
  } catch (const std::exception &e) {
    LogStartupMessage(Format(MsgServiceFailedOn, "execute", e.what()));
    FStartFailed = true;
  }
  ReportStatus(csStopped);
  // The flag is read after join, so what the service thread stored in it is visible here.
  return !FStartFailed;
}

void TService::ServiceThread() {
  ReportStatus(csStartPending);
  // A start handler refuses by setting this to false; without a handler the service counts as
  // started.
  bool started = true;
  try {
    if (OnStart)
      OnStart(*this, started);
  } catch (const std::exception &e) {
    LogStartupMessage(Format(MsgServiceFailedOn, "start", e.what()));
    FStartFailed = true;
    return;
  }
  if (!started) {
    FStartFailed = true;
    return;
  }
  ReportStatus(csRunning);
  try {
    std::unique_lock lock(FLock);
    for (;;) {
      // The condition is tested before sleeping and after each wake-up, so a code posted earlier
      // is not missed and a spurious wake-up does no harm.
      FPosted.wait(lock, [this] { return FTerminated || !FQueue.empty(); });
      // The queue decides, not the flag: with stop and interrogate queued, stop sets FTerminated,
      // interrogate is still handled, and the empty queue then ends the loop.
      if (FQueue.empty())
        break; // terminated, nothing left
      const std::uint32_t code = FQueue.front();
      FQueue.pop_front();
      // HandleControl and the handlers take FLock themselves through Status, ReportStatus and
      // Terminate, so it must be free here.
      lock.unlock();
      HandleControl(code);
      lock.lock();
      // Once told to end, what is still queued is handled without waiting for more.
    }
  } catch (const std::exception &e) {
    LogMessage(Format(MsgServiceFailedOn, "execute", e.what()));
  }
}

void TService::HandleControl(std::uint32_t code) {
  // The status to return to when a stop is refused or a handler throws.
  const TCurrentStatus remembered = Status();
  try {
    switch (code) {
    case ControlStop: {
      ReportStatus(csStopPending);
      bool stopped = true;
      if (OnStop)
        OnStop(*this, stopped);
      // Terminate only sets the flag; the loop in ServiceThread ends afterwards, and Main reports
      // the stopped status.
      if (stopped)
        Terminate();
      else
        ReportStatus(remembered);
      break;
    }
    case ControlPause:
    case ControlContinue:
      break; // never offered: pause is not allowed
    case ControlInterrogate:
      // Changes nothing and sends the current status once more.
      ReportStatus(Status());
      break;
    case ControlShutdown:
      // No shutdown handler: the stop handler is not called.
      ReportStatus(csStopPending);
      Terminate();
      break;
    default:
      break; // accepted and ignored
    }
  } catch (const std::exception &e) {
    if (code != ControlShutdown)
      ReportStatus(remembered);
    // The range check keeps the index inside the five step names: code 1 reads element 0, "stop".
    // Other codes are logged by number.
    if (code >= 1 && code <= 5)
      LogMessage(Format(MsgServiceFailedOn, ControlStepNames[code - 1], e.what()));
    else
      LogMessage(Format(MsgCustomControlFailed, static_cast<int>(code), e.what()));
  }
}

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero, because gethostname need not terminate a name it had to cut.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
    return "localhost";
  return name;
}

// ---- TServiceApplication

bool TServiceApplication::FindCmdLineSwitch(int argc, char **argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // "-install" and "/INSTALL" both match INSTALL; "--install" does not, as "-install" is left
    // after the first character.
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/') && SameTextIgnoreCase(arg.substr(1), name))
      return true;
  }
  return false;
}

std::string TServiceApplication::UnitDirectory() {
  // A directory other than the system one also keeps RegisterServices from calling systemctl.
  if (const char *dir = std::getenv("SKIFF_UNIT_DIR"); dir != nullptr && *dir != '\0')
    return dir;
  return std::string(SystemUnitDirectory);
}

std::string TServiceApplication::UnitFileText(const TService &service,
                                              std::string_view executable) {
  std::string text = "[Unit]\nDescription=";
  text += service.DisplayName.empty() ? service.Name() : service.DisplayName;
  text += "\nAfter=network.target\n\n[Service]\nType=notify\nExecStart=";
  text += QuoteForUnit(executable);
  text += "\nRestart=on-failure\n";
  // A user of its own that systemd makes for the service, and a system it may only read but
  // for its state directory, where the program then keeps what it writes (STATE_DIRECTORY).
  text += "DynamicUser=yes\nStateDirectory=";
  text += service.Name();
  text += "\nUMask=0027\nNoNewPrivileges=yes\nProtectSystem=strict\nPrivateTmp=yes\n";
  // A program under a home directory must stay readable there.
  const bool inHome = executable.starts_with("/home/") || executable.starts_with("/root/") ||
                      executable.starts_with("/run/user/");
  text += inHome ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
  text += "PrivateDevices=yes\nProtectKernelTunables=yes\nProtectKernelModules=yes\n"
          "ProtectKernelLogs=yes\nProtectControlGroups=yes\nProtectClock=yes\n"
          "ProtectHostname=yes\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
          "RestrictNamespaces=yes\nRestrictRealtime=yes\nLockPersonality=yes\n"
          "MemoryDenyWriteExecute=yes\nSystemCallArchitectures=native\nCapabilityBoundingSet=\n";
  const bool automatic = service.StartType == stAuto ||
                         ((service.StartType == stBoot || service.StartType == stSystem) &&
                          service.ServiceType != stDevice);
  if (automatic)
    text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

int TServiceApplication::Run(int argc, char **argv, TService &service) {
  const bool silent = FindCmdLineSwitch(argc, argv, "SILENT");
  // INSTALL is tested first and wins when both switches are given.
  if (FindCmdLineSwitch(argc, argv, "INSTALL"))
    return RegisterServices(true, silent, service);
  if (FindCmdLineSwitch(argc, argv, "UNINSTALL"))
    return RegisterServices(false, silent, service);
  return RunService(service);
}

int TServiceApplication::RegisterServices(bool install, bool silent, TService &service) {
  const std::string directory = UnitDirectory();
  const bool systemDirectory = directory == SystemUnitDirectory;
  // The unit directory plays the service manager: without it nothing can be registered.
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    const int error = errno != 0 ? errno : ENOTDIR;
    std::cerr << "Application Error: " << SysErrorMessage(error) << std::endl;
    return 1;
  }
  // This directory exists when systemd is the running init system; otherwise only the unit file is
  // written or removed.
  const bool systemdRunning = systemDirectory && ::access("/run/systemd/system", F_OK) == 0;
  const std::string unitName = service.Name() + ".service";
  const std::string unitPath = directory + "/" + unitName;
  const std::string displayName =
      service.DisplayName.empty() ? service.Name() : service.DisplayName;
  try {
    if (install) {
      const std::string text = UnitFileText(service, ExecutablePath());
      // O_EXCL makes the installation fail when the unit file already exists, instead of
      // overwriting it.
      const int fd = ::open(unitPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0)
        throw Exception(SysErrorMessage(errno));
      const ssize_t n = ::write(fd, text.data(), text.size());
      const int error = errno;
      ::close(fd);
      // A short write sets no errno and is reported as EIO. The incomplete file is removed, so
      // that a later install does not find it in its way.
      if (n != static_cast<ssize_t>(text.size())) {
        ::unlink(unitPath.c_str());
        throw Exception(SysErrorMessage(n < 0 ? error : EIO));
      }
      if (systemdRunning) {
        // systemd has to read the new file before the unit is enabled.
        Systemctl({"daemon-reload"});
        Systemctl({"enable", unitName});
      }
    } else {
      // Checked first, so that a missing unit is reported before systemctl is called.
      if (::access(unitPath.c_str(), F_OK) != 0)
        throw Exception(SysErrorMessage(errno));
      if (systemdRunning)
        RunProgram({"systemctl", "disable", unitName}); // a unit never enabled is fine
      if (::unlink(unitPath.c_str()) != 0)
        throw Exception(SysErrorMessage(errno));
      if (systemdRunning)
        Systemctl({"daemon-reload"});
    }
  } catch (const Exception &e) {
    std::cerr << Format(install ? MsgInstallFailed : MsgUninstallFailed, displayName, e.Message())
              << std::endl;
    return 1;
  }
  // SILENT drops just the success message; errors are still printed.
  if (!silent)
    std::cout << (install ? MsgInstalled : MsgUninstalled) << std::endl;
  return 0;
}

int TServiceApplication::RunService(TService &service) {
  // Signals become control codes. They are blocked before any thread starts, so only the
  // waiting thread below ever takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  // A hang-up would end the process without the stop handler; settings are read only at
  // start, so there is nothing to reload either.
  sigaddset(&signals, SIGHUP);
  // Threads started later inherit this mask, and a blocked signal stays pending until sigtimedwait
  // takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::atomic<bool> done{false};
  std::thread signalThread([&] {
    // 200 ms bounds each wait, so the loop notices the end of the service without needing a
    // signal.
    const timespec tick{0, 200 * 1000 * 1000};
    while (!done) {
      // Returns -1 on a timeout, which matches no branch. This is an ordinary thread and not a
      // signal handler, so Controller may lock a mutex here.
      const int sig = ::sigtimedwait(&signals, nullptr, &tick);
      if (sig == SIGTERM || sig == SIGINT)
        service.Controller(ControlStop);
      else if (sig == SIGUSR1)
        service.Controller(ControlInterrogate);
      else if (sig == SIGHUP)
        service.LogMessage(MsgHangUpIgnored);
    }
  });
  bool ok = false;
  try {
    ok = service.Main();
  } catch (const std::exception &e) {
    // The application's own source is the executable's file name.
    const std::string path = ExecutablePath();
    // The part after the last slash names the source: "/opt/skiffd" gives "skiffd".
    TEventLogger(path.substr(path.rfind('/') + 1)).LogMessage(e.what());
    std::cerr << OneLine(e.what()) << std::endl;
  }
  // Set before the join, which would otherwise wait forever. The thread uses local variables of
  // this function by reference, so it must end before they do.
  done = true;
  signalThread.join();
  return ok ? 0 : 1;
}

} // namespace skiff
