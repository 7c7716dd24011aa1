#pragma once
// The root of every error the server reports; the message becomes the fault string.
#include <exception>
#include <string>
#include <utility>

namespace skiff {

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char *what() const noexcept override { return FMessage.c_str(); }
  const std::string &Message() const noexcept { return FMessage; }

private:
  std::string FMessage;
};

} // namespace skiff
