/*
 * Wraps a signature server object so that Qt code can call it with QVariant and QString while the
 * server sees raw pointers, sizes and out-parameters. A signing call checks its byte arrays first,
 * obtains the server through DefaultInterface(), passes the result code to Verificar(), and only
 * then turns the output into a Qt value with TomarBytes(). Text results follow the same path and
 * end in TomarTexto(). The one piece of state is m_intf, so values such as Location and Reason are
 * kept by the server object and not by the wrapper.
 */
#include "execution/PdfDigitalSignature_TLB.h"

#include "platform/com/ComRegistry.h"
#include "platform/rtl/Exception.h"

#include <QByteArray>

namespace zplexar::execution {

namespace {

// Tests the exact type, because toByteArray() would also convert a QString or a number without
// complaint. An invalid variant is refused too, while an empty QByteArray passes. pStName only
// feeds the message, as in "P_DATA debe ser un arreglo de bytes."
QByteArray BytesDe(const QVariant &pVariant, const char *pStName) {
  if (pVariant.metaType().id() != QMetaType::QByteArray)
    throw rtl::EInvalidCast(
        QStringLiteral("%1 debe ser un arreglo de bytes.").arg(QLatin1String(pStName)));
  return pVariant.toByteArray();
}

// The pointer is borrowed from pBytes, so callers keep the array in a named local until the server
// call returns. An empty array still yields a non-null pointer; the size passed beside it is what
// says there is no data.
const std::uint8_t *Datos(const QByteArray &pBytes) {
  return reinterpret_cast<const std::uint8_t *>(pBytes.constData());
}

// The pointer lives only as long as pStText stays alive and unmodified. No length travels with it,
// so the terminating zero marks the end of the text.
const char16_t *Utf16(const QString &pStText) {
  return reinterpret_cast<const char16_t *>(pStText.utf16());
}

} // namespace

const QString TPdfDigitalSignatureClass::kNotConnected = QStringLiteral(
    "DefaultInterface is NULL. Component is not connected to Server. You must call \"Connect\" "
    "or \"ConnectTo\" before this operation");

TPdfDigitalSignatureClass::TPdfDigitalSignatureClass(QObject *AOwner) : QObject(AOwner) {}

TPdfDigitalSignatureClass::~TPdfDigitalSignatureClass() = default;

TPdfDigitalSignatureClass *TPdfDigitalSignatureClass::Create(QObject *AOwner) {
  return new TPdfDigitalSignatureClass(AOwner);
}

// deleteLater() leaves the wrapper usable until the event loop runs, so the server is let go
// explicitly first. A call made in between would connect again through DefaultInterface().
void TPdfDigitalSignatureClass::Destroy() {
  Disconnect();
  deleteLater();
}

void TPdfDigitalSignatureClass::Connect() {
  // An object already held is kept, including one supplied through ConnectTo().
  if (m_intf)
    return;
  m_intf = com::CreateComObject<signer::_PdfDigitalSignatureClass>(
      QString::fromLatin1(signer::CLASS_PdfDigitalSignatureClass));
}

void TPdfDigitalSignatureClass::ConnectTo(
    std::shared_ptr<signer::_PdfDigitalSignatureClass> svrIntf) {
  m_intf = std::move(svrIntf);
}

void TPdfDigitalSignatureClass::Disconnect() {
  m_intf.reset();
}

// The returned pointer is borrowed: m_intf keeps the ownership, so the pointer must not be held
// across Disconnect() or ConnectTo().
signer::_PdfDigitalSignatureClass *TPdfDigitalSignatureClass::DefaultInterface() {
  if (!m_intf) {
    try {
      Connect();
    } catch (const com::EOleSysError &) {
      // The caller learns only that there is no server, like the original wrapper.
      throw rtl::Exception(kNotConnected);
    }
  }
  return m_intf.get();
}

// Needs m_intf set, which holds because callers evaluate DefaultInterface() as part of the call
// whose result they pass here. It asks that same object for the error text, so it has to run
// before any further server call.
void TPdfDigitalSignatureClass::Verificar(com::HRESULT pHrResult) {
  if (com::Succeeded(pHrResult))
    return;
  char16_t *text = nullptr;
  m_intf->GetErrorInfo(&text);
  QString message = TomarTexto(text);
  // Without server text the code itself is shown. The unsigned cast makes a negative code print as
  // eight hex digits: -2147467259 becomes "0x80004005".
  if (message.isEmpty())
    message = QStringLiteral("El servidor de firma falló con el código 0x%1.")
                  .arg(static_cast<std::uint32_t>(pHrResult), 8, 16, QLatin1Char('0'));
  throw rtl::Exception(message);
}

QString TPdfDigitalSignatureClass::TomarTexto(char16_t *pText) {
  return com::TakeServerString(*m_intf, pText);
}

// The bytes are copied before FreeMemory() gives the buffer back to the server that allocated it;
// swapping the two would read freed memory. The explicit size keeps zero bytes inside the data.
QVariant TPdfDigitalSignatureClass::TomarBytes(std::uint8_t *pData, std::size_t pSize) {
  QByteArray bytes(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pSize));
  m_intf->FreeMemory(pData);
  return bytes;
}

// An obj that holds no such wrapper reaches the server as a null pointer, and the server decides
// the answer. Comparing may connect both wrappers, so it can throw for either.
bool TPdfDigitalSignatureClass::Equals(const QVariant &obj) {
  auto *other = qobject_cast<TPdfDigitalSignatureClass *>(obj.value<QObject *>());
  signer::_PdfDigitalSignatureClass *intf = DefaultInterface();
  std::int16_t result = 0;
  Verificar(intf->Equals(other ? other->DefaultInterface() : nullptr, &result));
  return result != 0;
}

int TPdfDigitalSignatureClass::GetHashCode() {
  std::int32_t result = 0;
  Verificar(DefaultInterface()->GetHashCode(&result));
  return result;
}

QString TPdfDigitalSignatureClass::GetType() {
  char16_t *text = nullptr;
  Verificar(DefaultInterface()->GetType(&text));
  return TomarTexto(text);
}

int TPdfDigitalSignatureClass::SignPDFDocumentWithX505(const QVariant &P_DATA) {
  const QByteArray data = BytesDe(P_DATA, "P_DATA");
  std::int32_t result = 0;
  Verificar(DefaultInterface()->SignPDFDocumentWithX505(
      Datos(data), static_cast<std::size_t>(data.size()), &result));
  return result;
}

// out and size mean something only once Verificar() has returned; on failure it throws and
// TomarBytes() is not reached.
QVariant TPdfDigitalSignatureClass::SignPDFDocumentWithX509(const QVariant &P_DATA) {
  const QByteArray data = BytesDe(P_DATA, "P_DATA");
  std::uint8_t *out = nullptr;
  std::size_t size = 0;
  Verificar(DefaultInterface()->SignPDFDocumentWithX509(
      Datos(data), static_cast<std::size_t>(data.size()), &out, &size));
  return TomarBytes(out, size);
}

// Both arguments are mandatory: a null P_IMAGE raises EInvalidCast before the server is even
// connected.
QVariant TPdfDigitalSignatureClass::SignPDFDocumentWithX509_2(const QVariant &P_DATA,
                                                              const QVariant &P_IMAGE) {
  const QByteArray data = BytesDe(P_DATA, "P_DATA");
  const QByteArray image = BytesDe(P_IMAGE, "P_IMAGE");
  std::uint8_t *out = nullptr;
  std::size_t size = 0;
  Verificar(DefaultInterface()->SignPDFDocumentWithX509_2(
      Datos(data), static_cast<std::size_t>(data.size()), Datos(image),
      static_cast<std::size_t>(image.size()), &out, &size));
  return TomarBytes(out, size);
}

QVariant TPdfDigitalSignatureClass::SignPDFDocumentWithPades(const QVariant &P_DATA,
                                                             const QVariant &P_IMAGE) {
  const QByteArray data = BytesDe(P_DATA, "P_DATA");
  // Here a null variant counts as no image and is sent with size 0, but a non-null value of
  // another type is still refused.
  const QByteArray image = P_IMAGE.isNull() ? QByteArray() : BytesDe(P_IMAGE, "P_IMAGE");
  std::uint8_t *out = nullptr;
  std::size_t size = 0;
  Verificar(DefaultInterface()->SignPDFDocumentWithPades(
      Datos(data), static_cast<std::size_t>(data.size()), Datos(image),
      static_cast<std::size_t>(image.size()), &out, &size));
  return TomarBytes(out, size);
}

// C_INDEX goes to the server unchanged, so its valid range is the server's to define.
QVariant TPdfDigitalSignatureClass::SignPDFDocumentWithX509WithCert(const QVariant &P_DATA,
                                                                    const QVariant &P_IMAGE,
                                                                    int C_INDEX) {
  const QByteArray data = BytesDe(P_DATA, "P_DATA");
  const QByteArray image = BytesDe(P_IMAGE, "P_IMAGE");
  std::uint8_t *out = nullptr;
  std::size_t size = 0;
  Verificar(DefaultInterface()->SignPDFDocumentWithX509WithCert(
      Datos(data), static_cast<std::size_t>(data.size()), Datos(image),
      static_cast<std::size_t>(image.size()), C_INDEX, &out, &size));
  return TomarBytes(out, size);
}

QVariant TPdfDigitalSignatureClass::SignPDFDocumentWithX509WithLoad(const QVariant &P_DATA,
                                                                    int C_INDEX) {
  const QByteArray data = BytesDe(P_DATA, "P_DATA");
  std::uint8_t *out = nullptr;
  std::size_t size = 0;
  Verificar(DefaultInterface()->SignPDFDocumentWithX509WithLoad(
      Datos(data), static_cast<std::size_t>(data.size()), C_INDEX, &out, &size));
  return TomarBytes(out, size);
}

QString TPdfDigitalSignatureClass::ToString() {
  char16_t *text = nullptr;
  Verificar(DefaultInterface()->ToString(&text));
  return TomarTexto(text);
}

QString TPdfDigitalSignatureClass::Location() {
  char16_t *text = nullptr;
  Verificar(DefaultInterface()->get_Location(&text));
  return TomarTexto(text);
}

void TPdfDigitalSignatureClass::SetLocation(const QString &pStValue) {
  Verificar(DefaultInterface()->put_Location(Utf16(pStValue)));
}

QString TPdfDigitalSignatureClass::Reason() {
  char16_t *text = nullptr;
  Verificar(DefaultInterface()->get_Reason(&text));
  return TomarTexto(text);
}

void TPdfDigitalSignatureClass::SetReason(const QString &pStValue) {
  Verificar(DefaultInterface()->put_Reason(Utf16(pStValue)));
}

QString TPdfDigitalSignatureClass::Marca() {
  char16_t *text = nullptr;
  Verificar(DefaultInterface()->get_Marca(&text));
  return TomarTexto(text);
}

void TPdfDigitalSignatureClass::SetMarca(const QString &pStValue) {
  Verificar(DefaultInterface()->put_Marca(Utf16(pStValue)));
}

bool TPdfDigitalSignatureClass::UsaMarca() {
  std::int16_t result = 0;
  Verificar(DefaultInterface()->get_UsaMarca(&result));
  return result != 0;
}

// COM's 16-bit boolean uses -1, all bits set, for true; the readers accept any nonzero value.
void TPdfDigitalSignatureClass::SetUsaMarca(bool pBoValue) {
  Verificar(DefaultInterface()->put_UsaMarca(pBoValue ? -1 : 0));
}

} // namespace zplexar::execution
