/*
 * Compiles a path mask once into a list of steps and then tests texts against that list. The
 * constructor turns each run of "*" into a flag on the step that follows it and closes the list
 * with an end step, so Matches can walk the list without a bounds check. Letters are upper-cased
 * on both sides, in the steps while compiling and in the text while matching.
 * NormalizeDispatchPath is a separate helper for the mask text; the constructor does not call it.
 */
#include <skiff/web/mask.h>

#include <skiff/platform/format.h>

namespace skiff {

namespace {

constexpr std::string_view MsgInvalidMask = "'%s' is an invalid mask at (%d)";
// More "*" groups than this make a mask invalid.
constexpr int MaxStarGroups = 30;

char UpCase(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

} // namespace

TMask::TMask(std::string_view mask) : FText(mask) {
  const std::size_t n = mask.size();
  std::size_t p = 0; // position of the character being compiled
  int starGroups = 0;
  bool skipTo = false;
  auto invalid = [&](std::size_t at) {
    throw EMaskException(Format(MsgInvalidMask, FText, static_cast<int>(at) + 1));
  };
  // Adds a step and moves the pending "*" onto it. A run such as "**" sets the flag once, so it
  // counts as one group towards the limit.
  auto write = [&](TStep step) {
    if (skipTo && ++starGroups > MaxStarGroups)
      invalid(p);
    step.SkipTo = skipTo;
    FSteps.push_back(std::move(step));
    skipTo = false;
  };

  for (; p < n; ++p) {
    const char c = mask[p];
    if (c == '*') {
      skipTo = true;
    } else if (c == '?') {
      if (!skipTo) // "*?" asks for nothing more than "*"
        write({skAnyChar, false, false, '\0', {}});
    } else if (c == '[') {
      TStep step{skSet, false, false, '\0', std::vector<bool>(256, false)};
      bool any = false;
      ++p;
      if (p < n && mask[p] == '!') {
        step.Negate = true;
        ++p;
      }
      // Code of the latest single member, which is the low end of a range that follows; -1 until
      // there is one, so a leading "-" is invalid. For "[a-c]" it holds 65 and the range sets 65
      // to 67.
      int last = -1;
      for (; p < n && mask[p] != ']'; ++p) {
        if (mask[p] == '-') {
          if (last < 0)
            invalid(p);
          if (++p == n)
            break; // unclosed
          const auto to = static_cast<unsigned char>(UpCase(mask[p]));
          for (int ch = last; ch <= to; ++ch) {
            step.Set[static_cast<std::size_t>(ch)] = true;
            any = true;
          }
        } else {
          last = static_cast<unsigned char>(UpCase(mask[p]));
          step.Set[static_cast<std::size_t>(last)] = true;
          any = true;
        }
      }
      if (p >= n || !any)
        invalid(p);
      write(std::move(step));
    } else {
      write({skLiteral, false, false, UpCase(c), {}});
    }
  }
  write({skEnd, false, false, '\0', {}});
}

bool TMask::StepMatches(const TStep &step, char c) const noexcept {
  switch (step.Kind) {
  case skLiteral:
    return UpCase(c) == step.Literal;
  case skAnyChar:
    return true;
  case skSet:
    return step.Set[static_cast<unsigned char>(UpCase(c))] != step.Negate;
  case skEnd:
    return false;
  }
  return false;
}

bool TMask::Matches(std::string_view text) const noexcept {
  // Greedy matching that backs up to the last "*" on a mismatch: linear in practice and never
  // worse than steps * text, whatever a client puts in the path.
  const std::size_t len = text.size();
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t star = FSteps.size(); // none yet
  std::size_t mark = 0;
  for (;;) {
    const TStep &step = FSteps[i];
    // Only a first arrival records the star. A retry comes back with i == star and must keep mark,
    // which counts the positions already tried.
    if (step.SkipTo && i != star) {
      star = i;
      mark = j;
    }
    bool ok = false;
    if (step.Kind == skEnd) {
      // A closing "*" takes whatever is left.
      if (j == len || step.SkipTo)
        return true;
    } else {
      ok = j < len && StepMatches(step, text[j]);
    }
    if (ok) {
      ++i;
      ++j;
      continue;
    }
    if (star == FSteps.size() || mark >= len)
      return false;
    // The star takes one more character and its step is tried again. With "*b" and "aab", mark
    // goes 0, 1, 2, and the b matches there.
    j = ++mark;
    i = star;
  }
}

std::string NormalizeDispatchPath(std::string_view path) {
  std::string out(path);
  for (char &c : out)
    if (c == '\\')
      c = '/';
  if (!out.empty() && out.front() != '/')
    out.insert(out.begin(), '/');
  return out;
}

} // namespace skiff
