#include <skiff/soap/attachment.h>

#include <cstdio>

#include <skiff/platform/base64.h>
#include <skiff/platform/format.h>
#include <skiff/platform/guid.h>
#include <skiff/platform/temp_dir.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

void DeleteFileQuietly(const std::string &path) noexcept {
  if (!path.empty())
    DeleteFile(path); // a file already gone is what we wanted anyway
}

} // namespace

// ---- TFileStream ------------------------------------------------------------------------------

TFileStream::TFileStream(const std::string &path) : FFile(path, fmOpenRead) {}

std::size_t TFileStream::Read(void *buffer, std::size_t count) { return FFile.Read(buffer, count); }

std::size_t TFileStream::Write(const void *buffer, std::size_t count) {
  FFile.WriteAll(buffer, count);
  return count;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
  case soBeginning:
    return FFile.Seek(offset, SEEK_SET);
  case soCurrent:
    return FFile.Seek(offset, SEEK_CUR);
  case soEnd:
    return FFile.Seek(offset, SEEK_END);
  }
  // Reached only for a value outside the three enumerators, which is then treated as an offset
  // from the start.
  return FFile.Seek(offset, SEEK_SET);
}

// ---- TSOAPAttachment --------------------------------------------------------------------------

TSOAPAttachment::~TSOAPAttachment() {
  // The stream may be reading the cache file, so it is let go before the file is deleted; some
  // platforms refuse to delete an open file.
  ReleaseStream();
  if (!FKeepCacheFile)
    DeleteFileQuietly(FCacheFile);
}

void TSOAPAttachment::ClearSource() noexcept {
  ReleaseStream();
  FSourceFile.clear();
  // A received file nobody keeps would stay on disk once its name is forgotten.
  if (!FKeepCacheFile)
    DeleteFileQuietly(FCacheFile);
  FCacheFile.clear();
}

// An empty path only clears the name and leaves the current stream in use. Otherwise the type and
// encoding are filled in where unset, and the stream is dropped so that SourceStream does not go
// on returning the old content.
void TSOAPAttachment::SetSourceFile(std::string path) {
  FSourceFile = std::move(path);
  if (FSourceFile.empty())
    return;
  if (FContentType.empty())
    FContentType = "application/binary";
  if (FEncoding.empty())
    FEncoding = u"8bit";
  ReleaseStream();
}

// Expects FStream to hold the new stream already. Null changes nothing, so the file names survive
// and SourceStream can still open them.
void TSOAPAttachment::SetNewStream(TStream *stream) {
  if (!stream)
    return;
  FSourceFile.clear();
  if (!FKeepCacheFile)
    DeleteFileQuietly(FCacheFile);
  FCacheFile.clear();
  FEncoding.clear();
  FContentType = "application/binary";
  // Reading starts at the beginning, wherever the caller left the position.
  stream->SetPosition(0);
}

void TSOAPAttachment::SetSourceStream(TStream *stream) {
  if (stream != nullptr && stream == FStream.Get()) {
    // The current stream: only its ownership changes, so the caller frees it from now on.
    (void)FStream.TakeOwnership().release();
    return;
  }
  FStream.SetReference(stream);
  SetNewStream(stream);
}

void TSOAPAttachment::SetSourceStream(std::unique_ptr<TStream> stream) {
  // The plain pointer is kept because moving the stream into FStream empties the parameter, and
  // SetNewStream still needs the address.
  TStream *raw = stream.get();
  if (raw != nullptr && raw == FStream.Get()) {
    // The current stream: only its ownership changes. Already owned, the second owner given
    // here must not free it as well.
    if (FStream.Ownership() == soOwned)
      (void)stream.release();
    else
      FStream.SetOwned(std::move(stream));
    return;
  }
  FStream.SetOwned(std::move(stream));
  SetNewStream(raw);
}

void TSOAPAttachment::SetSourceString(std::string text) {
  if (!text.empty()) {
    FSourceFile.clear();
    if (!FKeepCacheFile)
      DeleteFileQuietly(FCacheFile);
    FCacheFile.clear();
  }
  FSourceString = std::move(text);
  // The text must be stored first, since the stream is built from the member. From here on
  // SourceStream returns this stream, ahead of any file.
  FStream.SetOwned(std::make_unique<TMemoryStream>(FSourceString));
  FContentType = "text/plain";
}

// The order is current stream, cache file, source file: with both paths set, the cache file is
// opened. The attachment keeps ownership of a stream opened here, and later calls return the same
// one. Null means that there is neither a stream nor a path.
TStream *TSOAPAttachment::SourceStream() {
  if (FStream.Get())
    return FStream.Get();
  const std::string &path = !FCacheFile.empty() ? FCacheFile : FSourceFile;
  if (path.empty())
    return nullptr;
  FStream.SetOwned(std::make_unique<TFileStream>(path));
  return FStream.Get();
}

void TSOAPAttachment::TakeReceivedData(TSOAPAttachment &from) {
  // The old file goes only if it is not the one being taken over; with equal names this would
  // delete the content just received.
  if (!FKeepCacheFile && FCacheFile != from.FCacheFile)
    DeleteFileQuietly(FCacheFile);
  FCacheFile = from.FCacheFile;
  FHeaders = from.FHeaders;
  FContentType = from.FContentType;
  FEncoding = from.FEncoding;
  // The file is now ours to delete (unless we are told to keep it); the record lets go.
  from.FKeepCacheFile = true;
}

void TSOAPAttachmentData::SetCacheFile(std::string path) {
  // Comes before the keep flag is set, so that an earlier cache file is still handled under its
  // old flag. A caller that wants the new file deleted must clear the flag afterwards, as
  // QueueAttachment does.
  ClearSource();
  AssignCacheFile(std::move(path));
  SetKeepCacheFile(true);
}

// ---- TSoapDataList ----------------------------------------------------------------------------

TSOAPAttachmentData &TSoapDataList::Add(std::unique_ptr<TSOAPAttachmentData> record) {
  FItems.push_back(std::move(record));
  // The record lives on the heap, so this reference stays valid as the list grows, for as long as
  // the record stays in it.
  return *FItems.back();
}

// ---- references in the envelope ---------------------------------------------------------------

std::string NewAttachmentId() {
  const std::string text = GUIDToString(CreateGUID());
  // The braced text has 38 characters, which leaves 36.
  return text.substr(1, text.size() - 2); // without the braces
}

TSOAPAttachmentData &QueueAttachment(TSoapDataList &list, TSOAPAttachment &attachment,
                                     std::string_view id) {
  auto record = std::make_unique<TSOAPAttachmentData>();
  record->SetId(std::string(id));
  record->Headers().push_back("Content-ID: <" + std::string(id) + ">");
  if (!attachment.CacheFile().empty()) {
    record->SetCacheFile(attachment.CacheFile());
    // The record now deletes the file when the attachment would have: the attachment may be
    // freed with its call before the response body is read from the file.
    record->SetKeepCacheFile(attachment.KeepCacheFile());
    attachment.SetKeepCacheFile(true);
  } else if (TStream *stream = attachment.SourceStream()) {
    // An owned stream moves into the record and outlives the attachment. A borrowed one stays
    // borrowed, so its owner must keep it alive until the record has been sent.
    if (attachment.StreamOwnership() == soOwned)
      record->SetSourceStream(attachment.TakeStreamOwnership());
    else
      record->SetSourceStream(stream);
  } else {
    record->SetSourceString(attachment.SourceString());
  }
  // These must follow the source setters, which overwrite the type and, for streams, clear the
  // encoding.
  record->SetContentType(attachment.ContentType());
  record->SetEncoding(attachment.Encoding());
  return list.Add(std::move(record));
}

// References arrive in angle brackets. For id "<ab>" and reference "<cid:ab>", the text after the
// colon is "ab>", which equals the id without its first character. Case is ignored.
bool AttachmentIdMatches(std::string_view id, std::string_view reference) noexcept {
  const auto afterColon = [&] {
    const std::size_t colon = reference.find(':');
    return colon == std::string_view::npos ? reference : reference.substr(colon + 1);
  };
  const auto bracketed = [&](std::string_view text) {
    // The length test comes first and also guards id[0]: an empty id can never be one longer than
    // the text.
    return id.size() == text.size() + 1 && id[0] == '<' && SameTextIgnoreCase(id.substr(1), text);
  };
  // The length test keeps substr in range; an exception here would end the program, as the
  // function is noexcept.
  if (reference.size() >= 5 && SameTextIgnoreCase(reference.substr(1, 4), "cid:"))
    return bracketed(afterColon());
  // The colon here belongs to the address itself, so the whole reference is compared, brackets
  // included.
  if (reference.size() >= 8 && SameTextIgnoreCase(reference.substr(1, 7), "http://"))
    return SameTextIgnoreCase(id, reference);
  return bracketed(afterColon());
}

// The first match wins. The list still owns the record, and null means that nothing matched.
TSOAPAttachmentData *ResolveAttachmentRef(const TSoapDataList &list,
                                          std::string_view reference) noexcept {
  for (const auto &record : list)
    if (AttachmentIdMatches(record->Id(), reference))
      return record.get();
  return nullptr;
}

// For an id X, the element gets "cid:X" and the record's header gets "<X>"; the bare X is
// returned.
std::string WriteAttachmentRef(TXmlNode element, TSOAPAttachment &attachment, TSoapDataList &list) {
  std::string id = NewAttachmentId();
  element.SetAttribute("href", "cid:" + id);
  QueueAttachment(list, attachment, id);
  return id;
}

bool ReadAttachmentRef(TXmlNode element, TSOAPAttachment &attachment, const TSoapDataList &list) {
  // Cleared before the lookup, so that even a failed one leaves no old headers, source path or
  // stream. The cache file stays until a record is found.
  attachment.FHeaders.clear();
  attachment.FSourceFile.clear();
  attachment.ReleaseStream();
  // Appended in place: GCC 12 at -O3 flags "<" + std::string(...) as an overlapping copy.
  std::string reference = "<";
  reference += element.Attribute("href").Value();
  reference += '>';
  TSOAPAttachmentData *record = ResolveAttachmentRef(list, reference);
  if (!record)
    return false;
  TakeOverAttachment(attachment, *record);
  return true;
}

void TakeOverAttachment(TSOAPAttachment &target, TSOAPAttachment &record) {
  TakeOverPart(target, record);
  target.SetDataContext(nullptr);
}

void TakeOverPart(TSOAPAttachment &target, TSOAPAttachment &record) {
  target.FHeaders.clear();
  target.FSourceFile.clear();
  target.ReleaseStream();
  target.TakeReceivedData(record);
}

void ReadInlineAttachment(TXmlNode element, TSOAPAttachment &attachment, std::string_view tempDir) {
  const std::vector<std::uint8_t> bytes = Base64Decode(element.Text());
  std::string path;
  TFile file;
  try {
    file = CreateProcessTempFile(tempDir, "CorvaneSoapAttachment", path);
  } catch (const EFileError &) {
    throw Exception("No access to temporary file");
  }
  attachment.ClearSource();
  attachment.FHeaders.clear();
  attachment.FKeepCacheFile = false;
  attachment.FCacheFile = path;
  file.WriteAll(bytes.data(), bytes.size());
}

} // namespace skiff
