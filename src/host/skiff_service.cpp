#include <skiff/host/skiff_service.h>

#include <skiff/host/soap_web_module.h>
#include <skiff/platform/ini_file.h>

namespace skiff {

namespace {

constexpr int DefaultPort = 5101;
constexpr int DefaultListenQueue = 15;
constexpr int DefaultMaxContentLength = 64 * 1024 * 1024;
constexpr int DefaultReadTimeout = 30;

// Operator settings beside Port; a value below 1 is no setting at all.
int PositiveSetting(const TIniFile &ini, const char *key, int defaultValue) {
  const int value = ini.ReadInteger("Main", key, defaultValue);
  return value > 0 ? value : defaultValue;
}

} // namespace

TsvrSkiff1::TsvrSkiff1() : TService("svrSkiff1") {
  DisplayName = "Skiff 1";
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
TsvrSkiff1::~TsvrSkiff1() = default;

std::string TsvrSkiff1::ConfigFilePath() { return ChangeFileExt(ExecutablePath(), ".INI"); }

void TsvrSkiff1::ServiceStart(TService &, bool &started) {
  FFrontEnd = std::make_unique<THTTPWebBridge>();
  FFrontEnd->UseWebModuleClass(CreateSOAPWebModule);
  {
    const TIniFile ini(ConfigFilePath());
    // Unreadable or missing values never fail the start: they give the defaults.
    FFrontEnd->SetDefaultPort(ini.ReadInteger("Main", "Port", DefaultPort));
    FFrontEnd->SetListenQueue(PositiveSetting(ini, "ListenQueue", DefaultListenQueue));
    FFrontEnd->SetMaxContentLength(
        PositiveSetting(ini, "MaxContentLength", DefaultMaxContentLength));
    FFrontEnd->SetReadTimeout(PositiveSetting(ini, "ReadTimeout", DefaultReadTimeout));
  }
  FFrontEnd->SetActive(true);
  started = true;
}

void TsvrSkiff1::ServiceStop(TService &, bool &stopped) {
  // A stop handled after an earlier one finds nothing left to stop.
  if (FFrontEnd) {
    FFrontEnd->SetActive(false);
    FFrontEnd.reset();
  }
  stopped = true;
}

} // namespace skiff
