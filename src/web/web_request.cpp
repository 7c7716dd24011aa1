#include <skiff/web/web_request.h>

#include <skiff/platform/convert.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

constexpr std::string_view MsgErrorDecodingURL =
    "Error decoding URL style (%%XX) encoded string at position %d";
constexpr std::string_view MsgInvalidURLChar = "Invalid URL encoded character (%s) at position %d";

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && SameTextIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Splits "host[:port]" at its first ":"; the port is the local port when absent, -1 when it is
// not a number.
void SplitHostPort(std::string_view hostPort, int localPort, std::string &host, int &port) {
  // "h:81" gives host "h" and port 81, "h:x" gives port -1, and "h" alone gives the local port.
  // Without a colon, substr(0, npos) takes the whole text as the host.
  const std::size_t colon = hostPort.find(':');
  host.assign(hostPort.substr(0, colon));
  if (colon == std::string_view::npos) {
    port = localPort;
    return;
  }
  int value = 0;
  port = TryStrToInt(hostPort.substr(colon + 1), value) ? value : -1;
}

// The method as the request names it is mostly upper case already; it keeps its own storage.
std::string UpperCasedInPlace(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return text;
}

// Keeps the first Host and the first Content-Type field. The length is looked at first: most
// fields are neither, and their names are not compared at all.
void NoteField(const THeaderField &field, const THeaderField *&host,
               const THeaderField *&contentType) noexcept {
  const std::size_t size = field.Name.size();
  if (size == 4 && host == nullptr && SameTextIgnoreCase(field.Name, "Host"))
    host = &field;
  else if (size == 12 && contentType == nullptr && SameTextIgnoreCase(field.Name, "Content-Type"))
    contentType = &field;
}

// The method is upper case by now: the usual ones are told apart by their length and bytes.
TMethodType UpperMethodType(std::string_view method) noexcept {
  switch (method.size()) {
  case 3:
    return method == "GET" ? mtGet : method == "PUT" ? mtPut : mtAny;
  case 4:
    return method == "POST" ? mtPost : method == "HEAD" ? mtHead : mtAny;
  default:
    return mtAny;
  }
}

} // namespace

TMethodType MethodTypeOf(std::string_view method) noexcept {
  if (SameTextIgnoreCase(method, "GET"))
    return mtGet;
  if (SameTextIgnoreCase(method, "PUT"))
    return mtPut;
  if (SameTextIgnoreCase(method, "POST"))
    return mtPost;
  if (SameTextIgnoreCase(method, "HEAD"))
    return mtHead;
  return mtAny;
}

std::string DecodePathInfo(std::string_view path) {
  if (path.find('%') == std::string_view::npos)
    return std::string(path);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // The bounds checks make an escape cut off by the end count as broken: a final "%4" gives lo =
    // -1 and value 0. "%41" gives 4 * 16 + 1 = 65, the letter "A".
    const int hi = i + 1 < path.size() ? HexDigitValue(path[i + 1]) : -1;
    const int lo = i + 2 < path.size() ? HexDigitValue(path[i + 2]) : -1;
    const int value = hi >= 0 && lo >= 0 ? hi * 16 + lo : 0;
    // A zero byte or a broken escape is dropped together with the two characters after "%".
    if (value != 0)
      out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::string DecodeQueryField(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < piece.size() && piece[i + 1] == '%') {
      out += '%';
      // Steps over the second "%", which would otherwise start an escape of its own: "a%%41"
      // becomes "a%41", not "a%A".
      ++i;
    } else {
      // Positions count from 1 and name the "%".
      const int position = static_cast<int>(i) + 1;
      // In "ab%4" the "%" is at i = 2 and i + 2 equals the size 4, so this throws with position 3.
      // The two reads below rely on this check to stay inside the piece.
      if (i + 2 >= piece.size())
        throw Exception(Format(MsgErrorDecodingURL, position));
      const int hi = HexDigitValue(piece[i + 1]);
      const int lo = HexDigitValue(piece[i + 2]);
      if (hi < 0 || lo < 0)
        throw Exception(Format(MsgInvalidURLChar, piece.substr(i, 3), position));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

std::vector<std::string> SplitQueryFields(std::string_view query) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // Quotes and "&" are looked for in the raw text, before decoding, so "%22" opens no quoted
    // stretch and "%26" cuts no field. After an unclosed quote the rest is one field.
    if (query[i] == '"') {
      quoted = !quoted;
    } else if (query[i] == '&' && !quoted) {
      fields.push_back(DecodeQueryField(query.substr(start, i - start)));
      start = i + 1;
    }
  }
  // "a=1&" gives one field, since start then equals the size, while "a=1&&b" gives three, the
  // middle one empty.
  if (start < query.size())
    fields.push_back(DecodeQueryField(query.substr(start)));
  return fields;
}

TWebRequest::TWebRequest(std::string method, std::string target, std::string protocolVersion,
                         std::vector<THeaderField> headers, std::string content, int localPort)
    : FMethod(UpperCasedInPlace(std::move(method))), FMethodType(UpperMethodType(FMethod)),
      FTarget(std::move(target)), FProtocolVersion(std::move(protocolVersion)),
      FHeaders(std::move(headers)), FContent(std::move(content)) {
  // Trimmed in place: values mostly come trimmed already, and then nothing is copied.
  const THeaderField *hostField = nullptr;
  const THeaderField *contentTypeField = nullptr;
  for (THeaderField &field : FHeaders) {
    // Most values have no blank at either end; only those are looked at whole.
    const std::string &value = field.Value;
    if (!value.empty() && static_cast<unsigned char>(value.front()) > 0x20 &&
        static_cast<unsigned char>(value.back()) > 0x20) {
      NoteField(field, hostField, contentTypeField);
      continue;
    }
    const std::string_view trimmed = TrimBlanks(field.Value);
    if (trimmed.size() != field.Value.size()) {
      const std::size_t start = static_cast<std::size_t>(trimmed.data() - field.Value.data());
      field.Value.erase(start + trimmed.size());
      field.Value.erase(0, start);
    }
    NoteField(field, hostField, contentTypeField);
  }

  std::string_view rest = FTarget;
  std::string_view authority;
  bool absolute = false;
  // Most targets are a path; only one that starts otherwise can name a scheme.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!rest.starts_with('/') && StartsWithIgnoreCase(rest, scheme)) {
      rest.remove_prefix(scheme.size());
      const std::size_t end = rest.find_first_of("/?");
      authority = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      absolute = true;
      break;
    }
  }
  const std::size_t question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  if (question != std::string_view::npos)
    FQuery = std::string(rest.substr(question + 1));
  if (absolute && path.empty())
    path = "/";
  if (!absolute && question == std::string_view::npos && path.find('%') == std::string_view::npos)
    FPathInfoIsTarget = true;
  else
    FPathInfo = DecodePathInfo(path);

  SplitHostPort(hostField != nullptr ? std::string_view(hostField->Value) : authority, localPort,
                FHost, FHostPort);
  if (contentTypeField != nullptr)
    FContentType = contentTypeField->Value;
}

const std::vector<std::string> &TWebRequest::QueryFields() const {
  // If decoding throws, nothing is stored, so the next call decodes again and throws again.
  if (!FQueryFields)
    FQueryFields = SplitQueryFields(FQuery);
  return *FQueryFields;
}

std::string TWebRequest::QueryFieldValue(std::string_view name) const {
  for (const std::string &field : QueryFields()) {
    // The field is already decoded here and is cut at its first "=": "a=b=c" has the value "b=c".
    // Fields without "=" are passed over.
    const std::size_t eq = field.find('=');
    if (eq != std::string::npos && SameTextIgnoreCase(std::string_view(field).substr(0, eq), name))
      return field.substr(eq + 1);
  }
  return {};
}

std::string_view TWebRequest::HeaderValue(std::string_view name) const {
  for (const THeaderField &field : FHeaders)
    if (SameTextIgnoreCase(field.Name, name))
      return field.Value;
  return {};
}

std::string_view StatusText(int code) noexcept {
  switch (code) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 304:
    return "Not Modified";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 503:
    return "Service Unavailable";
  default:
    return {};
  }
}

void TWebResponse::SetStatusCode(int code) {
  // The reason is replaced on each call, so a custom one must be set afterwards. A code missing
  // from the table leaves the reason empty.
  FStatusCode = code;
  FReasonString = std::string(StatusText(code));
}

void TWebResponse::SetCustomHeader(std::string name, std::string value) {
  // A match replaces only the value; the field keeps its place and the spelling of its name. Only
  // the first match is changed if the list holds duplicates.
  for (THeaderField &field : FCustomHeaders) {
    if (SameTextIgnoreCase(field.Name, name)) {
      field.Value = std::move(value);
      return;
    }
  }
  FCustomHeaders.push_back({std::move(name), std::move(value)});
}

} // namespace skiff
