/*
 * Enters the test interfaces and their implementing classes in the shared registry, once per
 * process however often it is called, and marks one interface as document style.
 */
#include "soap/conv_test_services.h"

#include <mutex>

namespace skiff {

void RegisterConvTestServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    TInvokableClassRegistry &registry = IntfRegistry();
    registry.AddInterface(TypeInfoOf<IConvTest>());
    registry.AddInterface(TypeInfoOf<IConvDocTest>());
    registry.AddInterfaceOption(TypeInfoOf<IConvDocTest>(), optDocumentStyle);
    registry.AddImplementation(TConvTestImpl::StaticClassInfo());
    registry.AddImplementation(TConvDocTestImpl::StaticClassInfo());
  });
}

} // namespace skiff
