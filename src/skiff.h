#pragma once
// Skiff in one include: what a program of one's own needs to declare its types and interfaces,
// implement them and run them as a SOAP service. docs/guide.md walks through it.
#include <skiff/host/server.h>                 // TServerSettings, RunServer, RegisterInterface
#include <skiff/platform/dyn_array.h>          // TDynArray
#include <skiff/registry/invokable_registry.h> // TInvokableClass, IntfRegistry, RegisterHeaderClass
#include <skiff/registry/soap_header.h>        // TSOAPHeader, TSOAPHeaders (a call's SOAP headers)
#include <skiff/registry/type_info.h>          // SKIFF_CLASS, SKIFF_INTERFACE, Method, Property
#include <skiff/registry/type_registry.h>      // RegisterXmlType (published type names)
#include <skiff/soap/attachment.h>             // TSOAPAttachment: files received and sent
#include <skiff/soap/soap_fault.h>             // ERemotableException
#include <skiff/soap/ws_security.h>            // UsernameToken checks, AuthenticatedUser
#include <skiff/soap/xs_types.h>               // TXSDateTime and the other XML Schema classes
#include <skiff/version.h>                     // SKIFF_VERSION_MAJOR/MINOR/PATCH, Version()
