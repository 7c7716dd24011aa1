#pragma once
// SOAP attachments: the attachment object a service sees, the records of one message's
// attachment list, and the files that hold received parts.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/platform/file.h>
#include <skiff/platform/stream.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/registry/type_info.h>

namespace skiff {

enum TStreamOwnership : std::uint8_t { soReference, soOwned };

class TSoapDataList;

// A read-only stream over a file, opened by path. Owned by whoever holds it.
class TFileStream : public TStream {
public:
  // Opens the file for reading; throws Exception with the OS error text when it cannot.
  explicit TFileStream(const std::string &path);
  // Takes over an open file (read-write when it was opened so).
  explicit TFileStream(TFile file) noexcept : FFile(std::move(file)) {}

  std::size_t Read(void *buffer, std::size_t count) override;
  std::size_t Write(const void *buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
  TFile FFile;
};

// A stream that may or may not belong to its holder.
class TStreamSlot {
public:
  TStream *Get() const noexcept { return FStream; }
  TStreamOwnership Ownership() const noexcept { return FOwned ? soOwned : soReference; }
  void SetReference(TStream *stream) noexcept {
    FOwned.reset();
    FStream = stream;
  }
  void SetOwned(std::unique_ptr<TStream> stream) noexcept {
    FStream = stream.get();
    FOwned = std::move(stream);
  }
  // Hands the owned stream to the caller; the slot keeps referring to it.
  std::unique_ptr<TStream> TakeOwnership() noexcept { return std::move(FOwned); }
  void Reset() noexcept { SetReference(nullptr); }

private:
  TStream *FStream = nullptr;
  std::unique_ptr<TStream> FOwned;
};

// An attachment parameter or result of a service method (a remotable class: made during a call,
// it belongs to the call's context unless made free-standing). Freeing it deletes its cache
// file unless KeepCacheFile is set.
class TSOAPAttachment : public TRemotable {
  SKIFF_CLASS(TSOAPAttachment, TRemotable, "SOAPAttachment")
public:
  TSOAPAttachment() = default;
  ~TSOAPAttachment() override;
  TSOAPAttachment(const TSOAPAttachment &) = delete;
  TSOAPAttachment &operator=(const TSOAPAttachment &) = delete;

  const std::string &CacheFile() const noexcept { return FCacheFile; }
  bool KeepCacheFile() const noexcept { return FKeepCacheFile; }
  void SetKeepCacheFile(bool keep) noexcept { FKeepCacheFile = keep; }
  const std::string &ContentType() const noexcept { return FContentType; }
  void SetContentType(std::string contentType) { FContentType = std::move(contentType); }
  const std::u16string &Encoding() const noexcept { return FEncoding; }
  void SetEncoding(std::u16string encoding) { FEncoding = std::move(encoding); }
  const std::string &SourceFile() const noexcept { return FSourceFile; }
  const std::string &SourceString() const noexcept { return FSourceString; }
  std::vector<std::string> &Headers() noexcept { return FHeaders; }
  const std::vector<std::string> &Headers() const noexcept { return FHeaders; }
  TStreamOwnership StreamOwnership() const noexcept { return FStream.Ownership(); }

  // Sends the bytes of a file; a non-empty path drops the current stream.
  void SetSourceFile(std::string path);
  // Sends the bytes of a stream the caller keeps owning (or, with nullptr, of nothing). Given
  // the current stream, only the ownership changes: the caller owns it from then on.
  void SetSourceStream(TStream *stream);
  // Sends the bytes of a stream the attachment now owns. Given the current stream, only the
  // ownership changes.
  void SetSourceStream(std::unique_ptr<TStream> stream);
  // Sends a text as "text/plain".
  void SetSourceString(std::string text);
  // The current stream; else the cache file or the source file opened for reading (then owned
  // by the attachment); nullptr when there is none of them.
  TStream *SourceStream();
  // Hands an owned source stream to the caller; the attachment keeps only a reference.
  std::unique_ptr<TStream> TakeStreamOwnership() noexcept { return FStream.TakeOwnership(); }

protected:
  // For the record type: the received file, without touching the source stream.
  void AssignCacheFile(std::string path) { FCacheFile = std::move(path); }
  void ClearSource() noexcept;

  // Moves the received data (cache file, headers, type, encoding) of `from` into this one;
  // the file then belongs to this attachment.
  void TakeReceivedData(TSOAPAttachment &from);
  friend void TakeOverAttachment(TSOAPAttachment &target, TSOAPAttachment &record);
  friend void TakeOverPart(TSOAPAttachment &target, TSOAPAttachment &record);
  friend void ReadInlineAttachment(TXmlNode element, TSOAPAttachment &attachment,
                                   std::string_view tempDir);
  friend bool ReadAttachmentRef(TXmlNode element, TSOAPAttachment &attachment,
                                const TSoapDataList &list);

private:
  void ReleaseStream() noexcept { FStream.Reset(); }
  void SetNewStream(TStream *stream);

  std::string FCacheFile;
  bool FKeepCacheFile = false;
  std::string FContentType = "application/binary";
  std::u16string FEncoding = u"binary";
  std::string FSourceFile;
  std::string FSourceString;
  std::vector<std::string> FHeaders;
  TStreamSlot FStream;
};

// One entry of a message's attachment list: an attachment with the id the envelope uses.
// Records are always free-standing: the list owns them.
class TSOAPAttachmentData : public TSOAPAttachment {
  SKIFF_CLASS(TSOAPAttachmentData, TSOAPAttachment, "SOAPAttachment")
public:
  TSOAPAttachmentData() { SetDataContext(nullptr); }
  const std::string &Id() const noexcept { return FId; }
  void SetId(std::string id) { FId = std::move(id); }
  // Clears SourceFile, stores the cache file and keeps it (the file outlives the record).
  void SetCacheFile(std::string path);

private:
  std::string FId;
};

// The attachments of one message, in order; owns its records.
class TSoapDataList {
public:
  std::size_t Count() const noexcept { return FItems.size(); }
  bool Empty() const noexcept { return FItems.empty(); }
  TSOAPAttachmentData &operator[](std::size_t index) const { return *FItems[index]; }
  TSOAPAttachmentData &Add(std::unique_ptr<TSOAPAttachmentData> record);
  // Destroys every record (and so the files they do not keep).
  void Clear() noexcept { FItems.clear(); }

  auto begin() const noexcept { return FItems.begin(); }
  auto end() const noexcept { return FItems.end(); }

private:
  std::vector<std::unique_ptr<TSOAPAttachmentData>> FItems;
};

// A new attachment id: a fresh GUID in text form without braces.
std::string NewAttachmentId();

// Queues an outgoing attachment under `id`: a record with the header "Content-ID: <id>" takes
// over its data (cache file, else source stream with its ownership, else source string),
// type and encoding. Returns the record.
TSOAPAttachmentData &QueueAttachment(TSoapDataList &list, TSOAPAttachment &attachment,
                                     std::string_view id);

// True when a record id answers the reference ("<" href ">") the envelope uses.
bool AttachmentIdMatches(std::string_view id, std::string_view reference) noexcept;
// The first record whose id matches the reference; nullptr when none does.
TSOAPAttachmentData *ResolveAttachmentRef(const TSoapDataList &list,
                                          std::string_view reference) noexcept;

// Gives an attachment parameter the received part of a record: cache file, headers, type and
// encoding. The file then belongs to the attachment (freed with it), not to the record, and the
// attachment is made free-standing, so it outlives the call.
void TakeOverAttachment(TSOAPAttachment &target, TSOAPAttachment &record);

// As TakeOverAttachment, but the attachment stays with its call: freed after it with the file,
// unless the method sets KeepCacheFile.
void TakeOverPart(TSOAPAttachment &target, TSOAPAttachment &record);
// Gives an attachment parameter the bytes of the element's base64 text, written to a new file
// in `tempDir` (the system's temporary directory when empty) that goes with the attachment.
void ReadInlineAttachment(TXmlNode element, TSOAPAttachment &attachment, std::string_view tempDir);

// The attachment's own part of being written into an envelope: a new id, the element's href
// "cid:" id, and the attachment queued under that id. Returns the id.
std::string WriteAttachmentRef(TXmlNode element, TSOAPAttachment &attachment, TSoapDataList &list);
// The attachment's own part of being read from an envelope: its headers, source file and stream
// are dropped, and the record the element's href names (if any) is taken over. Returns whether
// a record was found.
bool ReadAttachmentRef(TXmlNode element, TSOAPAttachment &attachment, const TSoapDataList &list);

} // namespace skiff
