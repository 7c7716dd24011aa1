#pragma once
// A read-only stream over an open file, read through a buffer of its own: reading a line at a
// time and stepping back over what was read past its end cost no system call.
#include <cstddef>
#include <cstdint>
#include <string>

#include <skiff/platform/file.h>
#include <skiff/platform/stream.h>

namespace skiff {

class TBufferedFileStream : public TStream {
public:
  // Reads `file` from its start; its size is taken now.
  explicit TBufferedFileStream(TFile file);

  std::size_t Read(void *buffer, std::size_t count) override;
  // "method not supported"
  std::size_t Write(const void *buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
  static constexpr std::size_t BufferSize = 64 * 1024;

  TFile FFile;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  std::int64_t FBufferStart = 0; // file offset of FBuffer's first byte
  std::string FBuffer;
};

} // namespace skiff
