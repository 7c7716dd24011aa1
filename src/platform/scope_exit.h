#pragma once
// TScopeExit: runs a cleanup when a scope ends, on a return and on an exception alike, so that
// cleanup is written once instead of in a catch block that rethrows and again after it.
#include <utility>

namespace skiff {

// The action must not throw: it runs from a destructor, possibly while an exception unwinds.
template <class F> class TScopeExit {
public:
  explicit TScopeExit(F action) : FAction(std::move(action)) {}
  ~TScopeExit() { FAction(); }
  TScopeExit(const TScopeExit &) = delete;
  TScopeExit &operator=(const TScopeExit &) = delete;

private:
  F FAction;
};

} // namespace skiff
