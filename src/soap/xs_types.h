#pragma once
// The XML Schema wrapper classes (declared with the type registry's built-in classes) and the
// errors their text checks raise. Their behaviour is in xs_types.cpp.
#include <skiff/platform/exception.h>
#include <skiff/registry/xs_classes.h>

namespace skiff {

// Malformed date, time, offset or duration text.
class EXSDateTimeException : public Exception {
public:
  using Exception::Exception;
};

// Text that is not hexadecimal digits.
class EXSHexBinaryException : public Exception {
public:
  using Exception::Exception;
};

} // namespace skiff
