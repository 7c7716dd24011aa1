#pragma once
// The program's start-up registrations, in their final order. Implementation classes belong to
// the components that define them; they come in through the hooks, called at their place in
// the order.

namespace skiff {

class TInvokableClassRegistry;

struct TStartupHooks {
  // Registers the publisher's invokable class (without a factory) and its port class. Runs
  // right after IWSDLPublish is registered.
  void (*RegisterPublisher)() = nullptr;
  // Registers the data-module class with its factory. Runs after IMyInterface, IAppServer and
  // IAppServerSOAP and before IMySOAPDM, so all four interfaces get it as their class.
  void (*RegisterDataModule)() = nullptr;
  // Registers the demo services (and the directory inquiry interface); without them only the
  // publisher's interface and its hook, and the data-module hook never runs.
  bool DemoServices = true;
};

// Registers into IntfRegistry(), in this order: InquireSoap; IWSDLPublish, then the publisher
// hook; IMyInterface; IAppServer; IAppServerSOAP; the data-module hook; IMySOAPDM (without the
// demo services, IWSDLPublish and the publisher hook alone). May be called more than once:
// interfaces are registered once, and each hook runs once per process.
void RegisterStartupServices(const TStartupHooks &hooks = {});

// The same order into any registry, running the hooks given (tests use their own registry).
void RegisterStartupServicesInto(TInvokableClassRegistry &registry, const TStartupHooks &hooks);

} // namespace skiff
