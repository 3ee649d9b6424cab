// The PDF signature component as the module sees it: TPdfDigitalSignatureClass,
// a wrapper that reaches the signature server through the class registry.
#pragma once

#include "signer/PdfDigitalSignatureIntf.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

namespace zplexar::execution {

/// Wrapper of the class CLASS_PdfDigitalSignatureClass. It connects on first
/// use: every operation and property goes through DefaultInterface(). Byte
/// arrays travel as QVariant holding QByteArray (the original's variant byte
/// arrays). Each call checks the server's result code and raises
/// rtl::Exception with the server's message when it failed.
class TPdfDigitalSignatureClass : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Location READ Location WRITE SetLocation)
  Q_PROPERTY(QString Reason READ Reason WRITE SetReason)
  Q_PROPERTY(QString Marca READ Marca WRITE SetMarca)
  Q_PROPERTY(bool UsaMarca READ UsaMarca WRITE SetUsaMarca)

public:
  /// The text DefaultInterface raises when the server cannot be reached.
  static const QString kNotConnected;

  /// Not connected yet; AOwner frees it.
  explicit TPdfDigitalSignatureClass(QObject *AOwner);
  ~TPdfDigitalSignatureClass() override;

  static TPdfDigitalSignatureClass *Create(QObject *AOwner);
  /// Releases the server now and frees the wrapper when control returns to the event loop.
  void Destroy();

  /// Creates the server object if not connected. Throws com::EOleSysError with
  /// the registry's reason (not registered, not loadable, no factory).
  void Connect();
  /// Uses svrIntf (which may be empty: then not connected) instead of the registry.
  void ConnectTo(std::shared_ptr<signer::_PdfDigitalSignatureClass> svrIntf);
  /// Releases the server object; the next use connects again.
  void Disconnect();
  /// The server's interface, connecting if needed. Throws rtl::Exception with
  /// kNotConnected when the class is not registered or cannot be loaded.
  signer::_PdfDigitalSignatureClass *DefaultInterface();

  /// True when obj holds a wrapper (TPdfDigitalSignatureClass *) of the same server object.
  bool Equals(const QVariant &obj);
  int GetHashCode();
  /// The server's type name.
  QString GetType();
  /// Not offered by our server: raises its message.
  int SignPDFDocumentWithX505(const QVariant &P_DATA);
  /// The CMS signed-data (DER) of the PDF bytes P_DATA, as a QByteArray variant.
  QVariant SignPDFDocumentWithX509(const QVariant &P_DATA);
  /// P_DATA with the image P_IMAGE (and the marks when UsaMarca) stamped on its last page, signed.
  QVariant SignPDFDocumentWithX509_2(const QVariant &P_DATA, const QVariant &P_IMAGE);
  /// As SignPDFDocumentWithX509_2 with certificate C_INDEX of the server's certificate store.
  QVariant SignPDFDocumentWithX509WithCert(const QVariant &P_DATA, const QVariant &P_IMAGE,
                                           int C_INDEX);
  /// As SignPDFDocumentWithX509 with certificate C_INDEX of the server's certificate store.
  QVariant SignPDFDocumentWithX509WithLoad(const QVariant &P_DATA, int C_INDEX);
  /// The PDF P_DATA with a signature inside it (PAdES) whose visible stamp is
  /// P_IMAGE (may be empty) and the marks; a byte array.
  QVariant SignPDFDocumentWithPades(const QVariant &P_DATA, const QVariant &P_IMAGE);
  QString ToString();

  QString Location();
  void SetLocation(const QString &pStValue);
  QString Reason();
  void SetReason(const QString &pStValue);
  QString Marca();
  void SetMarca(const QString &pStValue);
  bool UsaMarca();
  void SetUsaMarca(bool pBoValue);

private:
  void Verificar(com::HRESULT pHrResult);
  QString TomarTexto(char16_t *pText);
  QVariant TomarBytes(std::uint8_t *pData, std::size_t pSize);

  std::shared_ptr<signer::_PdfDigitalSignatureClass> m_intf;
};

} // namespace zplexar::execution
