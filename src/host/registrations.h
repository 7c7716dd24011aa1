#pragma once
// The program's start-up registrations, in their final order.

namespace skiff {

class TInvokableClassRegistry;

// Registers into IntfRegistry(), in this order: InquireSoap; IWSDLPublish, then the publisher's
// class TWSDLPublish; IMyInterface; IAppServer; IAppServerSOAP; TMySOAPDM with its factory (so
// all four interfaces get it as their class); IMySOAPDM. Without the demo services only
// IWSDLPublish and its class. Also gives the type registry its built-in class rows. May be
// called more than once: interfaces and classes are registered once per process.
void RegisterStartupServices(bool demoServices = true);

// The same order into any registry, every time it is called (tests use their own registry).
void RegisterStartupServicesInto(TInvokableClassRegistry &registry, bool demoServices);

} // namespace skiff
