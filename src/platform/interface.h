#pragma once
// The root interface of everything reached through interfaces, and the invokable marker.
// Every interface carries its identifier as `static constexpr TGUID IID`; QueryInterface hands
// out the IInterface base of the asked interface, so static_cast to that interface is exact.
#include <cstdint>

#include <skiff/platform/guid.h>
#include <skiff/platform/ref_counted.h>

namespace skiff {

using HResult = std::int32_t;

constexpr HResult S_OK = 0;
constexpr HResult S_FALSE = 1;
constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001u);
constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002u);
constexpr HResult E_UNEXPECTED = static_cast<HResult>(0x8000FFFFu);

constexpr bool Failed(HResult hr) noexcept { return hr < 0; }

struct IInterface {
  static constexpr TGUID IID = GuidLiteral("{00000000-0000-0000-C000-000000000046}");
  // On success *obj holds an added reference to the asked interface; otherwise nullptr.
  virtual HResult QueryInterface(const TGUID &iid, IInterface **obj) = 0;
  virtual int AddRef() = 0;
  virtual int Release() = 0;

protected:
  ~IInterface() = default;
};

// Marker of interfaces that can be called remotely; described with their methods.
struct IInvokable : IInterface {
  static constexpr TGUID IID = GuidLiteral("{E37D3652-0C86-42C9-918C-467C91611301}");
};

// The automation interface; this server never implements its four slots beyond refusing them.
struct IDispatch : IInterface {
  static constexpr TGUID IID = GuidLiteral("{00020400-0000-0000-C000-000000000046}");
  virtual HResult GetTypeInfoCount(int &count) = 0;
  virtual HResult GetTypeInfo(int index, int localeId, IInterface **typeInfo) = 0;
  virtual HResult GetIDsOfNames(const TGUID &iid, const char16_t *const *names, int nameCount,
                                int localeId, std::int32_t *dispIds) = 0;
  virtual HResult Invoke(std::int32_t dispId, const TGUID &iid, int localeId, std::uint16_t flags,
                         void *params, void *varResult, void *excepInfo, unsigned *argErr) = 0;
};

// Asks `from` for interface I; an empty reference when it does not implement it.
template <class I> TRef<I> QueryAs(IInterface *from) {
  IInterface *got = nullptr;
  if (from == nullptr || Failed(from->QueryInterface(I::IID, &got)) || got == nullptr)
    return TRef<I>();
  return TRef<I>::Adopt(static_cast<I *>(got));
}

} // namespace skiff
