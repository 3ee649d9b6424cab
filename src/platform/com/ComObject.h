// COM-like object model: result codes, the base interface every served class
// implements, and the C entry points a server library exports.
//
// The boundary between a client and a server library is a stable ABI: plain
// virtual functions taking and returning simple types, strings as nul-terminated
// UTF-16, memory a server hands out freed by that server's own FreeMemory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zplexar::com {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool Succeeded(HRESULT pHrResult) {
  return pHrResult >= 0;
}
constexpr bool Failed(HRESULT pHrResult) {
  return pHrResult < 0;
}

/// Base of every served interface. An object starts with one reference (the
/// one its factory hands out) and frees itself when Release drops the count to 0.
class IUnknown {
public:
  /// Stores in *ppv the object seen as the interface pIid (a GUID string in
  /// braces) with one more reference; E_NOINTERFACE and *ppv = nullptr if the
  /// object does not serve it.
  virtual HRESULT QueryInterface(const char *pIid, void **ppv) noexcept = 0;
  virtual std::uint32_t AddRef() noexcept = 0;
  virtual std::uint32_t Release() noexcept = 0;
  /// The description of the failure of the last call on this object that
  /// returned a failure code: nul-terminated UTF-16 allocated by the server
  /// (free it with FreeMemory). *ppText = nullptr and S_FALSE when there is none.
  virtual HRESULT GetErrorInfo(char16_t **ppText) noexcept = 0;
  /// Frees memory this object handed out through an out parameter; nullptr is ignored.
  virtual void FreeMemory(void *p) noexcept = 0;

protected:
  ~IUnknown() = default;
};

/// `zplexar_com_create`: creates an object of class pClsid seen as interface
/// pIid and stores it in *ppv with one reference. CLASS_E_CLASSNOTAVAILABLE
/// when the library does not serve the class, E_NOINTERFACE for the interface.
using TCreateInstanceFunc = HRESULT (*)(const char *pClsid, const char *pIid, void **ppv);
/// `zplexar_com_server_info`: the class id and interface id the library serves
/// (static strings of the library), used by the registration tool.
using TServerInfoFunc = HRESULT (*)(const char **ppClsid, const char **ppIid);

inline constexpr char kCreateInstanceSymbol[] = "zplexar_com_create";
inline constexpr char kServerInfoSymbol[] = "zplexar_com_server_info";

/// The id every object answers to in QueryInterface.
inline constexpr char IID_IUnknown[] = "{00000000-0000-0000-C000-000000000046}";

} // namespace zplexar::com
