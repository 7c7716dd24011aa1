#pragma once
// Byte streams: the body of a web response, the request and response buffers of a SOAP call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skiff {

enum TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

// A positioned byte stream; whoever holds the std::unique_ptr owns it.
class TStream {
public:
  virtual ~TStream() = default;
  // Reads at most `count` bytes from the position; returns how many were read (0 at the end).
  virtual std::size_t Read(void *buffer, std::size_t count) = 0;
  // Writes all `count` bytes at the position, or throws.
  virtual std::size_t Write(const void *buffer, std::size_t count) = 0;
  // Returns the new position; throws for a position before the start.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
  std::int64_t Size();
  void WriteText(std::string_view text) { Write(text.data(), text.size()); }
  // Everything from the position to the end; the position ends at the end.
  std::string ReadToEnd();
  // The whole stream from its start; the position ends at the end.
  std::string ReadAll();
};

// The position `offset` from `origin` names in a stream of `size` bytes now at `position`;
// throws for a position before the start. For streams of one's own.
std::int64_t SeekTarget(std::int64_t offset, TSeekOrigin origin, std::int64_t position,
                        std::int64_t size);

// A read-only stream over bytes someone else owns; they must outlive the stream. Write throws
// "method not supported".
class TByteViewStream : public TStream {
public:
  explicit TByteViewStream(std::string_view bytes) noexcept : FBytes(bytes) {}

  std::size_t Read(void *buffer, std::size_t count) override;
  std::size_t Write(const void *buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

protected:
  std::string_view FBytes;
  std::size_t FPosition = 0;
};

// A stream over bytes held in memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string data) : FData(std::move(data)) {}

  std::size_t Read(void *buffer, std::size_t count) override;
  std::size_t Write(const void *buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  const std::string &Data() const noexcept { return FData; }
  void Clear() noexcept {
    FData.clear();
    FPosition = 0;
  }

private:
  std::string FData;
  std::size_t FPosition = 0;
};

} // namespace skiff
