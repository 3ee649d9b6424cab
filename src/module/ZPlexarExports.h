// Module boundary: the twelve entry points of libzplexar.so.
//
// The host loads the library, calls ZOpLoadDll or ZOpLoadDllW with the session
// parameters, embeds the window whose handle it gets back, forwards resizes and
// finally calls ZOpUnLoadDll. Everything runs on the host's GUI thread.
//
// Ordinals of the library these entry points keep (the linker version script
// libzplexar.map lists them too):
//   1 CambiarTamanoW     2 CambiarTamano      3 CambiarAltura
//   4 getServerPublicTW  5 getServerNameNetW  6 getServerGuidNetW
//   7 ZOpLoadDllW        8 getServerPublicT   9 getServerNameNet
//  10 getServerGuidNet  11 ZOpUnLoadDll      12 ZOpLoadDll
//
// Calling conventions: the register and stdcall conventions of the original
// collapse on Linux x86-64 to the one C calling convention; the result that the
// register convention returned through a hidden pointer is an explicit pointer
// argument here.
//
// Failures (connection, sign-in, creation of the data module or the form,
// a text that is not a number) leave the entry point as C++ exceptions
// derived from std::exception; what() is the Spanish message in UTF-8. A host
// built with the same compiler catches them as std::exception.
#pragma once

#include "module/ZBstr.h"

#include <cstdint>

#define ZPLEXAR_EXPORT extern "C" __attribute__((visibility("default")))

/// The window handle of a loaded form (QWidget::winId()); 0 for none.
using ZWindowHandle = std::uintptr_t;

/// Loads the option: stores the session parameters, parses the launch
/// parameter string, assigns the server identity, creates the data module and
/// the form (which signs in and loads the template tree) and returns the form's
/// window handle. The ZBSTR arguments stay the caller's. pIgnorado is not read.
/// A load while the option is loaded unloads it first. Without a Qt application
/// object in the process one is made.
ZPLEXAR_EXPORT ZWindowHandle
ZOpLoadDll(void *pIgnorado, zplexar::module::ZBSTR pStProtocolo, zplexar::module::ZBSTR pStAlias,
           zplexar::module::ZBSTR pStServidor, zplexar::module::ZBSTR pStUsuario,
           zplexar::module::ZBSTR pStPassword, zplexar::module::ZBSTR pStEmpresa,
           zplexar::module::ZBSTR pStParametros, zplexar::module::ZBSTR pStVersion);
/// The same with null-terminated UTF-16 strings, read at the call and copied.
ZPLEXAR_EXPORT ZWindowHandle ZOpLoadDllW(void *pIgnorado, const char16_t *pStProtocolo,
                                         const char16_t *pStAlias, const char16_t *pStServidor,
                                         const char16_t *pStUsuario, const char16_t *pStPassword,
                                         const char16_t *pStEmpresa, const char16_t *pStParametros,
                                         const char16_t *pStVersion);
/// Closes and frees the form, then frees the data module. Harmless when
/// nothing is loaded (a second unload does nothing).
ZPLEXAR_EXPORT void ZOpUnLoadDll();

/// Store a new ZBSTR in *pResult (the caller frees it with ZSysFreeString); a
/// ZBSTR already in *pResult is freed first, so *pResult must be null or a
/// ZBSTR the caller owns.
ZPLEXAR_EXPORT void getServerGuidNet(zplexar::module::ZBSTR *pResult);
ZPLEXAR_EXPORT void getServerNameNet(zplexar::module::ZBSTR *pResult);
ZPLEXAR_EXPORT void getServerPublicT(zplexar::module::ZBSTR *pResult);

/// Store in *pResult the address of a constant null-terminated UTF-16 string
/// that lives as long as the library; the caller must not free it.
ZPLEXAR_EXPORT void getServerGuidNetW(const char16_t **pResult);
ZPLEXAR_EXPORT void getServerNameNetW(const char16_t **pResult);
ZPLEXAR_EXPORT void getServerPublicTW(const char16_t **pResult);

/// Resize the loaded form; nothing happens when no form is loaded.
ZPLEXAR_EXPORT void CambiarAltura(int pInAlto);
ZPLEXAR_EXPORT void CambiarTamano(int pInAncho, int pInAlto);
/// Both texts are reference-counted strings (ZUStr) holding decimal integers;
/// the first is the width. A text that is not a decimal integer throws
/// rtl::EConvertError "'<text>' no es un valor entero válido".
ZPLEXAR_EXPORT void CambiarTamanoW(const char16_t *pStAncho, const char16_t *pStAlto);

/// Function-pointer types for hosts that resolve the entry points at run time.
namespace zplexar::module {
using TZOpLoadDllW = ZWindowHandle (*)(void *, const char16_t *, const char16_t *, const char16_t *,
                                       const char16_t *, const char16_t *, const char16_t *,
                                       const char16_t *, const char16_t *);
using TZOpLoadDll = ZWindowHandle (*)(void *, ZBSTR, ZBSTR, ZBSTR, ZBSTR, ZBSTR, ZBSTR, ZBSTR,
                                      ZBSTR);
using TZOpUnLoadDll = void (*)();
using TGetServerBstr = void (*)(ZBSTR *);
using TGetServerWide = void (*)(const char16_t **);
using TCambiarAltura = void (*)(int);
using TCambiarTamano = void (*)(int, int);
using TCambiarTamanoW = void (*)(const char16_t *, const char16_t *);
} // namespace zplexar::module
