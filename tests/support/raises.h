#pragma once
// Checking what a call raises: the exception's class and its message, or anything else about it.
#include <exception>
#include <source_location>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace skiff::test {

// Runs `body`, which must raise an E, and hands the exception to `check`. A body that raises
// nothing, or some other std::exception, fails the test at the caller's line.
template <class E, class F, class C>
void ExpectRaises(F &&body, C &&check,
                  std::source_location where = std::source_location::current()) {
  try {
    body();
  } catch (const E &e) {
    check(e);
    return;
  } catch (const std::exception &e) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "raised another exception: " << e.what();
    return;
  }
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "raised nothing";
}

// The message of the E that `body` raises; "" and a failure at the caller's line when it raises
// nothing or something else.
template <class E, class F>
std::string MessageOf(F &&body, std::source_location where = std::source_location::current()) {
  std::string message;
  ExpectRaises<E>(
      std::forward<F>(body),
      [&message](const E &e) {
        if constexpr (requires { e.Message(); })
          message = e.Message(); // all of it, even past a NUL
        else
          message = e.what();
      },
      where);
  return message;
}

} // namespace skiff::test
