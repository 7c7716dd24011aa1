#include <skiff/host/http_request_reader.h>

// Beast's headers pull in Asio, which under C++20 with this compiler needs <utility> first.
#include <utility>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/parser.hpp>

#include <skiff/platform/exception.h>
#include <skiff/platform/file.h>
#include <skiff/platform/file_read_stream.h>
#include <skiff/platform/temp_dir.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

namespace http = boost::beast::http;

constexpr std::size_t MinChunkedBytes = 5;

// The fields of a request's head come from a small per-thread block instead of one heap
// allocation each: the block is reused once nothing in it is alive, so a kept-open connection's
// requests allocate nothing for their heads. What does not fit goes to the heap. A reader is
// therefore made and freed on one thread.
struct TFieldArena {
  static constexpr std::size_t Size = 8 * 1024;
  alignas(std::max_align_t) char Block[Size];
  std::size_t Used = 0;
  std::size_t Live = 0;
};
thread_local TFieldArena FieldArena;

template <class T> struct TFieldAllocator {
  using value_type = T;
  TFieldAllocator() noexcept = default;
  template <class U> TFieldAllocator(const TFieldAllocator<U> &) noexcept {} // NOLINT

  T *allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    TFieldArena &arena = FieldArena;
    const std::size_t bytes = n * sizeof(T);
    const std::size_t start = (arena.Used + alignof(T) - 1) & ~(alignof(T) - 1);
    if (n <= TFieldArena::Size / sizeof(T) && start + bytes <= TFieldArena::Size) {
      arena.Used = start + bytes;
      ++arena.Live;
      return reinterpret_cast<T *>(arena.Block + start);
    }
    return static_cast<T *>(::operator new(bytes));
  }
  void deallocate(T *p, std::size_t) noexcept {
    TFieldArena &arena = FieldArena;
    const auto *bytes = reinterpret_cast<const char *>(p);
    if (bytes >= arena.Block && bytes < arena.Block + TFieldArena::Size) {
      if (--arena.Live == 0)
        arena.Used = 0;
      return;
    }
    ::operator delete(p);
  }
  friend bool operator==(const TFieldAllocator &, const TFieldAllocator &) noexcept { return true; }
};

// A body that grows with the bytes that came, never with the length a head promises: a client
// that promises 64 MiB and sends one byte holds one byte. A body given a spool file goes there
// instead of into memory.
struct TBodyBytes {
  std::string Bytes;
  std::optional<TFile> Spool;
  std::int64_t Spooled = 0;
};

struct TGrowingBody {
  using value_type = TBodyBytes;
  static std::uint64_t size(const value_type &body) noexcept {
    return body.Bytes.size() + static_cast<std::uint64_t>(body.Spooled);
  }

  class reader {
  public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields> &, value_type &body) : FBody(body) {}
    void init(const boost::optional<std::uint64_t> &length, boost::system::error_code &ec) {
      FLength = length ? *length : 0;
      ec = {};
    }
    template <class Buffers>
    std::size_t put(const Buffers &buffers, boost::system::error_code &ec) {
      const std::size_t extra = boost::asio::buffer_size(buffers);
      ec = {};
      if (FBody.Spool) {
        try {
          for (const auto buffer : boost::beast::buffers_range_ref(buffers))
            FBody.Spool->WriteAll(buffer.data(), buffer.size());
        } catch (const Exception &) {
          ec = http::error::body_limit; // a full disk: the request cannot be taken
          return 0;
        }
        FBody.Spooled += static_cast<std::int64_t>(extra);
        return extra;
      }
      std::string &bytes = FBody.Bytes;
      const std::size_t wanted = bytes.size() + extra;
      // Growth stops at the promised length, so a whole body costs its length and no slack.
      if (FLength > 0 && wanted > bytes.capacity())
        bytes.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(FLength, std::max(wanted, bytes.capacity() * 2))));
      for (const auto buffer : boost::beast::buffers_range_ref(buffers))
        bytes.append(static_cast<const char *>(buffer.data()), buffer.size());
      return extra;
    }
    void finish(boost::system::error_code &ec) { ec = {}; }

  private:
    value_type &FBody;
    std::uint64_t FLength = 0;
  };
};

using TRequestFields = http::basic_fields<TFieldAllocator<char>>;
using TRequestMessage = http::request<TGrowingBody, TRequestFields>;
using TRequestParser = http::request_parser<TGrowingBody, TFieldAllocator<char>>;

std::string_view ToStd(boost::beast::string_view s) noexcept { return {s.data(), s.size()}; }

bool IsServedMethod(std::string_view method) {
  return method == "GET" || method == "POST" || method == "HEAD";
}

// A request read whole without the parser: see ReadPlainRequest.
struct TPlainRequest {
  std::string_view Method;
  std::string Target;
  int Version = 11;
  bool KeepAlive = true;
  std::vector<THeaderField> Fields;
  std::string Body;
};

// Heads longer than this go to the parser.
constexpr std::size_t PlainHeadBytes = 8 * 1024;

// Byte classes of a plain head: a field name's token characters, and a field value's
// printable ASCII with blanks and tabs.
constexpr std::uint8_t TokenByte = 1, ValueByte = 2;
constexpr auto PlainBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = ' '; c < 0x7f; ++c)
    table[c] = ValueByte;
  table['\t'] = ValueByte;
  for (int c = '0'; c <= '9'; ++c)
    table[c] |= TokenByte;
  for (int c = 'a'; c <= 'z'; ++c)
    table[c] = table[c - 'a' + 'A'] = ValueByte | TokenByte;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
    table[static_cast<unsigned char>(c)] |= TokenByte;
  return table;
}();

bool Is(std::uint8_t kind, char c) noexcept {
  return (PlainBytes[static_cast<unsigned char>(c)] & kind) != 0;
}

// Most requests are small and plain: a head of printable ASCII whose body, framed by one
// Content-Length, came with it. Such a request is read here in one pass, without the parser's
// field container; it comes out as the parser gives it. Returns the bytes taken, or 0 for
// anything else (another framing, a Connection list, Expect, folding, a byte outside printable
// ASCII, a body not all here...), which the parser then reads as before.
std::size_t ReadPlainRequest(std::string_view bytes, std::int64_t bodyLimit, TPlainRequest &out) {
  std::string_view head = bytes.substr(0, PlainHeadBytes); // the blank line ends it
  const std::size_t methodEnd = head.find(' ');
  if (methodEnd == std::string_view::npos)
    return 0;
  out.Method = head.substr(0, methodEnd);
  if (!IsServedMethod(out.Method))
    return 0;
  head.remove_prefix(methodEnd + 1);
  std::size_t targetEnd = 0;
  while (targetEnd < head.size() && head[targetEnd] > ' ' && head[targetEnd] < 0x7f)
    ++targetEnd;
  if (targetEnd == 0 || !head.substr(targetEnd).starts_with(" HTTP/1."))
    return 0;
  const std::string_view target = head.substr(0, targetEnd);
  head.remove_prefix(targetEnd + 8);
  if (head.size() < 3 || (head[0] != '0' && head[0] != '1') || head[1] != '\r' || head[2] != '\n')
    return 0;
  out.Version = head[0] == '1' ? 11 : 10;
  head.remove_prefix(3);
  std::optional<std::uint64_t> length;
  std::optional<std::string_view> connection;
  out.Fields.reserve(8);
  for (;;) {
    if (head.starts_with("\r\n"))
      break;
    std::size_t colon = 0;
    while (colon < head.size() && Is(TokenByte, head[colon]))
      ++colon;
    if (colon == 0 || colon == head.size() || head[colon] != ':')
      return 0;
    const std::string_view name = head.substr(0, colon);
    std::size_t at = colon + 1;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t'))
      ++at;
    const std::size_t valueStart = at;
    while (at < head.size() && Is(ValueByte, head[at]))
      ++at;
    if (at + 1 >= head.size() || head[at] != '\r' || head[at + 1] != '\n')
      return 0;
    std::size_t valueEnd = at;
    while (valueEnd > valueStart && (head[valueEnd - 1] == ' ' || head[valueEnd - 1] == '\t'))
      --valueEnd;
    const std::string_view value = head.substr(valueStart, valueEnd - valueStart);
    head.remove_prefix(at + 2);
    // Only these names change how the request is framed or kept; their lengths tell them apart
    // before any comparison.
    switch (name.size()) {
    case 14: // Content-Length
      if (!SameTextIgnoreCase(name, "Content-Length"))
        break;
      if (length || value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
      length = 0;
      for (const char c : value)
        *length = *length * 10 + static_cast<std::uint64_t>(c - '0');
      break;
    case 10: // Connection
      if (!SameTextIgnoreCase(name, "Connection"))
        break;
      if (connection || value.empty() ||
          !std::all_of(value.begin(), value.end(), [](char c) { return Is(TokenByte, c); }))
        return 0;
      connection = value;
      break;
    case 17:
    case 6:
    case 7:
    case 16:
      if (SameTextIgnoreCase(name, "Transfer-Encoding") || SameTextIgnoreCase(name, "Expect") ||
          SameTextIgnoreCase(name, "Upgrade") || SameTextIgnoreCase(name, "Proxy-Connection"))
        return 0;
      break;
    default:
      break;
    }
    if (out.Fields.size() == MaxHeaderFields)
      return 0; // the parser refuses it
    // The parser lists a repeated name next to its first; leave such heads to it.
    for (const THeaderField &field : out.Fields)
      if (field.Name.size() == name.size() && SameTextIgnoreCase(field.Name, name))
        return 0;
    out.Fields.push_back({std::string(name), std::string(value)});
  }
  const std::size_t bodyStart = static_cast<std::size_t>(head.data() - bytes.data()) + 2;
  if (!length && out.Method == "POST")
    return 0; // its body ends with the connection
  const std::uint64_t bodyBytes = length.value_or(0);
  if (bodyBytes > static_cast<std::uint64_t>(bodyLimit) || bodyBytes >= SpoolBodyAfterBytes ||
      bytes.size() - bodyStart < bodyBytes)
    return 0;
  out.KeepAlive = out.Version >= 11 ? !(connection && SameTextIgnoreCase(*connection, "close"))
                                    : connection && SameTextIgnoreCase(*connection, "keep-alive");
  out.Target.assign(target);
  out.Body.assign(bytes.substr(bodyStart, static_cast<std::size_t>(bodyBytes)));
  return bodyStart + static_cast<std::size_t>(bodyBytes);
}

} // namespace

// A body of known length is received straight into blocks once this much of it is held.
constexpr std::size_t DirectBodyAfterBytes = 64 * 1024;

struct TBodyBlock {
  std::unique_ptr<char[]> Data;
  std::size_t Size = 0;
  std::size_t Capacity = 0;
};

struct TRequestReader::TImpl {
  // Made on first use: a plain request never needs it.
  std::optional<TRequestParser> ParserSlot;
  // The body past what the parser took, received directly (BodyRoom); the parser sees none of
  // it, so Direct bytes never go to the parser again.
  bool Direct = false;
  std::uint64_t DirectLeft = 0;
  std::vector<TBodyBlock> Blocks;
  std::size_t BlockBytes = 0;
  std::int64_t BodyLimit;
  TStatus State = rsNeedMore;
  bool HeadDone = false;
  bool BodyUntilClose = false; // a POST with neither length nor chunks
  std::string Method;
  std::string UntilCloseBody;
  // Set when the request was read whole without the parser.
  std::optional<TPlainRequest> Plain;

  explicit TImpl(std::int64_t maxContentLength)
      : BodyLimit(std::max<std::int64_t>(maxContentLength, 0)) {}

  TRequestParser &Parser() {
    if (!ParserSlot) {
      TRequestParser &parser = ParserSlot.emplace();
      parser.header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
      parser.body_limit(static_cast<std::uint64_t>(BodyLimit));
      // The head alone first: a refused method never has its body read.
      parser.eager(false);
    }
    return *ParserSlot;
  }

  TStatus Fail() { return State = rsFailed; }

  // The head is whole: is it one we serve, and how does its body end?
  TStatus OnHead() {
    HeadDone = true;
    Method = AsciiUpperCase(ToStd(Parser().get().method_string()));
    if (!IsServedMethod(Method))
      return Fail();
    const auto &fields = Parser().get();
    if (static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) > MaxHeaderFields)
      return Fail();
    BodyUntilClose = Method == "POST" && !Parser().content_length() && !Parser().chunked();
    // A large multipart body carries files, as a rule: it goes to a file of its own as it comes.
    // A chunked one may be of any size, so it goes there too. The content type is matched as
    // the SOAP dispatcher matches it.
    if (const auto length = Parser().content_length();
        Method == "POST" && (Parser().chunked() || (length && *length >= SpoolBodyAfterBytes)) &&
        ToStd(Parser().get()[http::field::content_type]).starts_with("multipart/related")) {
      try {
        std::string path;
        Parser().get().body().Spool = CreateProcessTempFile("", "RequestBody", path);
        DeleteFile(path); // the open file is all the request needs; nothing stays behind
      } catch (const EFileError &) {
        // no room for a file: the body is held in memory, as any other
      }
    }
    Parser().eager(true);
    return State = !BodyUntilClose && Parser().is_done() ? rsDone : rsNeedMore;
  }
};

TRequestReader::TRequestReader(std::int64_t maxContentLength)
    : FImpl(std::make_unique<TImpl>(maxContentLength)) {}
TRequestReader::~TRequestReader() = default;

std::size_t TRequestReader::Feed(std::string_view bytes, TStatus &status) {
  TImpl &d = *FImpl;
  std::size_t taken = 0;
  if (d.State == rsNeedMore && !d.ParserSlot && !bytes.empty()) {
    TPlainRequest plain;
    if ((taken = ReadPlainRequest(bytes, d.BodyLimit, plain)) != 0) {
      d.HeadDone = true;
      d.Method = plain.Method;
      d.Plain = std::move(plain);
      status = d.State = rsDone;
      return taken;
    }
  }
  while (d.State == rsNeedMore && !bytes.empty()) {
    if (d.Direct) {
      const std::span<char> room = BodyRoom();
      const std::size_t n = std::min(room.size(), bytes.size());
      std::memcpy(room.data(), bytes.data(), n);
      bytes.remove_prefix(n);
      taken += n;
      BodyReceived(n);
      continue;
    }
    if (d.HeadDone && d.BodyUntilClose) {
      if (static_cast<std::int64_t>(d.UntilCloseBody.size() + bytes.size()) > d.BodyLimit) {
        d.Fail();
        break;
      }
      d.UntilCloseBody.append(bytes);
      taken += bytes.size();
      break;
    }
    // Beast asserts that a chunk line it has begun comes back with at least five bytes, which a
    // client sending a byte at a time breaks; a chunked body always ends in five ("0\r\n\r\n").
    if (d.HeadDone && d.Parser().chunked() && bytes.size() < MinChunkedBytes)
      break;
    boost::system::error_code ec;
    const std::size_t used =
        d.Parser().put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    taken += used;
    if (ec && ec != http::error::need_more) {
      d.Fail();
      break;
    }
    if (!d.HeadDone && d.Parser().is_header_done()) {
      d.OnHead();
      continue;
    }
    if (d.HeadDone && d.Parser().is_done()) {
      d.State = rsDone;
      break;
    }
    if (used == 0) {
      // The parser needs more than these bytes to go on (a head or a chunk line not yet whole);
      // with no error and nothing taken it would never move.
      if (!ec)
        d.Fail();
      break;
    }
  }
  status = d.State;
  return taken;
}

TRequestReader::TStatus TRequestReader::FeedEnd() {
  TImpl &d = *FImpl;
  if (d.State != rsNeedMore)
    return d.State;
  if (d.HeadDone && d.BodyUntilClose)
    return d.State = rsDone;
  if (!d.ParserSlot || !d.Parser().got_some())
    return d.Fail();
  boost::system::error_code ec;
  d.Parser().put_eof(ec);
  return d.State = !ec && d.HeadDone && d.Parser().is_done() ? rsDone : rsFailed;
}

std::span<char> TRequestReader::BodyRoom() {
  TImpl &d = *FImpl;
  if (d.State != rsNeedMore || !d.HeadDone || d.BodyUntilClose || !d.ParserSlot)
    return {};
  TBodyBytes &body = d.Parser().get().body();
  if (!d.Direct) {
    const auto left = d.Parser().content_length_remaining();
    if (d.Parser().chunked() || !left || *left == 0 || body.Spool ||
        body.Bytes.size() < DirectBodyAfterBytes)
      return {};
    d.Direct = true;
    d.DirectLeft = *left;
  }
  if (d.Blocks.empty() || d.Blocks.back().Size == d.Blocks.back().Capacity) {
    // No larger than what is held already: a client holds at most twice what it sent.
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(d.DirectLeft, body.Bytes.size() + d.BlockBytes));
    d.Blocks.push_back({std::make_unique_for_overwrite<char[]>(size), 0, size});
  }
  TBodyBlock &block = d.Blocks.back();
  return {block.Data.get() + block.Size, block.Capacity - block.Size};
}

TRequestReader::TStatus TRequestReader::BodyReceived(std::size_t bytes) {
  TImpl &d = *FImpl;
  d.Blocks.back().Size += bytes;
  d.BlockBytes += bytes;
  d.DirectLeft -= bytes;
  if (d.DirectLeft == 0)
    d.State = rsDone;
  return d.State;
}

bool TRequestReader::HeadDone() const noexcept { return FImpl->HeadDone; }

std::size_t TRequestReader::BodyBytes() const noexcept {
  if (FImpl->Plain)
    return FImpl->Plain->Body.size();
  if (!FImpl->ParserSlot)
    return 0;
  if (FImpl->BodyUntilClose)
    return FImpl->UntilCloseBody.size();
  const TBodyBytes &body = FImpl->Parser().get().body();
  return body.Bytes.size() + FImpl->BlockBytes + static_cast<std::size_t>(body.Spooled);
}

std::size_t TRequestReader::BodyBytesInMemory() const noexcept {
  if (FImpl->Plain)
    return FImpl->Plain->Body.size();
  if (!FImpl->ParserSlot)
    return 0;
  return FImpl->BodyUntilClose ? FImpl->UntilCloseBody.size()
                               : FImpl->Parser().get().body().Bytes.size() + FImpl->BlockBytes;
}

bool TRequestReader::WantsContinue() const noexcept {
  const TImpl &d = *FImpl;
  return d.HeadDone && d.State == rsNeedMore && d.ParserSlot->get().version() >= 11 &&
         d.ParserSlot->get()[http::field::expect] == "100-continue";
}

bool TRequestReader::KeepAlive() const noexcept {
  if (FImpl->Plain)
    return FImpl->Plain->KeepAlive;
  return FImpl->HeadDone && !FImpl->BodyUntilClose && FImpl->Parser().get().keep_alive();
}

namespace {

std::string ProtocolText(int version) {
  std::string protocol = "HTTP/1.1";
  if (version != 11) {
    protocol[5] = static_cast<char>('0' + version / 10 % 10);
    protocol[7] = static_cast<char>('0' + version % 10);
  }
  return protocol;
}

} // namespace

TWebRequest TRequestReader::TakeRequest(int localPort) {
  TImpl &d = *FImpl;
  if (d.Plain) {
    TPlainRequest &plain = *d.Plain;
    d.State = rsFailed;
    return TWebRequest(std::move(d.Method), std::move(plain.Target), ProtocolText(plain.Version),
                       std::move(plain.Fields), std::move(plain.Body), localPort);
  }
  TRequestMessage &message = d.Parser().get();
  std::vector<THeaderField> headers;
  headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto &field : message)
    headers.push_back({std::string(ToStd(field.name_string())), std::string(ToStd(field.value()))});
  std::string protocol = ProtocolText(message.version());
  std::string body =
      d.BodyUntilClose ? std::move(d.UntilCloseBody) : std::move(message.body().Bytes);
  if (!d.Blocks.empty()) {
    body.reserve(body.size() + d.BlockBytes);
    for (const TBodyBlock &block : d.Blocks)
      body.append(block.Data.get(), block.Size);
    d.Blocks.clear();
    d.BlockBytes = 0;
  }
  d.State = rsFailed;
  TWebRequest request(std::move(d.Method), std::string(ToStd(message.target())),
                      std::move(protocol), std::move(headers), std::move(body), localPort);
  if (TBodyBytes &spooled = message.body(); spooled.Spool)
    request.SetBodyFile(std::make_unique<TBufferedFileStream>(std::move(*spooled.Spool)),
                        spooled.Spooled);
  return request;
}

std::optional<TWebRequest> ParseHTTPRequest(std::string_view bytes, int localPort,
                                            std::int64_t maxContentLength) {
  TRequestReader reader(maxContentLength);
  TRequestReader::TStatus status = TRequestReader::rsNeedMore;
  reader.Feed(bytes, status);
  if (status == TRequestReader::rsNeedMore)
    status = reader.FeedEnd();
  if (status != TRequestReader::rsDone)
    return std::nullopt;
  return reader.TakeRequest(localPort);
}

} // namespace skiff
