#pragma once
// The XML Schema wrapper classes: scalar values that keep their element text.
#include "platform/exception.h"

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
