#pragma once
// MTOM: binary values carried as MIME parts of an XOP package, each named in the envelope by an
// <xop:Include href="cid:..."/> inside the element that holds the value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/stream.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/mime_handler.h>

namespace skiff {

inline constexpr std::string_view XopIncludeNamespace = "http://www.w3.org/2004/08/xop/include";
inline constexpr std::string_view XopMediaType = "application/xop+xml";
// Binary values longer than this many bytes go out as parts when a reply is MTOM.
inline constexpr std::int64_t DefaultMtomThreshold = 1024;

// True for a multipart/related content type whose type parameter is application/xop+xml.
bool IsXopContentType(std::string_view contentType);

// The <xop:Include> element child of `element`; a null node when there is none.
TXmlNode XopIncludeOf(TXmlNode element);

// The part an Include names (its href "cid:" URL unescaped, matched with the Content-ID with or
// without angle brackets). Raises when no part has that id, when two parts have it, or when an
// earlier Include took it (the parts taken so far are in `taken`, which gets this one).
TSOAPAttachmentData &ResolveXopInclude(TXmlNode include, const TSoapDataList &parts,
                                       std::vector<const TSOAPAttachmentData *> &taken);
// Raises for the first part no Include took.
void CheckXopPartsTaken(const TSoapDataList &parts,
                        const std::vector<const TSOAPAttachmentData *> &taken);

// The bytes of a received part, read from its file.
std::vector<std::uint8_t> ReadXopPartBytes(TSOAPAttachmentData &part);

// Writes `element`'s value as a part: an Include child naming a new part that sends `bytes`.
void WriteXopBytes(TXmlNode element, std::string bytes, TSoapDataList &parts);
// The same for the byte array `array` of type `type`. A TByteDynArray's storage moves into the
// part, leaving the array empty: a value is written once, and a large result is not held twice.
void WriteXopByteArray(TXmlNode element, const void *array, PTypeInfo type, TSoapDataList &parts);
// Writes an attachment's bytes into `element`: base64 text when there are at most `threshold`
// of them, else an Include naming a new part that sends them from the attachment's file or
// stream.
void WriteXopAttachment(TXmlNode element, TSOAPAttachment &attachment, std::int64_t threshold,
                        TSoapDataList &parts);

// The binary values of a message, for every binding. Reading: an element holding an Include
// of an XOP request takes its part's bytes. Writing: a value goes out as a part when the reply
// is MTOM and the value is longer than the threshold.
struct TSOAPConvState;
// Fills the byte array `array` of type `type` from the part the element's Include names; false
// (nothing done) when the request is no XOP package or the element holds no Include.
bool ReadXopByteArray(TSOAPConvState &state, TXmlNode element, void *array, PTypeInfo type);
// An attachment parameter: the part of an Include, else the SwA part its href names, else the
// element's base64 text (spooled to a file).
void ReadAttachmentValue(TSOAPConvState &state, TXmlNode element, TSOAPAttachment &attachment);
// Whether `length` bytes go out as a part.
bool XopWanted(const TSOAPConvState &state, std::size_t length) noexcept;
// An attachment result: an XOP part or inline base64 when the reply is MTOM, else an SwA part.
void WriteAttachmentValue(TSOAPConvState &state, TXmlNode element, TSOAPAttachment &attachment);

// The XOP package content type of a reply.
std::string XopContentType();
// An XOP package around `envelope` with the queued parts; the parts' streams move into the body,
// so the list may be cleared right after.
TMultipartBody BuildXopBody(std::string_view envelope, TSoapDataList &parts);

} // namespace skiff
