#pragma once
// The program's start-up registrations, in their final order. Implementation classes belong to
// the components that define them; they come in through the hooks, called at their place in
// the order.

namespace skiff {

struct TStartupHooks {
  // Registers the publisher's invokable class (without a factory) and its port class. Runs
  // right after IWSDLPublish is registered.
  void (*RegisterPublisher)() = nullptr;
  // Registers the data-module class with its factory. Runs after IMyInterface, IAppServer and
  // IAppServerSOAP and before IMySOAPDM, so all four interfaces get it as their class.
  void (*RegisterDataModule)() = nullptr;
};

// Registers, once per process: InquireSoap; IWSDLPublish, then the publisher hook;
// IMyInterface; IAppServer; IAppServerSOAP; the data-module hook; IMySOAPDM. Later calls do
// nothing.
void RegisterStartupServices(const TStartupHooks &hooks = {});

} // namespace skiff
