#pragma once
// Process start-up before the service runs.

namespace skiff {

// Fills the registries in their fixed order: the WSDL publisher's interface and classes; with
// demoServices, skiff1's full set instead (InquireSoap; IWSDLPublish; IMyInterface; IAppServer
// and IAppServerSOAP; TMySOAPDM with its factory, then IMySOAPDM). A program's own
// registrations come after these.
void InitializeRegistrations(bool demoServices = true);

} // namespace skiff
