#pragma once
// Process start-up before the service runs.

namespace skiff {

// Fills the registries in their fixed order; the program's own registrations come last
// (IMyInterface; IAppServer and IAppServerSOAP; TMySOAPDM with its factory, then IMySOAPDM).
void InitializeRegistrations();

} // namespace skiff
