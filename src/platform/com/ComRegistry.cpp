#include "platform/com/ComRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cstring>
#include <dlfcn.h>

namespace zplexar::com {

namespace {

const QString kClasses = QStringLiteral("classes");
const QString kLibrary = QStringLiteral("library");
const QString kInterface = QStringLiteral("interface");

// Keys are stored upper-case so that lookups ignore case like the original registry.
QString NormalizarClsid(const QString &pStClsid) {
  const QString clsid = pStClsid.trimmed().toUpper();
  if (QUuid::fromString(clsid).isNull() || !clsid.startsWith(u'{'))
    throw EOleSysError(
        QStringLiteral("El identificador de clase \"%1\" no es válido; se espera un GUID entre "
                       "llaves.")
            .arg(pStClsid),
        E_INVALIDARG);
  return clsid;
}

QJsonObject LeerRegistro(const QString &pStRegistry) {
  QFile file(pStRegistry);
  if (!file.exists())
    return {};
  if (!file.open(QIODevice::ReadOnly))
    throw EOleSysError(QStringLiteral("No se pudo leer el registro de clases %1: %2")
                           .arg(pStRegistry, file.errorString()),
                       E_FAIL);
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject() ||
      (doc.object().contains(kClasses) && !doc.object().value(kClasses).isObject()))
    throw EOleSysError(
        QStringLiteral("El registro de clases %1 no es válido: %2")
            .arg(pStRegistry, error.error != QJsonParseError::NoError
                                  ? error.errorString()
                                  : QStringLiteral("se espera un objeto \"classes\"")),
        E_FAIL);
  return doc.object();
}

void EscribirRegistro(const QString &pStRegistry, const QJsonObject &pRoot) {
  const QFileInfo info(pStRegistry);
  if (!QDir().mkpath(info.absolutePath()))
    throw EOleSysError(
        QStringLiteral("No se pudo crear la carpeta del registro de clases %1.").arg(pStRegistry),
        E_FAIL);
  QSaveFile file(pStRegistry);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(QJsonDocument(pRoot).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
    throw EOleSysError(QStringLiteral("No se pudo escribir el registro de clases %1: %2")
                           .arg(pStRegistry, file.errorString()),
                       E_FAIL);
}

// Handles stay open for the life of the process (see the header). pStClsid
// names the class in the message; empty when registering.
void *CargarBiblioteca(const QString &pStLibrary, const QString &pStClsid) {
  static QMutex mutex;
  static QHash<QString, void *> loaded;
  const QMutexLocker lock(&mutex);
  if (void *handle = loaded.value(pStLibrary))
    return handle;
  void *handle = ::dlopen(QFile::encodeName(pStLibrary).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = ::dlerror();
    const QString why = QString::fromLocal8Bit(reason ? reason : "error desconocido");
    throw EOleSysError(
        pStClsid.isEmpty()
            ? QStringLiteral("No se pudo cargar la biblioteca %1: %2").arg(pStLibrary, why)
            : QStringLiteral("No se pudo cargar la biblioteca %1 de la clase %2: %3")
                  .arg(pStLibrary, pStClsid, why),
        CLASS_E_CLASSNOTAVAILABLE);
  }
  loaded.insert(pStLibrary, handle);
  return handle;
}

template <class F> F BuscarFuncion(void *pHandle, const char *pName, const QString &pStLibrary) {
  ::dlerror();
  void *symbol = ::dlsym(pHandle, pName);
  if (symbol == nullptr)
    throw EOleSysError(QStringLiteral("La biblioteca %1 no exporta la función %2.")
                           .arg(pStLibrary, QString::fromLatin1(pName)),
                       CLASS_E_CLASSNOTAVAILABLE);
  F function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol));
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

QString Hex(HRESULT pHrCode) {
  return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(pHrCode), 8, 16, QLatin1Char('0'));
}

} // namespace

EOleSysError::EOleSysError(QString pStMessage, HRESULT pHrCode)
    : rtl::Exception(std::move(pStMessage)), m_code(pHrCode) {}

QString RegistryPath() {
  const QString fromEnv = qEnvironmentVariable("ZPLEXAR_COM_REGISTRY");
  if (!fromEnv.isEmpty())
    return fromEnv;
  const QFileInfo exe(QStringLiteral("/proc/self/exe"));
  const QString beside = QFileInfo(exe.canonicalFilePath())
                             .absoluteDir()
                             .filePath(QStringLiteral("../etc/com-registry.json"));
  if (QFileInfo::exists(beside))
    return QDir::cleanPath(beside);
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty())
    config = QDir::home().filePath(QStringLiteral(".config"));
  return QDir(config).filePath(QStringLiteral("zplexar/com-registry.json"));
}

void Register(const QString &pStClsid, const QString &pStLibrary, const QString &pStIid,
              const QString &pStRegistry) {
  const QString clsid = NormalizarClsid(pStClsid);
  const QFileInfo library(pStLibrary);
  if (!library.isFile())
    throw EOleSysError(QStringLiteral("No existe la biblioteca %1.").arg(pStLibrary), E_INVALIDARG);
  QJsonObject root = LeerRegistro(pStRegistry);
  QJsonObject classes = root.value(kClasses).toObject();
  QJsonObject entry;
  entry.insert(kLibrary, library.absoluteFilePath());
  if (!pStIid.isEmpty())
    entry.insert(kInterface, pStIid.trimmed().toUpper());
  classes.insert(clsid, entry);
  root.insert(kClasses, classes);
  EscribirRegistro(pStRegistry, root);
}

QString RegisterServer(const QString &pStLibrary, const QString &pStRegistry) {
  const QString path = QFileInfo(pStLibrary).absoluteFilePath();
  if (!QFileInfo(path).isFile())
    throw EOleSysError(QStringLiteral("No existe la biblioteca %1.").arg(pStLibrary), E_INVALIDARG);
  void *handle = CargarBiblioteca(path, QString());
  const auto info = BuscarFuncion<TServerInfoFunc>(handle, kServerInfoSymbol, path);
  const char *clsid = nullptr;
  const char *iid = nullptr;
  const HRESULT hr = info(&clsid, &iid);
  if (Failed(hr) || clsid == nullptr)
    throw EOleSysError(QStringLiteral("La biblioteca %1 no informó la clase que sirve (código %2).")
                           .arg(path, Hex(hr)),
                       Failed(hr) ? hr : E_FAIL);
  Register(QString::fromLatin1(clsid), path, iid ? QString::fromLatin1(iid) : QString(),
           pStRegistry);
  return NormalizarClsid(QString::fromLatin1(clsid));
}

bool Unregister(const QString &pStClsid, const QString &pStRegistry) {
  const QString clsid = NormalizarClsid(pStClsid);
  QJsonObject root = LeerRegistro(pStRegistry);
  QJsonObject classes = root.value(kClasses).toObject();
  if (!classes.contains(clsid))
    return false;
  classes.remove(clsid);
  root.insert(kClasses, classes);
  EscribirRegistro(pStRegistry, root);
  return true;
}

std::optional<TClassEntry> Lookup(const QString &pStClsid, const QString &pStRegistry) {
  const QString clsid = NormalizarClsid(pStClsid);
  const QJsonValue value = LeerRegistro(pStRegistry).value(kClasses).toObject().value(clsid);
  if (!value.isObject())
    return std::nullopt;
  const QJsonObject entry = value.toObject();
  return TClassEntry{entry.value(kLibrary).toString(), entry.value(kInterface).toString()};
}

std::shared_ptr<IUnknown> CoCreateInstance(const QString &pStClsid, const QString &pStIid,
                                           const QString &pStRegistry) {
  const std::optional<TClassEntry> entry = Lookup(pStClsid, pStRegistry);
  if (!entry)
    throw EOleSysError(QStringLiteral("La clase %1 no está registrada en %2.")
                           .arg(pStClsid.trimmed().toUpper(), pStRegistry),
                       REGDB_E_CLASSNOTREG);
  if (!QFileInfo(entry->Library).isAbsolute())
    throw EOleSysError(
        QStringLiteral("La biblioteca registrada para la clase %1 no es una ruta absoluta: %2")
            .arg(pStClsid.trimmed().toUpper(), entry->Library),
        CLASS_E_CLASSNOTAVAILABLE);
  void *handle = CargarBiblioteca(entry->Library, pStClsid.trimmed().toUpper());
  const auto create =
      BuscarFuncion<TCreateInstanceFunc>(handle, kCreateInstanceSymbol, entry->Library);
  const QByteArray clsid = pStClsid.trimmed().toUpper().toLatin1();
  const QByteArray iid = pStIid.trimmed().toUpper().toLatin1();
  void *object = nullptr;
  const HRESULT hr = create(clsid.constData(), iid.constData(), &object);
  if (Failed(hr) || object == nullptr)
    throw EOleSysError(
        QStringLiteral("La biblioteca %1 no pudo crear un objeto de la clase %2 (código %3).")
            .arg(entry->Library, QString::fromLatin1(clsid), Hex(hr)),
        Failed(hr) ? hr : E_POINTER);
  return AdoptComObject(static_cast<IUnknown *>(object));
}

QString TakeServerString(IUnknown &pIntf, char16_t *pText) {
  if (pText == nullptr)
    return {};
  QString text = QString::fromUtf16(pText);
  pIntf.FreeMemory(pText);
  return text;
}

} // namespace zplexar::com
