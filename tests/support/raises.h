#pragma once
// Checking what a call raises: the exception's class and its message, or anything else about it.
#include <exception>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace skiff::test {

// Runs `body`, which must raise an E, and hands the exception to `check`. A body that raises
// nothing, or some other std::exception, fails the test at the caller's line (the builtins, as
// default arguments, give the caller's place; clang 14 has no std::source_location).
template <class E, class F, class C>
void ExpectRaises(F &&body, C &&check, const char *file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
  try {
    body();
  } catch (const E &e) {
    check(e);
    return;
  } catch (const std::exception &e) {
    ADD_FAILURE_AT(file, line) << "raised another exception: " << e.what();
    return;
  }
  ADD_FAILURE_AT(file, line) << "raised nothing";
}

// The message of the E that `body` raises; "" and a failure at the caller's line when it raises
// nothing or something else.
template <class E, class F>
std::string MessageOf(F &&body, const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
  std::string message;
  ExpectRaises<E>(
      std::forward<F>(body),
      [&message](const E &e) {
        if constexpr (requires { e.Message(); })
          message = e.Message(); // all of it, even past a NUL
        else
          message = e.what();
      },
      file, line);
  return message;
}

} // namespace skiff::test
