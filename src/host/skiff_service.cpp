#include <skiff/host/skiff_service.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <iostream>
#include <thread>
#include <utility>

#include <skiff/host/soap_web_module.h>
#include <skiff/platform/append_file.h>
#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
#include <skiff/platform/temp_dir.h>
#include <skiff/wsdl/wsdl_admin_store.h>

namespace skiff {

namespace {

constexpr std::string_view MsgBadNumber = "Setting [%s] %s=%s is not a number; %d is used";
constexpr std::string_view MsgListing = "Listing: http://%s:%d/wsdl";

constexpr int DefaultPort = 5101;
// Above the front end's own 15: a connection is queued only once its request has arrived, and
// one dropped from a full queue costs its client a retransmission (0.2 to 1 s). With 512 clients
// at once a queue of 128 still overflows (about 15 drops a second) and every waiting client then
// needs a thread of its own (about 300); with 1024 none is dropped and about 40 threads serve the
// same load. A queued connection holds only its request's bytes, so the queue is cheap.
constexpr int DefaultListenQueue = 1024;
constexpr int DefaultMaxContentLength = 64 * 1024 * 1024;
constexpr int DefaultReadTimeout = 30;
constexpr int DefaultRequestTimeout = 60;
constexpr int DefaultHeaderTimeout = 10;
constexpr int DefaultMinDataRate = 1024;
constexpr int DefaultDataRateGrace = 5;
constexpr int DefaultMaxConnections = 10000;
constexpr int DefaultMaxWorkers = 1000;
constexpr int DefaultMaxBodyMemory = 256 * 1024 * 1024;
constexpr int DefaultMaxReplyMemory = 256 * 1024 * 1024;
constexpr int DefaultTerminateWaitTime = 5000;
constexpr int DefaultKeepAliveTimeout = 5;
// A reconnection costs about as much as a few dozen kept-alive calls; a thousand keeps that small
// and still moves a busy client to a new connection now and then.
constexpr int DefaultMaxKeepAliveRequests = 1000;
constexpr int DefaultIdleThreads = 32;

constexpr std::string_view MsgLeftoversRemoved =
    "Removed temporary files of processes that no longer run: %u of the administration "
    "store, %u attachment directories";
constexpr std::string_view MsgLeftoversFailed =
    "Temporary files of processes that no longer run were not all removed: %s";
constexpr std::string_view MsgServiceFailedOn = "Service failed on %s: %s";
constexpr std::string_view MsgAbandoned =
    "Stop: connections still busy after TerminateWaitTime are abandoned; the process ends";

constexpr std::string_view MsgNotPositive =
    "Setting [Main] %s=%s is refused: a limit must be a positive number; %d is used";

// Operator limits beside Port. Zero or less would disable the limit or the server: it is
// refused, with a message that names the key, and the default holds.
int PositiveSetting(const TIniFile &ini, const char *key, int defaultValue,
                    const std::function<void(const std::string &)> &log) {
  const int value = ini.ReadInteger("Main", key, defaultValue);
  if (value > 0)
    return value;
  log(Format(MsgNotPositive, key, ini.ReadSetting("Main", key, ""), defaultValue));
  return defaultValue;
}

constexpr std::string_view MsgBadAdminCredentials =
    "[Admin] needs User= and PasswordHash= in the salted SHA-512 crypt form $6$salt$hash; "
    "every change through the administration pages is refused";
constexpr int DefaultTraceMaxBytes = 64 * 1024;
constexpr int DefaultTraceMaxFileBytes = 100 * 1024 * 1024;

// A relative trace file lies where the program writes its files (beside the executable, or in
// the service's state directory), so the working directory never matters.
std::string TraceFileName(const std::string &configured) {
  const std::string stem = RuntimeFileStem();
  if (configured.empty())
    return stem + "_TRACE.log";
  if (configured.front() == '/')
    return configured;
  return stem.substr(0, stem.rfind('/') + 1) + configured;
}

TSOAPWebModuleSettings ModuleSettings(const TIniFile &ini) {
  TSOAPWebModuleSettings settings;
  settings.AdminEnabled = ini.ReadInteger("Admin", "Enabled", 1) != 0;
  settings.AdminCredentials.User = ini.ReadString("Admin", "User", "");
  settings.AdminCredentials.PasswordHash = ini.ReadString("Admin", "PasswordHash", "");
  settings.Trace.Enabled = ini.ReadInteger("Log", "Trace", 0) != 0;
  settings.Trace.FileName = TraceFileName(ini.ReadString("Log", "TraceFile", ""));
  const int maxBytes = ini.ReadInteger("Log", "TraceMaxBytes", DefaultTraceMaxBytes);
  settings.Trace.MaxBytes =
      static_cast<std::size_t>(maxBytes >= 0 ? maxBytes : DefaultTraceMaxBytes);
  const int maxFileBytes = ini.ReadInteger("Log", "TraceMaxFileBytes", DefaultTraceMaxFileBytes);
  settings.Trace.MaxFileBytes =
      static_cast<std::uint64_t>(maxFileBytes >= 0 ? maxFileBytes : DefaultTraceMaxFileBytes);
  return settings;
}

// The host part of the listing URL: the machine's name when every address listens, else the
// one address (an IPv6 address in brackets).
std::string ListingHost(const std::string &bind) {
  if (bind.empty() || bind == "0.0.0.0" || bind == "::")
    return HostName();
  return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

} // namespace

TSkiffService::TSkiffService(std::string name, std::string displayName,
                             TSOAPWebModuleSettings module)
    : TService(std::move(name)), FModule(std::move(module)) {
  DisplayName = std::move(displayName);
  ServiceType = stWin32;
  StartType = stAuto;
  ErrorSeverity = esNormal;
  Interactive = false;
  AllowStop = true;
  AllowPause = false;
  WaitHint = 5000;
  OnStart = [this](TService &sender, bool &started) { ServiceStart(sender, started); };
  OnStop = [this](TService &sender, bool &stopped) { ServiceStop(sender, stopped); };
}

// A front end still held here (after a shutdown, or a failed start) is freed with the service.
TSkiffService::~TSkiffService() { JoinLeftoverSweep(); }

std::string TSkiffService::ConfigFilePath() { return ChangeFileExt(ExecutablePath(), ".INI"); }

void TSkiffService::ServiceStart(TService &, bool &started) {
  FFrontEnd = std::make_unique<THTTPWebBridge>();
  {
    TIniFile ini(ConfigFilePath());
    // Unreadable or missing values never fail the start: they give the defaults, and what was
    // there instead is said where the operator looks.
    const auto warn = [this](const std::string &message) { LogStartupMessage(message); };
    ini.SetOnBadValue([&warn](std::string_view section, std::string_view key,
                              std::string_view value, int defaultValue) {
      warn(Format(MsgBadNumber, section, key, value, defaultValue));
    });
    TSOAPWebModuleSettings settings = ModuleSettings(ini);
    settings.FaultStatus = ReadFaultStatus(ini, warn);
    settings.TargetNamespace = FModule.TargetNamespace;
    settings.UsernameToken = FModule.UsernameToken;
    const std::string userFile = ini.ReadString("Security", "UserFile", "");
    if (!userFile.empty())
      settings.UsernameToken.UserFile = userFile;
    if (settings.UsernameToken.Enabled())
      settings.TokenChecker = std::make_shared<TUsernameTokenChecker>(
          settings.UsernameToken, [this](const std::string &message) { LogMessage(message); });
    // 0 writes remotable objects inline, any other number as multi-reference elements.
    settings.MultiRefObjects =
        ini.ReadInteger("SOAP", "MultiRefObjects", FModule.MultiRefObjects ? 1 : 0) != 0;
    settings.Mtom = ini.ReadInteger("SOAP", "MTOM", FModule.Mtom ? 1 : 0) != 0;
    settings.LocalEncodingSchema =
        ini.ReadInteger("SOAP", "LocalEncodingSchema", FModule.LocalEncodingSchema ? 1 : 0) != 0;
    settings.MtomThreshold =
        std::max(0, ini.ReadInteger("SOAP", "MTOMThreshold", FModule.MtomThreshold));
    settings.LiteralBinding =
        ini.ReadInteger("SOAP", "LiteralBinding", FModule.LiteralBinding ? 1 : 0) != 0;
    settings.MaxDecodedBytes =
        PositiveSetting(ini, "MaxDecodedBytes",
                        static_cast<int>(std::min<std::int64_t>(FModule.MaxDecodedBytes, INT_MAX)),
                        [this](const std::string &message) { LogMessage(message); });
    if (settings.AdminCredentials.Configured() && !settings.AdminCredentials.Usable())
      LogMessage(MsgBadAdminCredentials);
    // A trace file that cannot be opened fails the start, not every request after it.
    if (settings.Trace.Enabled)
      TAppendFile probe(settings.Trace.FileName);
    FFrontEnd->UseWebModuleClass([settings] { return CreateSOAPWebModule(settings); });
    const auto positive = [&](const char *key, int defaultValue) {
      return PositiveSetting(ini, key, defaultValue,
                             [this](const std::string &message) { LogMessage(message); });
    };
    FFrontEnd->SetDefaultPort(ini.ReadInteger("Main", "Port", DefaultPort));
    FFrontEnd->SetListenQueue(positive("ListenQueue", DefaultListenQueue));
    FFrontEnd->SetMaxContentLength(positive("MaxContentLength", DefaultMaxContentLength));
    FFrontEnd->SetReadTimeout(positive("ReadTimeout", DefaultReadTimeout));
    FFrontEnd->SetRequestTimeout(positive("RequestTimeout", DefaultRequestTimeout));
    FFrontEnd->SetHeaderTimeout(positive("HeaderTimeout", DefaultHeaderTimeout));
    FFrontEnd->SetMinDataRate(positive("MinDataRate", DefaultMinDataRate));
    FFrontEnd->SetDataRateGrace(positive("DataRateGrace", DefaultDataRateGrace));
    FFrontEnd->SetMaxConnections(positive("MaxConnections", DefaultMaxConnections));
    FFrontEnd->SetMaxWorkers(positive("MaxWorkers", DefaultMaxWorkers));
    FFrontEnd->SetMaxBodyMemory(positive("MaxBodyMemory", DefaultMaxBodyMemory));
    FFrontEnd->SetMaxReplyMemory(positive("MaxReplyMemory", DefaultMaxReplyMemory));
    FFrontEnd->SetTerminateWaitTime(positive("TerminateWaitTime", DefaultTerminateWaitTime));
    FFrontEnd->SetBind(ini.ReadSetting("Main", "Bind", ""));
    FFrontEnd->SetKeepAlive(ini.ReadInteger("Main", "KeepAlive", 0) != 0);
    FFrontEnd->SetKeepAliveTimeout(positive("KeepAliveTimeout", DefaultKeepAliveTimeout));
    FFrontEnd->SetMaxKeepAliveRequests(
        positive("MaxKeepAliveRequests", DefaultMaxKeepAliveRequests));
    FFrontEnd->SetIdleThreads(positive("IdleThreads", DefaultIdleThreads));
  }
  FFrontEnd->SetLog([this](std::string_view message) { LogMessage(message); });
  FFrontEnd->SetActive(true);
  std::cout << Format(MsgListing, ListingHost(FFrontEnd->Bind()), FFrontEnd->DefaultPort())
            << std::endl;
  // Thousands of leftovers take seconds to remove; clients need not wait for that. Only files of
  // processes that no longer run are touched, so the sweep never meets this server's own.
  JoinLeftoverSweep();
  FLeftoverSweep = std::thread([this] { RemoveLeftovers(); });
  started = true;
}

void TSkiffService::JoinLeftoverSweep() {
  if (FLeftoverSweep.joinable())
    FLeftoverSweep.join();
}

// A server killed during an administration write or with received attachments on disk left
// files that nothing else removes.
void TSkiffService::RemoveLeftovers() noexcept {
  try {
    const std::size_t storeTemps = TWSDLAdminStore(DefaultAdminFileName()).RemoveStaleTemps();
    const std::size_t attachmentDirs = RemoveStaleProcessTempDirs("");
    if (storeTemps + attachmentDirs > 0)
      LogMessage(Format(MsgLeftoversRemoved, storeTemps, attachmentDirs));
  } catch (const std::exception &e) {
    LogMessage(Format(MsgLeftoversFailed, e.what()));
  }
}

void TSkiffService::ServiceStop(TService &, bool &stopped) {
  // A stop handled after an earlier one finds nothing left to stop.
  if (FFrontEnd) {
    try {
      FFrontEnd->SetActive(false);
      FFrontEnd.reset();
    } catch (const std::exception &e) {
      // A stop always ends the process: connections that outlast the wait are left running and
      // the front end with them, never freed under them; the process exits without tearing
      // down what they use.
      LogMessage(Format(MsgServiceFailedOn, "stop", e.what()));
      LogMessage(MsgAbandoned);
      FAbandoned = FFrontEnd.release();
    }
  }
  JoinLeftoverSweep();
  stopped = true;
}

} // namespace skiff
