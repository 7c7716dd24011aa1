#pragma once
// Waiting in tests for something another thread or process does: poll a condition until it
// holds or a deadline passes, never sleep a fixed time and hope.
#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace skiff::test {

// Polls `condition` every `poll` until it returns true or `within` has passed (it is asked once
// more at the deadline). On failure the result names `what` was waited for, so
// ASSERT_TRUE(WaitUntil(...)) reports what never happened.
template <class F>
::testing::AssertionResult
WaitUntil(F &&condition, std::chrono::milliseconds within, std::string_view what,
          std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (condition())
      return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure()
             << "waited " << within.count() << " ms in vain for: " << what;
    std::this_thread::sleep_for(poll);
  }
}

} // namespace skiff::test
