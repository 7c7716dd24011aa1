/*
 * Implements the position arithmetic and byte copying of the in-memory streams. Both stream
 * classes read through ReadAt and seek through SeekTarget, so they treat the start and the end
 * alike; the base class helpers are built on the virtual Read and Seek. A position may lie past
 * the end: reading there yields nothing, and the next write to a memory stream extends the data
 * first.
 */
#include <skiff/platform/stream.h>

#include <algorithm>
#include <cstring>

#include <skiff/platform/exception.h>

namespace skiff {

namespace {
constexpr std::string_view MsgSeekBeforeStart = "Stream position before its start";
constexpr std::string_view MsgNotSupported = "method not supported";

// Reading is the same over owned and borrowed bytes.
std::size_t ReadAt(std::string_view bytes, std::size_t &position, void *buffer,
                   std::size_t count) noexcept {
  // A seek may have left the position past the end, where the unsigned subtraction below would
  // wrap to a huge count.
  if (position >= bytes.size())
    return 0;
  const std::size_t n = std::min(count, bytes.size() - position);
  std::memcpy(buffer, bytes.data() + position, n);
  position += n;
  return n;
}
} // namespace

std::int64_t SeekTarget(std::int64_t offset, TSeekOrigin origin, std::int64_t position,
                        std::int64_t size) {
  std::int64_t base = 0;
  switch (origin) {
  case soBeginning:
    base = 0;
    break;
  case soCurrent:
    base = position;
    break;
  case soEnd:
    base = size;
    break;
  }
  // In a stream of 10 bytes, -3 from soEnd gives 7, and 8 from soCurrent then gives 15, which is
  // accepted.
  const std::int64_t target = base + offset;
  if (target < 0)
    throw Exception(std::string(MsgSeekBeforeStart));
  return target;
}

std::int64_t TStream::Size() {
  // Measuring moves the position to the end, so it is saved here and put back afterwards.
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

std::string TStream::ReadToEnd() {
  std::string out;
  char chunk[16384];
  for (;;) {
    const std::size_t n = Read(chunk, sizeof chunk);
    // A short read does not end the loop, so a stream that delivers its bytes in pieces is still
    // read whole.
    if (n == 0)
      break;
    out.append(chunk, n);
  }
  return out;
}

std::string TStream::ReadAll() {
  SetPosition(0);
  return ReadToEnd();
}

std::size_t TMemoryStream::Read(void *buffer, std::size_t count) {
  return ReadAt(FData, FPosition, buffer, count);
}

std::size_t TMemoryStream::Write(const void *buffer, std::size_t count) {
  if (FPosition > FData.size())
    FData.resize(FPosition, '\0'); // writing past the end fills the gap with zeros
  // The part of the write that lands on existing bytes; replace overwrites it and appends the
  // rest. With 10 bytes of data, position 8 and count 5, the overlap is 2 and the data grows to
  // 13.
  const std::size_t overlap = std::min(count, FData.size() - FPosition);
  FData.replace(FPosition, overlap, static_cast<const char *>(buffer), count);
  FPosition += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // SeekTarget throws before the assignment, so a failed seek leaves the position as it was.
  FPosition =
      static_cast<std::size_t>(SeekTarget(offset, origin, static_cast<std::int64_t>(FPosition),
                                          static_cast<std::int64_t>(FData.size())));
  return static_cast<std::int64_t>(FPosition);
}

std::size_t TByteViewStream::Read(void *buffer, std::size_t count) {
  return ReadAt(FBytes, FPosition, buffer, count);
}

std::size_t TByteViewStream::Write(const void *, std::size_t) {
  throw Exception(std::string(MsgNotSupported));
}

std::int64_t TByteViewStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition =
      static_cast<std::size_t>(SeekTarget(offset, origin, static_cast<std::int64_t>(FPosition),
                                          static_cast<std::int64_t>(FBytes.size())));
  return static_cast<std::int64_t>(FPosition);
}

} // namespace skiff
