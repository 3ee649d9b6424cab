#include "module/ZPlexarExports.h"

#include "execution/UPlexar.h"
#include "module/ModuloPlexar.h"
#include "module/ParamParser.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Interactor.h"

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <memory>

namespace zplexar::module {

namespace {

// Server identity of this build of the suite.
constexpr char16_t kServerGUID[] = u"{3DAFC5EC-BBF3-4ACA-AA4F-B38BE138D447}";
constexpr char16_t kServerName[] = u"ZPlexar.ZPlexarDmr";
constexpr char16_t kServerGUIDNet[] = u"{18BA4FBD-6C33-494D-86A4-4A95E4CD758A}";
constexpr char16_t kServerNameNet[] = u"ZPlexarBD.ZPlexar";
constexpr char16_t kPublicKeyToken[] = u"fac72269e2cfe9c8";

// The loaded option, freed by ZOpUnLoadDll or the next load. A process that
// ends without unloading leaves it to the system: by then the host's
// application object, and with it every window, may be gone.
struct TModuloCargado {
  std::unique_ptr<TModuloPlexar> Modulo;
  ~TModuloCargado() { static_cast<void>(Modulo.release()); }
} Cargado;
// The form the resize entry points and the window handle use.
QPointer<execution::TFrmPlexar> FrmExportada;

QString Texto(const char16_t *pStTexto) {
  return QString::fromUtf16(pStTexto);
}

void AsegurarAplicacion() {
  if (QCoreApplication::instance()) {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
      throw rtl::Exception(QStringLiteral(
          "La aplicación anfitriona no tiene interfaz gráfica: no se puede mostrar la forma."));
    return;
  }
  // A host without Qt: the application object lives as long as the process,
  // since windows of later loads need it too.
  static int argc = 1;
  static char nombre[] = "zplexar";
  static char *argv[] = {nombre, nullptr};
  new QApplication(argc, argv);
}

void Descargar() {
  FrmExportada = nullptr;
  Cargado.Modulo.reset();
}

// pArgs: the eight texts of the load entry points, arguments 2 to 9.
ZWindowHandle Cargar(const std::array<QString, 8> &pArgs) {
  using namespace framework;
  // A second load without an unload starts afresh instead of leaving two forms.
  Descargar();

  gStParSrv = pArgs[2];
  gStParUsu = pArgs[3];
  gStParPas = pArgs[4];
  gStParEmp = pArgs[5];
  gStParHpv = pArgs[6];
  gStAliasCnx = pArgs[1];
  if (!rtl::Trim(gStParHpv).isEmpty())
    ParamParser::Parse(gStParHpv);
  gStProtocolo = pArgs[0];
  gStServerGUID = Texto(kServerGUID);
  gStServerName = Texto(kServerName);
  gStServerGUIDNet = Texto(kServerGUIDNet);
  gStServerNameNet = Texto(kServerNameNet);
  gStPublicKeyToken = Texto(kPublicKeyToken);
  // One piece: a version without a date; further pieces are not used.
  const QStringList piezas = pArgs[7].split(u';');
  gStVersionCliente = piezas.value(0);
  gStFechaCliente = piezas.value(1);

  AsegurarAplicacion();
  // Qt's own dialogs (files, printing, message box buttons) in Spanish, also
  // inside a host that did not load Qt's translations itself.
  ui::InstallQtTranslations();
  Cargado.Modulo = TModuloPlexar::Crear();
  FrmExportada = &Cargado.Modulo->FrmPlexar();
  return static_cast<ZWindowHandle>(FrmExportada->winId());
}

void DarBstr(ZBSTR *pResult, const char16_t *pStTexto) {
  if (!pResult)
    return;
  ZSysFreeString(*pResult);
  *pResult = ZSysAllocString(pStTexto);
}

// StrToInt: optional blanks before, an optional sign, decimal digits, 32 bits.
int EnteroDeTexto(const QString &pStTexto) {
  static const QRegularExpression kEntero(QStringLiteral("^ *[+-]?[0-9]+$"));
  bool ok = kEntero.match(pStTexto).hasMatch();
  const qint64 valor = ok ? pStTexto.trimmed().toLongLong(&ok) : 0;
  if (!ok || valor < INT32_MIN || valor > INT32_MAX)
    throw rtl::EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(pStTexto));
  return static_cast<int>(valor);
}

} // namespace

} // namespace zplexar::module

using namespace zplexar::module;

ZWindowHandle ZOpLoadDll(void *pIgnorado, ZBSTR pStProtocolo, ZBSTR pStAlias, ZBSTR pStServidor,
                         ZBSTR pStUsuario, ZBSTR pStPassword, ZBSTR pStEmpresa, ZBSTR pStParametros,
                         ZBSTR pStVersion) {
  Q_UNUSED(pIgnorado);
  return Cargar({QStringFromZBstr(pStProtocolo), QStringFromZBstr(pStAlias),
                 QStringFromZBstr(pStServidor), QStringFromZBstr(pStUsuario),
                 QStringFromZBstr(pStPassword), QStringFromZBstr(pStEmpresa),
                 QStringFromZBstr(pStParametros), QStringFromZBstr(pStVersion)});
}

ZWindowHandle ZOpLoadDllW(void *pIgnorado, const char16_t *pStProtocolo, const char16_t *pStAlias,
                          const char16_t *pStServidor, const char16_t *pStUsuario,
                          const char16_t *pStPassword, const char16_t *pStEmpresa,
                          const char16_t *pStParametros, const char16_t *pStVersion) {
  Q_UNUSED(pIgnorado);
  return Cargar({QStringFromWide(pStProtocolo), QStringFromWide(pStAlias),
                 QStringFromWide(pStServidor), QStringFromWide(pStUsuario),
                 QStringFromWide(pStPassword), QStringFromWide(pStEmpresa),
                 QStringFromWide(pStParametros), QStringFromWide(pStVersion)});
}

void ZOpUnLoadDll() {
  Descargar();
}

void getServerGuidNet(ZBSTR *pResult) {
  DarBstr(pResult, kServerGUIDNet);
}
void getServerNameNet(ZBSTR *pResult) {
  DarBstr(pResult, kServerNameNet);
}
void getServerPublicT(ZBSTR *pResult) {
  DarBstr(pResult, kPublicKeyToken);
}

void getServerGuidNetW(const char16_t **pResult) {
  if (pResult)
    *pResult = kServerGUIDNet;
}
void getServerNameNetW(const char16_t **pResult) {
  if (pResult)
    *pResult = kServerNameNet;
}
void getServerPublicTW(const char16_t **pResult) {
  if (pResult)
    *pResult = kPublicKeyToken;
}

void CambiarAltura(int pInAlto) {
  if (FrmExportada)
    FrmExportada->CambiarAltura(pInAlto);
}

void CambiarTamano(int pInAncho, int pInAlto) {
  if (FrmExportada)
    FrmExportada->CambiarTamano(pInAncho, pInAlto);
}

void CambiarTamanoW(const char16_t *pStAncho, const char16_t *pStAlto) {
  const int ancho = EnteroDeTexto(QStringFromZUStr(pStAncho));
  const int alto = EnteroDeTexto(QStringFromZUStr(pStAlto));
  CambiarTamano(ancho, alto);
}
