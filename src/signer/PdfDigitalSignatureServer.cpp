// The signature server: the object libzplexar_signer.so serves as class
// CLASS_PdfDigitalSignatureClass through `_PdfDigitalSignatureClass`.
//
// Choices of this server: the signer certificate is the PKCS#12 file of the
// settings (see CertificadoFirma.h); the indexed operations take certificate
// C_INDEX of the store folder; SignPDFDocumentWithX505 is not offered and says so.
#include "signer/CertificadoFirma.h"
#include "signer/EstampaPdf.h"
#include "signer/FirmaCms.h"
#include "signer/FirmaPades.h"
#include "signer/PdfDigitalSignatureIntf.h"

#include "platform/rtl/Exception.h"

#include <QDateTime>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace zplexar::signer {

namespace {

using namespace zplexar::com;

const QString kTypeName = QStringLiteral("ZPlexar.Firma.PdfDigitalSignatureClass");

/// An operation this server does not offer.
class ENoSoportado : public rtl::Exception {
public:
  using Exception::Exception;
};

class TPdfDigitalSignatureServer final : public _PdfDigitalSignatureClass {
public:
  HRESULT QueryInterface(const char *pIid, void **ppv) noexcept override {
    if (ppv == nullptr)
      return E_POINTER;
    *ppv = nullptr;
    if (pIid == nullptr || (strcasecmp(pIid, IID) != 0 && strcasecmp(pIid, IID_IUnknown) != 0))
      return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IUnknown *>(this);
    return S_OK;
  }
  std::uint32_t AddRef() noexcept override { return ++m_refCount; }
  std::uint32_t Release() noexcept override {
    const std::uint32_t count = --m_refCount;
    if (count == 0)
      delete this;
    return count;
  }
  HRESULT GetErrorInfo(char16_t **ppText) noexcept override {
    if (ppText == nullptr)
      return E_POINTER;
    *ppText = nullptr;
    if (m_error.isEmpty())
      return S_FALSE;
    return Texto(m_error, ppText);
  }
  void FreeMemory(void *p) noexcept override { std::free(p); }

  HRESULT ToString(char16_t **ppResult) noexcept override {
    return Ejecutar([&] {
      Salida(ppResult);
      return Texto(kTypeName, ppResult);
    });
  }
  HRESULT Equals(_PdfDigitalSignatureClass *pObj, std::int16_t *pResult) noexcept override {
    return Ejecutar([&] {
      Salida(pResult);
      *pResult = pObj == this ? -1 : 0;
      return S_OK;
    });
  }
  HRESULT GetHashCode(std::int32_t *pResult) noexcept override {
    return Ejecutar([&] {
      Salida(pResult);
      const auto address = reinterpret_cast<std::uintptr_t>(this);
      *pResult = static_cast<std::int32_t>(address ^ (address >> 32));
      return S_OK;
    });
  }
  HRESULT GetType(char16_t **ppResult) noexcept override {
    return Ejecutar([&] {
      Salida(ppResult);
      return Texto(kTypeName, ppResult);
    });
  }
  HRESULT SignPDFDocumentWithX505(const std::uint8_t *pData, std::size_t pDataSize,
                                  std::int32_t *pResult) noexcept override {
    return Ejecutar([&] {
      Salida(pResult);
      Bytes(pData, pDataSize);
      *pResult = 0;
      throw ENoSoportado(QStringLiteral(
          "El servidor de firma no ofrece SignPDFDocumentWithX505; use SignPDFDocumentWithX509."));
      return S_OK;
    });
  }
  HRESULT SignPDFDocumentWithX509(const std::uint8_t *pData, std::size_t pDataSize,
                                  std::uint8_t **ppResult,
                                  std::size_t *pResultSize) noexcept override {
    return Ejecutar([&] {
      Salida(ppResult, pResultSize);
      const QByteArray pdf = Documento(pData, pDataSize);
      return Devolver(FirmarCms(pdf, CargarCertificadoConfigurado()), ppResult, pResultSize);
    });
  }
  HRESULT SignPDFDocumentWithX509_2(const std::uint8_t *pData, std::size_t pDataSize,
                                    const std::uint8_t *pImage, std::size_t pImageSize,
                                    std::uint8_t **ppResult,
                                    std::size_t *pResultSize) noexcept override {
    return Ejecutar([&] {
      Salida(ppResult, pResultSize);
      const QByteArray pdf = Documento(pData, pDataSize);
      // The certificate first: a missing one must not cost the stamping.
      const TCertificadoFirma certificate = CargarCertificadoConfigurado();
      const QByteArray stamped = EstamparUltimaPagina(pdf, Bytes(pImage, pImageSize), Marca());
      return Devolver(FirmarCms(stamped, certificate), ppResult, pResultSize);
    });
  }
  HRESULT SignPDFDocumentWithX509WithCert(const std::uint8_t *pData, std::size_t pDataSize,
                                          const std::uint8_t *pImage, std::size_t pImageSize,
                                          std::int32_t pIndex, std::uint8_t **ppResult,
                                          std::size_t *pResultSize) noexcept override {
    return Ejecutar([&] {
      Salida(ppResult, pResultSize);
      const QByteArray pdf = Documento(pData, pDataSize);
      const TCertificadoFirma certificate = CargarCertificadoAlmacen(pIndex);
      const QByteArray stamped = EstamparUltimaPagina(pdf, Bytes(pImage, pImageSize), Marca());
      return Devolver(FirmarCms(stamped, certificate), ppResult, pResultSize);
    });
  }
  HRESULT SignPDFDocumentWithX509WithLoad(const std::uint8_t *pData, std::size_t pDataSize,
                                          std::int32_t pIndex, std::uint8_t **ppResult,
                                          std::size_t *pResultSize) noexcept override {
    return Ejecutar([&] {
      Salida(ppResult, pResultSize);
      const QByteArray pdf = Documento(pData, pDataSize);
      return Devolver(FirmarCms(pdf, CargarCertificadoAlmacen(pIndex)), ppResult, pResultSize);
    });
  }
  HRESULT get_Location(char16_t **ppResult) noexcept override { return Leer(m_location, ppResult); }
  HRESULT put_Location(const char16_t *pValue) noexcept override {
    return Poner(m_location, pValue);
  }
  HRESULT get_Reason(char16_t **ppResult) noexcept override { return Leer(m_reason, ppResult); }
  HRESULT put_Reason(const char16_t *pValue) noexcept override { return Poner(m_reason, pValue); }
  HRESULT get_Marca(char16_t **ppResult) noexcept override { return Leer(m_marca, ppResult); }
  HRESULT put_Marca(const char16_t *pValue) noexcept override { return Poner(m_marca, pValue); }
  HRESULT get_UsaMarca(std::int16_t *pResult) noexcept override {
    return Ejecutar([&] {
      Salida(pResult);
      *pResult = m_usaMarca ? -1 : 0;
      return S_OK;
    });
  }
  HRESULT put_UsaMarca(std::int16_t pValue) noexcept override {
    m_error.clear();
    m_usaMarca = pValue != 0;
    return S_OK;
  }

  HRESULT SignPDFDocumentWithPades(const std::uint8_t *pData, std::size_t pDataSize,
                                   const std::uint8_t *pImage, std::size_t pImageSize,
                                   std::uint8_t **ppResult,
                                   std::size_t *pResultSize) noexcept override {
    return Ejecutar([&] {
      Salida(ppResult, pResultSize);
      const QByteArray pdf = Documento(pData, pDataSize);
      const TCertificadoFirma certificate = CargarCertificadoConfigurado();
      return Devolver(FirmarPdfPades(pdf, Bytes(pImage, pImageSize), Marca(), certificate),
                      ppResult, pResultSize);
    });
  }

private:
  ~TPdfDigitalSignatureServer() = default;

  // No exception crosses the boundary: each becomes a code and the error info.
  template <class F> HRESULT Ejecutar(F &&pOperacion) noexcept {
    m_error.clear();
    try {
      return pOperacion();
    } catch (const ENoSoportado &error) {
      m_error = error.Message();
      return E_NOTIMPL;
    } catch (const rtl::Exception &error) {
      m_error = error.Message();
      return E_FAIL;
    } catch (const std::bad_alloc &) {
      m_error = QStringLiteral("Memoria insuficiente en el servidor de firma.");
      return E_OUTOFMEMORY;
    } catch (const std::exception &error) {
      m_error = QStringLiteral("Error inesperado del servidor de firma: %1")
                    .arg(QString::fromLocal8Bit(error.what()));
      return E_UNEXPECTED;
    }
  }

  template <class... T> static void Salida(T *...pOut) {
    if ((!pOut || ...))
      throw rtl::Exception(
          QStringLiteral("El servidor de firma recibió un resultado sin destino."));
  }

  static QByteArray Bytes(const std::uint8_t *pData, std::size_t pSize) {
    if (pData == nullptr && pSize != 0)
      throw rtl::Exception(QStringLiteral("El servidor de firma recibió datos sin dirección."));
    return QByteArray(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pSize));
  }

  static QByteArray Documento(const std::uint8_t *pData, std::size_t pSize) {
    QByteArray document = Bytes(pData, pSize);
    if (document.isEmpty())
      throw rtl::Exception(QStringLiteral("El documento a firmar está vacío."));
    return document;
  }

  static HRESULT Devolver(const QByteArray &pBytes, std::uint8_t **ppResult,
                          std::size_t *pResultSize) {
    auto *out = static_cast<std::uint8_t *>(std::malloc(std::max<std::size_t>(1, pBytes.size())));
    if (out == nullptr)
      throw std::bad_alloc();
    std::memcpy(out, pBytes.constData(), static_cast<std::size_t>(pBytes.size()));
    *ppResult = out;
    *pResultSize = static_cast<std::size_t>(pBytes.size());
    return S_OK;
  }

  static HRESULT Texto(const QString &pStText, char16_t **ppResult) {
    const std::size_t bytes = (static_cast<std::size_t>(pStText.size()) + 1) * sizeof(char16_t);
    auto *out = static_cast<char16_t *>(std::malloc(bytes));
    if (out == nullptr)
      return E_OUTOFMEMORY;
    std::memcpy(out, pStText.utf16(), bytes);
    *ppResult = out;
    return S_OK;
  }

  HRESULT Leer(const QString &pStValue, char16_t **ppResult) noexcept {
    return Ejecutar([&] {
      Salida(ppResult);
      return Texto(pStValue, ppResult);
    });
  }

  HRESULT Poner(QString &pStTarget, const char16_t *pValue) noexcept {
    return Ejecutar([&] {
      pStTarget = pValue ? QString::fromUtf16(pValue) : QString();
      return S_OK;
    });
  }

  TMarcaFirma Marca() const {
    return {m_usaMarca, m_marca, m_location, m_reason, QDateTime::currentDateTime()};
  }

  std::atomic<std::uint32_t> m_refCount{1};
  QString m_error;
  QString m_location;
  QString m_reason;
  QString m_marca;
  bool m_usaMarca = false;
};

} // namespace

} // namespace zplexar::signer

extern "C" __attribute__((visibility("default"))) zplexar::com::HRESULT
zplexar_com_create(const char *pClsid, const char *pIid, void **ppv) {
  using namespace zplexar::com;
  if (ppv == nullptr)
    return E_POINTER;
  *ppv = nullptr;
  if (pClsid == nullptr || strcasecmp(pClsid, zplexar::signer::CLASS_PdfDigitalSignatureClass) != 0)
    return CLASS_E_CLASSNOTAVAILABLE;
  using zplexar::signer::_PdfDigitalSignatureClass;
  if (pIid == nullptr || (strcasecmp(pIid, _PdfDigitalSignatureClass::IID) != 0 &&
                          strcasecmp(pIid, IID_IUnknown) != 0))
    return E_NOINTERFACE;
  auto *server = new (std::nothrow) zplexar::signer::TPdfDigitalSignatureServer();
  if (server == nullptr)
    return E_OUTOFMEMORY;
  *ppv = static_cast<IUnknown *>(server);
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) zplexar::com::HRESULT
zplexar_com_server_info(const char **ppClsid, const char **ppIid) {
  if (ppClsid == nullptr || ppIid == nullptr)
    return zplexar::com::E_POINTER;
  *ppClsid = zplexar::signer::CLASS_PdfDigitalSignatureClass;
  *ppIid = zplexar::signer::_PdfDigitalSignatureClass::IID;
  return zplexar::com::S_OK;
}
