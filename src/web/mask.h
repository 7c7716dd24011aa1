#pragma once
// Path masks of the dispatch rules: "*", "?", "[set]", "[!set]", ASCII letters in any case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/exception.h>

namespace skiff {

class EMaskException : public Exception {
public:
  using Exception::Exception;
};

// A compiled mask; immutable once built, so any number of threads may match with it.
class TMask {
public:
  // Throws EMaskException "'%s' is an invalid mask at (%d)".
  explicit TMask(std::string_view mask);

  // Matches the whole text.
  bool Matches(std::string_view text) const noexcept;
  const std::string &Text() const noexcept { return FText; }

private:
  enum TStepKind : std::uint8_t { skLiteral, skAnyChar, skSet, skEnd };
  struct TStep {
    TStepKind Kind;
    bool SkipTo;           // a "*" precedes this step
    bool Negate;           // skSet
    char Literal;          // skLiteral, upper-cased
    std::vector<bool> Set; // skSet: 256 entries, upper-cased members
  };

  bool StepMatches(const TStep &step, char c) const noexcept;

  std::string FText;
  std::vector<TStep> FSteps;
};

// Dispatch paths are normalised before compiling: backslashes become slashes and a "/" is put in
// front when missing ("wsdl*" becomes "/wsdl*"); an empty text stays empty.
std::string NormalizeDispatchPath(std::string_view path);

} // namespace skiff
