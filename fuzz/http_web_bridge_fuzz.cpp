// The front end's reading of a request: the input is what a client sends on a connection, its
// first byte the size of the pieces the connection hands over. Read whole and read piece by
// piece (as the event loop feeds it), the request must come out the same; one it accepts must
// hold together: a body within the limit, a known method.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <skiff/host/http_request_reader.h>
#include <skiff/platform/exception.h>

namespace {

constexpr std::int64_t Limit = 4096;

struct TOutcome {
  std::size_t Taken = 0; // where the next request on the connection would begin
  bool KeepAlive = false;
  std::optional<skiff::TWebRequest> Request;
};

TOutcome ReadInPieces(std::string_view bytes, std::size_t piece) {
  TOutcome out;
  skiff::TRequestReader reader(Limit);
  skiff::TRequestReader::TStatus status = skiff::TRequestReader::rsNeedMore;
  std::string pending;
  while (status == skiff::TRequestReader::rsNeedMore && !bytes.empty()) {
    const std::size_t n = std::min(piece, bytes.size());
    pending.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    const std::size_t taken = reader.Feed(pending, status);
    pending.erase(0, taken);
    out.Taken += taken;
  }
  if (status == skiff::TRequestReader::rsNeedMore)
    status = reader.FeedEnd();
  if (status != skiff::TRequestReader::rsDone)
    return out;
  out.KeepAlive = reader.KeepAlive();
  out.Request = reader.TakeRequest(5101);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  const TOutcome whole = ReadInPieces(bytes, bytes.size());
  const TOutcome inPieces = ReadInPieces(bytes, piece);
  const std::optional<skiff::TWebRequest> &request = whole.Request, &pieces = inPieces.Request;
  if (request.has_value() != pieces.has_value() ||
      skiff::ParseHTTPRequest(bytes, 5101, Limit).has_value() != request.has_value())
    __builtin_trap();
  // A reading that ends the request elsewhere, or keeps the connection when the other does not,
  // lets a second request hide in the first one's bytes.
  if (request && (whole.Taken != inPieces.Taken || whole.KeepAlive != inPieces.KeepAlive))
    __builtin_trap();
  if (!request)
    return 0;
  if (request->Method() != pieces->Method() || request->PathInfo() != pieces->PathInfo() ||
      request->Query() != pieces->Query() || request->Content() != pieces->Content() ||
      request->URL() != pieces->URL() || request->ProtocolVersion() != pieces->ProtocolVersion() ||
      request->Headers().size() != pieces->Headers().size())
    __builtin_trap();
  for (std::size_t i = 0; i < request->Headers().size(); ++i)
    if (request->Headers()[i].Name != pieces->Headers()[i].Name ||
        request->Headers()[i].Value != pieces->Headers()[i].Value)
      __builtin_trap();
  if (request->ContentLength() > Limit || request->MethodType() == skiff::mtAny)
    __builtin_trap();
  request->HostPort();
  request->HeaderValue("SOAPAction");
  try {
    request->QueryFields();
  } catch (const skiff::Exception &) {
  }
  return 0;
}
