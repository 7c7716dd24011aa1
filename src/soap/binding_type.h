#pragma once
// How a SOAP message travels: as plain XML (btSoap), as a multipart message with attachments
// (btMime) or as an MTOM/XOP package whose parts hold binary values (btMtom). Shared by the
// invoker, the HTTP dispatch, the attachments and the WSDL generator.
#include <cstdint>

namespace skiff {

enum TWebServiceBindingType : std::uint8_t { btUnknown, btSoap, btHttp, btMime, btDIME, btMtom };

} // namespace skiff
