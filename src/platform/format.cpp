/*
 * Expands a printf-like template from a list of typed arguments in a single pass. Plain text is
 * copied, and each recognised specifier takes the next argument in order. The argument's own kind
 * decides how it is rendered, so a mismatched letter cannot misread memory; specifiers that cannot
 * be served are copied unchanged instead of raising an error.
 */
#include <skiff/platform/format.h>

#include <charconv>

namespace skiff {

namespace {

std::string IntegerText(const TFormatArg &arg, int base, bool upper) {
  char buf[32];
  std::to_chars_result r{};
  if (arg.Kind == TFormatArg::fkSigned) {
    // Hex of a negative number prints its 32-bit two's complement, as C does for int.
    if (base == 16 && arg.Signed < 0)
      r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(arg.Signed), base);
    else
      r = std::to_chars(buf, buf + sizeof buf, arg.Signed, base);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, arg.Unsigned, base);
  }
  std::string text(buf, r.ptr);
  if (upper)
    for (char &c : text)
      if (c >= 'a' && c <= 'f')
        c = static_cast<char>(c - 'a' + 'A');
  return text;
}

} // namespace

std::string FormatV(std::string_view templ, const std::vector<TFormatArg> &args) {
  std::string out;
  out.reserve(templ.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    char c = templ[i];
    // A lone percent sign at the very end is ordinary text.
    if (c != '%' || i + 1 >= templ.size()) {
      out += c;
      continue;
    }
    std::size_t j = i + 1;
    if (templ[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // Optional precision: ".N" pads numbers with zeros to N digits.
    int precision = -1;
    if (templ[j] == '.') {
      std::size_t k = j + 1;
      int p = 0;
      while (k < templ.size() && templ[k] >= '0' && templ[k] <= '9')
        p = p * 10 + (templ[k++] - '0');
      precision = p;
      j = k;
    }
    // The template ended inside a specifier, as in "50%.2"; the unfinished "%.2" is copied as it
    // stands.
    if (j >= templ.size()) {
      out.append(templ.substr(i));
      break;
    }
    char conv = templ[j];
    // An unknown letter takes no argument, so later specifiers still get theirs.
    if ((conv != 's' && conv != 'd' && conv != 'u' && conv != 'x' && conv != 'X') ||
        next >= args.size()) {
      out.append(templ.substr(i, j - i + 1));
      i = j;
      continue;
    }
    const TFormatArg &arg = args[next++];
    std::string text;
    // Text ignores both the letter and the precision; a number under "%s" prints in decimal.
    if (arg.Kind == TFormatArg::fkText) {
      text = arg.Text;
    } else {
      int base = (conv == 'x' || conv == 'X') ? 16 : 10;
      text = IntegerText(arg, base, conv == 'X');
      if (precision > 0) {
        // Precision counts digits without the sign: -42 under "%.4d" splits into "-" and "42",
        // gains two zeros and becomes "-0042".
        bool negative = !text.empty() && text[0] == '-';
        std::string digits = negative ? text.substr(1) : text;
        if (digits.size() < static_cast<std::size_t>(precision))
          digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
        text = negative ? "-" + digits : digits;
      }
    }
    out += text;
    i = j;
  }
  return out;
}

} // namespace skiff
