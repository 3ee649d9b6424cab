// The built libzplexar.so as a host sees it: its dynamic symbol table, and
// every entry point reached through dlopen in a process that has no Qt
// application object of its own.
#include "module/ZBstr.h"
#include "module/ZPlexarExports.h"

#include "fixtures/BaseEmbebida.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace zplexar::module {
namespace {

struct TExportacion {
  int Ordinal;
  const char *Nombre;
};
constexpr TExportacion kExportaciones[] = {
    {1, "CambiarTamanoW"},    {2, "CambiarTamano"},     {3, "CambiarAltura"},
    {4, "getServerPublicTW"}, {5, "getServerNameNetW"}, {6, "getServerGuidNetW"},
    {7, "ZOpLoadDllW"},       {8, "getServerPublicT"},  {9, "getServerNameNet"},
    {10, "getServerGuidNet"}, {11, "ZOpUnLoadDll"},     {12, "ZOpLoadDll"},
};

QSet<QString> NombresEsperados() {
  QSet<QString> nombres;
  for (const TExportacion &e : kExportaciones)
    nombres.insert(QString::fromLatin1(e.Nombre));
  return nombres;
}

TEST(LibZPlexar, ExportsExactlyTheTwelveEntryPoints) {
  QProcess nm;
  nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                  QStringLiteral(ZPLEXAR_LIBRARY_PATH)});
  ASSERT_TRUE(nm.waitForFinished(-1));
  ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  QSet<QString> definidos;
  for (const QString &linea : QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n')) {
    const QStringList campos = linea.split(u' ', Qt::SkipEmptyParts);
    // Lower-case kinds are local symbols the linker may leave in the dynamic
    // table (type information of library templates): no host can bind to them.
    if (campos.size() == 3 && campos[1].size() == 1 && campos[1].at(0).isUpper())
      definidos.insert(campos[2].section(u'@', 0, 0));
  }
  EXPECT_EQ(definidos, NombresEsperados());
}

TEST(LibZPlexar, TheVersionScriptRecordsTheOrdinals) {
  QFile mapa(QStringLiteral(ZPLEXAR_SOURCE_DIR "/src/module/libzplexar.map"));
  ASSERT_TRUE(mapa.open(QIODevice::ReadOnly));
  const QString texto = QString::fromUtf8(mapa.readAll());
  static const QRegularExpression kLinea(QStringLiteral(R"(^\s*(\w+);\s*/\*\s*(\d+)\s*\*/)"),
                                         QRegularExpression::MultilineOption);
  QMap<int, QString> ordinales;
  for (auto it = kLinea.globalMatch(texto); it.hasNext();) {
    const auto m = it.next();
    ordinales.insert(m.captured(2).toInt(), m.captured(1));
  }
  ASSERT_EQ(ordinales.size(), 12);
  for (const TExportacion &e : kExportaciones)
    EXPECT_EQ(ordinales.value(e.Ordinal), QString::fromLatin1(e.Nombre)) << e.Ordinal;
}

TEST(ZBstr, LayoutsKeepTheLengthBeforeTheCharacters) {
  ZBSTR b = ZBstrFromQString(QStringLiteral("Año"));
  ASSERT_NE(b, nullptr);
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<unsigned char *>(b) - 4, 4);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(b[3], u'\0');
  EXPECT_EQ(ZSysStringLen(b), 3u);
  EXPECT_EQ(QStringFromZBstr(b), QStringLiteral("Año"));
  ZSysFreeString(b);
  ZSysFreeString(nullptr);
  EXPECT_EQ(QStringFromZBstr(nullptr), QString());

  char16_t *u = ZUStrNew(QStringLiteral("914"));
  ASSERT_NE(u, nullptr);
  const ZUStrHeader *h = ZUStrHeaderOf(u);
  EXPECT_EQ(h->RefCount, 1);
  EXPECT_EQ(h->Length, 3);
  EXPECT_EQ(h->ElemSize, 2);
  EXPECT_EQ(u[3], u'\0');
  EXPECT_EQ(QStringFromZUStr(u), QStringLiteral("914"));
  ZUStrRelease(u);
  EXPECT_EQ(ZUStrNew(QString()), nullptr);
}

class TBiblioteca {
public:
  TBiblioteca() : m_handle(dlopen(ZPLEXAR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~TBiblioteca() {
    if (m_handle)
      dlclose(m_handle);
  }
  bool Abierta() const { return m_handle != nullptr; }
  template <class F> F Funcion(const char *pNombre) {
    return reinterpret_cast<F>(dlsym(m_handle, pNombre));
  }

private:
  void *m_handle;
};

const char16_t *W(const QString &pStTexto) {
  return reinterpret_cast<const char16_t *>(pStTexto.utf16());
}

TEST(LibZPlexar, AHostDrivesEveryEntryPoint) {
  TBiblioteca lib;
  ASSERT_TRUE(lib.Abierta()) << dlerror();
  for (const TExportacion &e : kExportaciones)
    ASSERT_NE(lib.Funcion<void (*)()>(e.Nombre), nullptr) << e.Nombre;

  // The identity functions work before any load.
  auto nameNet = lib.Funcion<TGetServerBstr>("getServerNameNet");
  auto guidNet = lib.Funcion<TGetServerBstr>("getServerGuidNet");
  auto publicT = lib.Funcion<TGetServerBstr>("getServerPublicT");
  ZBSTR nombre = nullptr, guid = nullptr, token = nullptr;
  nameNet(&nombre);
  guidNet(&guid);
  publicT(&token);
  EXPECT_EQ(QStringFromZBstr(nombre), QStringLiteral("ZPlexarBD.ZPlexar"));
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                        "[0-9A-F]{12}\\}$"))
          .match(QStringFromZBstr(guid))
          .hasMatch())
      << QStringFromZBstr(guid).toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$"))
                  .match(QStringFromZBstr(token))
                  .hasMatch());
  const char16_t *w = nullptr;
  lib.Funcion<TGetServerWide>("getServerNameNetW")(&w);
  EXPECT_EQ(QStringFromWide(w), QStringLiteral("ZPlexarBD.ZPlexar"));
  lib.Funcion<TGetServerWide>("getServerGuidNetW")(&w);
  EXPECT_EQ(QStringFromWide(w), QStringFromZBstr(guid));
  lib.Funcion<TGetServerWide>("getServerPublicTW")(&w);
  EXPECT_EQ(QStringFromWide(w), QStringFromZBstr(token));
  for (ZBSTR b : {nombre, guid, token})
    ZSysFreeString(b);

  // Load with no application object in the process: the module makes one.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  fixtures::TBaseEmbebida db;
  const QString args[8] = {QStringLiteral("embedded"),
                           db.Archivo(),
                           QString(),
                           QStringLiteral("ADMIN"),
                           db.Password(),
                           QStringLiteral("1"),
                           QString(),
                           QStringLiteral("14.0;2026-12-01")};
  auto loadW = lib.Funcion<TZOpLoadDllW>("ZOpLoadDllW");
  const ZWindowHandle handle = loadW(nullptr, W(args[0]), W(args[1]), W(args[2]), W(args[3]),
                                     W(args[4]), W(args[5]), W(args[6]), W(args[7]));
  ASSERT_NE(handle, 0u);
  ASSERT_NE(qobject_cast<QApplication *>(QCoreApplication::instance()), nullptr);
  QWidget *forma = QWidget::find(static_cast<WId>(handle));
  ASSERT_NE(forma, nullptr);
  EXPECT_EQ(forma->windowTitle(),
            QStringLiteral("GESTIÓN GENERAL - Ejecución de Plantillas Dinámicas"));
  auto *arbol = forma->findChild<QTreeView *>(QStringLiteral("VirtualStringTree"));
  ASSERT_NE(arbol, nullptr);
  ASSERT_EQ(arbol->model()->rowCount(), 1);
  const QModelIndex carpeta = arbol->model()->index(0, 0);
  EXPECT_EQ(carpeta.data().toString(), QStringLiteral("Nómina"));
  ASSERT_EQ(arbol->model()->rowCount(carpeta), 1);
  EXPECT_EQ(arbol->model()->index(0, 0, carpeta).data().toString(),
            QStringLiteral("Desprendible de pago"));

  lib.Funcion<TCambiarTamano>("CambiarTamano")(1000, 650);
  EXPECT_EQ(forma->size(), QSize(1000, 650));
  lib.Funcion<TCambiarAltura>("CambiarAltura")(620);
  EXPECT_EQ(forma->size(), QSize(1000, 620));
  char16_t *ancho = ZUStrNew(QStringLiteral("960"));
  char16_t *alto = ZUStrNew(QStringLiteral("600"));
  lib.Funcion<TCambiarTamanoW>("CambiarTamanoW")(ancho, alto);
  ZUStrRelease(ancho);
  ZUStrRelease(alto);
  EXPECT_EQ(forma->size(), QSize(960, 600));

  // The BSTR load replaces the first form (a second load without an unload).
  QPointer<QWidget> primera = forma;
  std::vector<ZBSTR> bstr;
  for (const QString &a : args)
    bstr.push_back(ZBstrFromQString(a));
  const ZWindowHandle segundo = lib.Funcion<TZOpLoadDll>("ZOpLoadDll")(
      nullptr, bstr[0], bstr[1], bstr[2], bstr[3], bstr[4], bstr[5], bstr[6], bstr[7]);
  for (ZBSTR b : bstr)
    ZSysFreeString(b);
  EXPECT_TRUE(primera.isNull());
  QPointer<QWidget> segunda = QWidget::find(static_cast<WId>(segundo));
  ASSERT_FALSE(segunda.isNull());

  auto unload = lib.Funcion<TZOpUnLoadDll>("ZOpUnLoadDll");
  unload();
  EXPECT_TRUE(segunda.isNull());
  unload();
}

TEST(LibZPlexar, ALoadFailureReachesTheHostAsAnException) {
  TBiblioteca lib;
  ASSERT_TRUE(lib.Abierta()) << dlerror();
  const QString falta = QStringLiteral("/nonexistent/zplexar.db");
  auto loadW = lib.Funcion<TZOpLoadDllW>("ZOpLoadDllW");
  const QString e = QStringLiteral("embedded"), u = QStringLiteral("ADMIN"),
                p = QStringLiteral("x"), c = QStringLiteral("1"), v = QStringLiteral("1;2");
  try {
    loadW(nullptr, W(e), W(falta), W(QString()), W(u), W(p), W(c), W(QString()), W(v));
    ADD_FAILURE() << "no error";
  } catch (const std::exception &ex) {
    EXPECT_EQ(QString::fromUtf8(ex.what()),
              QStringLiteral("No existe la base de datos /nonexistent/zplexar.db"));
  }
  lib.Funcion<TZOpUnLoadDll>("ZOpUnLoadDll")();
}

} // namespace
} // namespace zplexar::module
