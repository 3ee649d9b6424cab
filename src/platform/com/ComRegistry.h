// Class registry: a class id (a GUID string in braces) names the shared library
// that serves it, and CoCreateInstance loads that library and asks its factory
// for an object.
//
// The registry is a JSON file
//   { "classes": { "{CLSID}": { "library": "/abs/lib.so", "interface": "{IID}" } } }
// whose path is RegistryPath(). A library, once loaded, stays loaded until the
// process ends: served libraries link Qt and may have registered types or
// plugins that must outlive every object they handed out.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/rtl/Exception.h"

#include <QString>
#include <memory>
#include <optional>

namespace zplexar::com {

/// A class that is not registered, a library that cannot be loaded or has no
/// factory, a factory that refuses, or a registry file that cannot be read or written.
/// Code() is the COM result code of the failure.
class EOleSysError : public rtl::Exception {
public:
  EOleSysError(QString pStMessage, HRESULT pHrCode);
  HRESULT Code() const noexcept { return m_code; }

private:
  HRESULT m_code;
};

/// One registered class.
struct TClassEntry {
  QString Library;   ///< absolute path of the shared library
  QString Interface; ///< the interface id it serves (may be empty)
};

/// The registry file in use: $ZPLEXAR_COM_REGISTRY when set and not empty;
/// else etc/com-registry.json beside the folder of the running program (a
/// build tree: build/bin/x → build/etc/com-registry.json) when that file
/// exists; else $XDG_CONFIG_HOME/zplexar/com-registry.json, or
/// ~/.config/zplexar/com-registry.json when XDG_CONFIG_HOME is not set.
QString RegistryPath();

/// Adds or replaces the entry of pStClsid. pStLibrary is made absolute. The file
/// and its folder are created when missing and written atomically. Throws
/// EOleSysError for an ill-formed class id, a library that does not exist, or
/// a registry that cannot be read or written; the file is then unchanged.
void Register(const QString &pStClsid, const QString &pStLibrary, const QString &pStIid = {},
              const QString &pStRegistry = RegistryPath());

/// Loads pStLibrary, asks it which class and interface it serves and registers
/// them. Returns the class id. Throws EOleSysError when the library cannot be
/// loaded or does not export `zplexar_com_server_info`.
QString RegisterServer(const QString &pStLibrary, const QString &pStRegistry = RegistryPath());

/// Removes the entry of pStClsid; returns false when it was not registered.
/// A missing registry file counts as empty. Throws EOleSysError when the file
/// cannot be read or written.
bool Unregister(const QString &pStClsid, const QString &pStRegistry = RegistryPath());

/// The entry of pStClsid, or nothing. Class ids compare ignoring case. A
/// missing registry file counts as empty; an unreadable or ill-formed one throws EOleSysError.
std::optional<TClassEntry> Lookup(const QString &pStClsid,
                                  const QString &pStRegistry = RegistryPath());

/// Creates an object of class pStClsid seen as interface pStIid: looks the
/// class up, loads its library (RTLD_NOW | RTLD_LOCAL), calls its factory. The
/// returned pointer holds the object's one reference and releases it when the
/// last copy goes. Throws EOleSysError (REGDB_E_CLASSNOTREG when not registered,
/// the factory's code when it refuses).
std::shared_ptr<IUnknown> CoCreateInstance(const QString &pStClsid, const QString &pStIid,
                                           const QString &pStRegistry = RegistryPath());

/// CoCreateInstance for an interface type T with a static `IID` member.
template <class T>
std::shared_ptr<T> CreateComObject(const QString &pStClsid,
                                   const QString &pStRegistry = RegistryPath()) {
  return std::static_pointer_cast<T>(
      CoCreateInstance(pStClsid, QString::fromLatin1(T::IID), pStRegistry));
}

/// Wraps an interface pointer the caller already holds one reference of
/// (nullptr gives an empty pointer).
template <class T> std::shared_ptr<T> AdoptComObject(T *pIntf) {
  if (pIntf == nullptr)
    return {};
  return std::shared_ptr<T>(pIntf, [](T *p) { p->Release(); });
}

/// Text handed out by a server as UTF-16, freed through pIntf->FreeMemory.
/// nullptr gives an empty string.
QString TakeServerString(IUnknown &pIntf, char16_t *pText);

} // namespace zplexar::com
