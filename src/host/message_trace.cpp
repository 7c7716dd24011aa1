#include <skiff/host/message_trace.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>

#include <skiff/platform/stream.h>
#include <skiff/soap/ws_security.h>

namespace skiff {

namespace {

// The length of the UTF-8 sequence starting at `s[i]`, or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t length = c < 0x80             ? 1
                       : (c & 0xE0) == 0xC0 ? 2
                       : (c & 0xF0) == 0xE0 ? 3
                       : (c & 0xF8) == 0xF0 ? 4
                                            : 0;
  if (length == 0 || (length == 2 && c < 0xC2) || c > 0xF4 || i + length > s.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
      return 0;
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are no UTF-8 either, and
  // JSON readers refuse them.
  const auto second = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
      (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

void AppendJsonString(std::string &out, std::string_view s) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t length = Utf8SequenceLength(s, i);
    // Lengths 1 and 0 both fall through and advance one byte, so the bytes after a malformed lead
    // byte are examined on their own.
    if (length > 1) {
      out.append(s.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c == 0x7F || length == 0) {
        out += "\\u00";
        out += Hex[c >> 4];
        out += Hex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

// Starts with a comma, so a field must already precede it; the name is written unescaped and must
// need no escaping.
void AppendField(std::string &out, std::string_view name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, value);
}

std::string Digits(long long value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width)
    text.insert(0, width - text.size(), '0');
  return text;
}

std::string UtcTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, so the time of day, ms - day, is never
  // negative.
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  return Digits(static_cast<int>(date.year()), 4) + "-" +
         Digits(static_cast<unsigned>(date.month()), 2) + "-" +
         Digits(static_cast<unsigned>(date.day()), 2) + "T" + Digits(time.hours().count(), 2) +
         ":" + Digits(time.minutes().count(), 2) + ":" + Digits(time.seconds().count(), 2) + "." +
         Digits(time.subseconds().count(), 3) + "Z";
}

} // namespace

TMessageTrace::TMessageTrace(const std::string &fileName, std::size_t maxBytes,
                             std::uint64_t maxFileBytes)
    : FPath(fileName), FFile(std::make_unique<TAppendFile>(fileName)), FMaxBytes(maxBytes),
      FMaxFileBytes(maxFileBytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
  FFileBytes = ec ? 0 : size;
}

void TMessageTrace::Record(const TWebRequest &request, const TWebResponse &response,
                           std::chrono::system_clock::time_point started,
                           std::chrono::steady_clock::duration took) noexcept {
  try {
    const std::string line = FormatRecord(request, response, started, took, FMaxBytes);
    std::scoped_lock lock(FLock);
    if (FMaxFileBytes > 0 && FFileBytes > 0 && FFileBytes + line.size() > FMaxFileBytes) {
      // The full file becomes the one ".1" kept; the trace goes on in a fresh file.
      std::error_code ec;
      std::filesystem::rename(FPath, FPath + ".1", ec);
      if (!ec) {
        FFile = std::make_unique<TAppendFile>(FPath);
        FFileBytes = 0;
      }
    }
    if (FFile->Append(line))
      FFileBytes += line.size();
  } catch (const std::exception &) {
    // Out of memory while formatting, or the fresh file cannot be opened: this one record is
    // lost, the reply is not.
  }
}

std::string TMessageTrace::FormatRecord(const TWebRequest &request, const TWebResponse &response,
                                        std::chrono::system_clock::time_point started,
                                        std::chrono::steady_clock::duration took,
                                        std::size_t maxBytes) {
  std::string responseHead;
  std::int64_t responseBytes = 0;
  if (TStream *body = response.BodyStream()) {
    // The front end sends the stream after us: read a copy of its head and put it back.
    const std::int64_t position = body->Position();
    responseBytes = body->Size();
    body->SetPosition(0);
    responseHead.resize(std::min<std::size_t>(maxBytes, static_cast<std::size_t>(responseBytes)));
    responseHead.resize(body->Read(responseHead.data(), responseHead.size()));
    body->SetPosition(position);
  } else {
    responseBytes = static_cast<std::int64_t>(response.Content().size());
    responseHead = response.Content().substr(0, maxBytes);
  }
  const std::string &requestBody = request.Content();
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  char number[32];
  const auto end = std::to_chars(number, number + sizeof number, ms, std::chars_format::fixed, 3);

  std::string out = "{\"time\":\"" + UtcTime(started) + "\"";
  AppendField(out, "client", request.RemoteAddr());
  AppendField(out, "method", request.Method());
  AppendField(out, "path", request.PathInfo());
  AppendField(out, "soapAction", request.HeaderValue("SOAPAction"));
  out += ",\"status\":" + std::to_string(response.StatusCode());
  out += ",\"durationMs\":" + std::string(number, end.ptr);
  out += ",\"requestBytes\":" + std::to_string(requestBody.size());
  // Passwords and tokens never reach the file; a Security element cut off hides all after it.
  AppendField(out, "request",
              WithoutSecurityHeaders(std::string_view(requestBody).substr(0, maxBytes)));
  out += ",\"responseBytes\":" + std::to_string(responseBytes);
  AppendField(out, "response", responseHead);
  out += "}\n";
  return out;
}

} // namespace skiff
