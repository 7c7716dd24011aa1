#include <skiff/platform/file_read_stream.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <skiff/platform/exception.h>

namespace skiff {

TBufferedFileStream::TBufferedFileStream(TFile file) : FFile(std::move(file)) {
  FSize = FFile.Size();
  FFile.Seek(0, SEEK_SET);
}

std::size_t TBufferedFileStream::Read(void *buffer, std::size_t count) {
  char *out = static_cast<char *>(buffer);
  std::size_t done = 0;
  while (done < count && FPosition < FSize) {
    const std::int64_t bufferEnd = FBufferStart + static_cast<std::int64_t>(FBuffer.size());
    if (FPosition < FBufferStart || FPosition >= bufferEnd) {
      FBuffer.resize(BufferSize);
      FFile.Seek(FPosition, SEEK_SET);
      std::size_t got = 0;
      while (got < BufferSize) {
        const std::size_t n = FFile.Read(FBuffer.data() + got, BufferSize - got);
        if (n == 0)
          break;
        got += n;
      }
      FBuffer.resize(got);
      FBufferStart = FPosition;
      if (got == 0)
        break; // the file is shorter than it was
      continue;
    }
    const auto offset = static_cast<std::size_t>(FPosition - FBufferStart);
    const std::size_t n = std::min(count - done, FBuffer.size() - offset);
    std::memcpy(out + done, FBuffer.data() + offset, n);
    done += n;
    FPosition += static_cast<std::int64_t>(n);
  }
  return done;
}

std::size_t TBufferedFileStream::Write(const void *, std::size_t) {
  throw Exception("method not supported");
}

std::int64_t TBufferedFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = SeekTarget(offset, origin, FPosition, FSize);
  return FPosition;
}

} // namespace skiff
