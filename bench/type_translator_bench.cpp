// Wire text of doubles and date-times next to the standard library's conversions.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <skiff/platform/timezone.h>
#include <skiff/soap/type_translator.h>

using namespace skiff;

namespace {

// Inputs shared by the double benchmarks, built on the first call and then returned by reference.
// The loops index them with i++ % size, so the eleventh iteration is back at 1.5. They mix short
// values such as 42 with ones that need many digits, such as -1.0 / 3, so a change here shifts the
// figures of all these benchmarks together.
const std::vector<double> &Doubles() {
  static const std::vector<double> values = {
      1.5, 0.1,        123456.789,    -2.5e-10, 1e15, 3.14159265358979,
      42,  0.00012345, 6.02214076e23, -1.0 / 3};
  return values;
}

// Parsing inputs are the formatter's own output, so the reading benchmarks see the digits and
// exponent style that FormatXmlFloat writes.
std::vector<std::u16string> DoubleTexts() {
  std::vector<std::u16string> texts;
  for (double v : Doubles())
    texts.push_back(FormatXmlFloat(v));
  return texts;
}

// Copies each UTF-16 unit into one char because std::from_chars reads only char. That loses
// nothing as long as the texts are plain ASCII.
std::vector<std::string> DoubleTextsNarrow() {
  std::vector<std::string> texts;
  for (const std::u16string &t : DoubleTexts())
    texts.emplace_back(t.begin(), t.end());
  return texts;
}

void BM_FormatXmlFloat(benchmark::State &state) {
  const auto &values = Doubles();
  std::size_t i = 0;
  for (auto _ : state) {
    std::u16string text = FormatXmlFloat(values[i++ % values.size()]);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatXmlFloat);

// Baseline: the standard conversion at the same precision into a stack buffer.
void BM_ToCharsScientific15(benchmark::State &state) {
  const auto &values = Doubles();
  std::size_t i = 0;
  char buf[40];
  for (auto _ : state) {
    // Precision 14 counts digits after the point, so 15 significant digits come out: 1.5 becomes
    // 1.50000000000000e+00.
    auto r = std::to_chars(buf, buf + sizeof buf, values[i++ % values.size()],
                           std::chars_format::scientific, 14);
    benchmark::DoNotOptimize(r.ptr);
    // r.ptr only exposes the address; the clobber makes the compiler assume buf itself is read, so
    // the digit writes cannot be dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ToCharsScientific15);

void BM_ToCharsShortest(benchmark::State &state) {
  const auto &values = Doubles();
  std::size_t i = 0;
  char buf[40];
  for (auto _ : state) {
    // Without a format or precision, to_chars writes the shortest text that reads back to the same
    // double, so 0.1 takes three characters and -1.0 / 3 many more.
    auto r = std::to_chars(buf, buf + sizeof buf, values[i++ % values.size()]);
    benchmark::DoNotOptimize(r.ptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ToCharsShortest);

void BM_ParseXmlFloat(benchmark::State &state) {
  // Built before the loop, so the time to format the texts is not counted.
  const auto texts = DoubleTexts();
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ParseXmlFloat(texts[i++ % texts.size()]));
}
BENCHMARK(BM_ParseXmlFloat);

void BM_FromChars(benchmark::State &state) {
  const auto texts = DoubleTextsNarrow();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string &t = texts[i++ % texts.size()];
    double v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FromChars);

void BM_FormatXmlDateTime(benchmark::State &state) {
  const TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 120, "bench");
  for (auto _ : state) {
    std::u16string text = FormatXmlDateTime(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatXmlDateTime);

void BM_ParseXmlDateTime(benchmark::State &state) {
  // The explicit +01:00 makes the parser handle a zone offset as well as the fields.
  const std::u16string text = u"2024-03-05T14:07:09.120+01:00";
  for (auto _ : state)
    benchmark::DoNotOptimize(ParseXmlDateTime(text));
}
BENCHMARK(BM_ParseXmlDateTime);

// Both date-time directions ask the zone database each time; this is that share alone.
void BM_CurrentUtcBias(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(CurrentUtcBias());
}
BENCHMARK(BM_CurrentUtcBias);

// Baselines: the seven date-time fields through to_chars and from_chars alone.
void BM_ToCharsDateTimeFields(benchmark::State &state) {
  const int fields[] = {2024, 3, 5, 14, 7, 9, 120};
  char buf[48];
  for (auto _ : state) {
    char *p = buf;
    for (int f : fields) {
      // The returned pointer is one past the last digit, where the separator and then the next
      // field go. Nothing is zero-padded: the result is 2024:3:5:14:7:9:120: with 20 characters,
      // well within buf.
      p = std::to_chars(p, buf + sizeof buf, f).ptr;
      *p++ = ':';
    }
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ToCharsDateTimeFields);

void BM_FromCharsDateTimeFields(benchmark::State &state) {
  const std::string text = "2024-03-05T14:07:09.120";
  // Offset and length of each field in text: {11, 2} selects 14 and {20, 3} selects 120.
  const std::size_t at[][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}, {20, 3}};
  for (auto _ : state) {
    int sum = 0;
    for (const auto &f : at) {
      int v = 0;
      std::from_chars(text.data() + f[0], text.data() + f[0] + f[1], v);
      // Adding up the fields makes every parse count towards a value that is used.
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FromCharsDateTimeFields);

} // namespace
