#include <skiff/host/http_request_reader.h>

// Beast's headers pull in Asio, which under C++20 with this compiler needs <utility> first.
#include <utility>

#include <algorithm>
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

} // namespace

struct TRequestReader::TImpl {
  TRequestParser Parser;
  std::int64_t BodyLimit;
  TStatus State = rsNeedMore;
  bool HeadDone = false;
  bool BodyUntilClose = false; // a POST with neither length nor chunks
  std::string Method;
  std::string UntilCloseBody;

  explicit TImpl(std::int64_t maxContentLength)
      : BodyLimit(std::max<std::int64_t>(maxContentLength, 0)) {
    Parser.header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
    Parser.body_limit(static_cast<std::uint64_t>(BodyLimit));
    // The head alone first: a refused method never has its body read.
    Parser.eager(false);
  }

  TStatus Fail() { return State = rsFailed; }

  // The head is whole: is it one we serve, and how does its body end?
  TStatus OnHead() {
    HeadDone = true;
    Method = AsciiUpperCase(ToStd(Parser.get().method_string()));
    if (!IsServedMethod(Method))
      return Fail();
    BodyUntilClose = Method == "POST" && !Parser.content_length() && !Parser.chunked();
    // A large multipart body carries files, as a rule: it goes to a file of its own as it comes.
    // A chunked one may be of any size, so it goes there too. The content type is matched as
    // the SOAP dispatcher matches it.
    if (const auto length = Parser.content_length();
        Method == "POST" && (Parser.chunked() || (length && *length >= SpoolBodyAfterBytes)) &&
        ToStd(Parser.get()[http::field::content_type]).starts_with("multipart/related")) {
      try {
        std::string path;
        Parser.get().body().Spool = CreateProcessTempFile("", "RequestBody", path);
        DeleteFile(path); // the open file is all the request needs; nothing stays behind
      } catch (const EFileError &) {
        // no room for a file: the body is held in memory, as any other
      }
    }
    Parser.eager(true);
    return State = !BodyUntilClose && Parser.is_done() ? rsDone : rsNeedMore;
  }
};

TRequestReader::TRequestReader(std::int64_t maxContentLength)
    : FImpl(std::make_unique<TImpl>(maxContentLength)) {}
TRequestReader::~TRequestReader() = default;

std::size_t TRequestReader::Feed(std::string_view bytes, TStatus &status) {
  TImpl &d = *FImpl;
  std::size_t taken = 0;
  while (d.State == rsNeedMore && !bytes.empty()) {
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
    if (d.HeadDone && d.Parser.chunked() && bytes.size() < MinChunkedBytes)
      break;
    boost::system::error_code ec;
    const std::size_t used =
        d.Parser.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    taken += used;
    if (ec && ec != http::error::need_more) {
      d.Fail();
      break;
    }
    if (!d.HeadDone && d.Parser.is_header_done()) {
      d.OnHead();
      continue;
    }
    if (d.HeadDone && d.Parser.is_done()) {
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
  if (!d.Parser.got_some())
    return d.Fail();
  boost::system::error_code ec;
  d.Parser.put_eof(ec);
  return d.State = !ec && d.HeadDone && d.Parser.is_done() ? rsDone : rsFailed;
}

bool TRequestReader::HeadDone() const noexcept { return FImpl->HeadDone; }

std::size_t TRequestReader::BodyBytes() const noexcept {
  if (FImpl->BodyUntilClose)
    return FImpl->UntilCloseBody.size();
  const TBodyBytes &body = FImpl->Parser.get().body();
  return body.Bytes.size() + static_cast<std::size_t>(body.Spooled);
}

std::size_t TRequestReader::BodyBytesInMemory() const noexcept {
  return FImpl->BodyUntilClose ? FImpl->UntilCloseBody.size()
                               : FImpl->Parser.get().body().Bytes.size();
}

bool TRequestReader::WantsContinue() const noexcept {
  const TImpl &d = *FImpl;
  return d.HeadDone && d.State == rsNeedMore && d.Parser.get().version() >= 11 &&
         d.Parser.get()[http::field::expect] == "100-continue";
}

bool TRequestReader::KeepAlive() const noexcept {
  return FImpl->HeadDone && !FImpl->BodyUntilClose && FImpl->Parser.get().keep_alive();
}

TWebRequest TRequestReader::TakeRequest(int localPort) {
  TImpl &d = *FImpl;
  TRequestMessage &message = d.Parser.get();
  std::vector<THeaderField> headers;
  headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto &field : message)
    headers.push_back({std::string(ToStd(field.name_string())), std::string(ToStd(field.value()))});
  const int version = message.version();
  std::string protocol = "HTTP/1.1";
  if (version != 11) {
    protocol[5] = static_cast<char>('0' + version / 10 % 10);
    protocol[7] = static_cast<char>('0' + version % 10);
  }
  std::string body =
      d.BodyUntilClose ? std::move(d.UntilCloseBody) : std::move(message.body().Bytes);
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
