#pragma once
// TSkiffService: the service a Skiff program runs (skiff1's is svrSkiff1, "Skiff 1"). Its start
// handler reads the INI file beside the executable, makes the HTTP front end with the SOAP web
// module and starts it; its stop handler stops and frees it.
#include <memory>
#include <string>
#include <thread>

#include <skiff/host/http_web_bridge.h>
#include <skiff/host/soap_web_module.h>
#include <skiff/platform/service.h>

namespace skiff {

class TSkiffService : public TService {
public:
  // The web module settings are the program's; the INI file may override some at each start.
  TSkiffService(std::string name, std::string displayName, TSOAPWebModuleSettings module = {});
  ~TSkiffService() override;

  void ServiceStart(TService &sender, bool &started);
  void ServiceStop(TService &sender, bool &stopped);

  // True when a stop left connections running: the process must then end without destroying
  // anything they use (std::_Exit rather than a return from main).
  bool AbandonedConnections() const noexcept { return FAbandoned != nullptr; }
  // The configuration file: the executable's path with ".INI" for its extension.
  static std::string ConfigFilePath();

private:
  // Removes what killed servers left behind and logs what it removed; runs on its own thread
  // once the listener is open.
  void RemoveLeftovers() noexcept;
  void JoinLeftoverSweep();

  TSOAPWebModuleSettings FModule;
  std::unique_ptr<THTTPWebBridge> FFrontEnd;
  THTTPWebBridge *FAbandoned = nullptr; // deliberately never freed: its threads still run
  std::thread FLeftoverSweep;
};

} // namespace skiff
