#pragma once
// TsvrSkiff1: the service svrSkiff1 ("Skiff 1"). Its start handler makes and starts the HTTP
// front end on the port from skiff1.INI; its stop handler stops and frees it.
#include <memory>
#include <string>

#include <skiff/host/http_web_bridge.h>
#include <skiff/platform/service.h>

namespace skiff {

class TsvrSkiff1 : public TService {
public:
  TsvrSkiff1();
  ~TsvrSkiff1() override;

  void ServiceStart(TService &sender, bool &started);
  void ServiceStop(TService &sender, bool &stopped);

  // The front end while it exists; touched only on the service thread.
  THTTPWebBridge *FrontEnd() const noexcept { return FFrontEnd.get(); }
  // True when a stop left connections running: the process must then end without destroying
  // anything they use (std::_Exit rather than a return from main).
  bool AbandonedConnections() const noexcept { return FAbandoned != nullptr; }
  // The configuration file: the executable's path with ".INI" for its extension.
  static std::string ConfigFilePath();

private:
  std::unique_ptr<THTTPWebBridge> FFrontEnd;
  THTTPWebBridge *FAbandoned = nullptr; // deliberately never freed: its threads still run
};

} // namespace skiff
