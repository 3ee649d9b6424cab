// The entry points called in-process (the same source as libzplexar.so), so
// that the session globals and the form behind them can be inspected.
#include "module/ZPlexarExports.h"

#include "catalogue/DPlexar.h"
#include "execution/UPlexar.h"
#include "module/ModuloPlexar.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include "fixtures/BaseEmbebida.h"
#include "fixtures/EstadoProceso.h"
#include "fixtures/ExpectThrow.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace zplexar::module {
namespace {

using framework::gSlParams;

struct TArgumentos {
  QString Protocolo = QStringLiteral("embedded");
  QString Alias;
  QString Servidor = QStringLiteral("localhost");
  QString Usuario = QStringLiteral("ADMIN");
  QString Password;
  QString Empresa = QStringLiteral("1");
  QString Parametros;
  QString Version = QStringLiteral("14.0.2;2026-12-01");
};

const char16_t *W(const QString &pStTexto) {
  return reinterpret_cast<const char16_t *>(pStTexto.utf16());
}

// Records the close and destruction of the form and the data module in order.
class TRegistro : public QObject {
public:
  bool eventFilter(QObject *pObjeto, QEvent *pEvento) override {
    if (pEvento->type() == QEvent::Close)
      Pasos << pObjeto->objectName() + QStringLiteral(" cerrada");
    return false;
  }
  void Seguir(QObject *pObjeto) {
    const QString nombre = pObjeto->objectName();
    connect(pObjeto, &QObject::destroyed, this,
            [this, nombre] { Pasos << nombre + QStringLiteral(" liberado"); });
  }
  QStringList Pasos;
};

class Exports : public ::testing::Test {
protected:
  void SetUp() override {
    framework::ResetSessionGlobals();
    ui::SetInteractor(std::make_unique<ui::TScriptedInteractor>());
    m_args.Alias = m_db.Archivo();
    m_args.Password = m_db.Password();
  }
  void TearDown() override {
    ZOpUnLoadDll();
    fixtures::ReiniciarEstadoDelProceso();
  }

  ZWindowHandle CargarW() {
    return ZOpLoadDllW(nullptr, W(m_args.Protocolo), W(m_args.Alias), W(m_args.Servidor),
                       W(m_args.Usuario), W(m_args.Password), W(m_args.Empresa),
                       W(m_args.Parametros), W(m_args.Version));
  }

  static execution::TFrmPlexar *Forma(ZWindowHandle pHandle) {
    return qobject_cast<execution::TFrmPlexar *>(QWidget::find(static_cast<WId>(pHandle)));
  }

  fixtures::TBaseEmbebida m_db;
  TArgumentos m_args;
};

TEST_F(Exports, LoadStoresTheSessionAndReturnsTheFormsWindow) {
  const ZWindowHandle handle = CargarW();
  execution::TFrmPlexar *forma = Forma(handle);
  ASSERT_NE(forma, nullptr);
  EXPECT_EQ(static_cast<ZWindowHandle>(forma->winId()), handle);
  EXPECT_EQ(framework::gStProtocolo, QStringLiteral("embedded"));
  EXPECT_EQ(framework::gStAliasCnx, m_db.Archivo());
  EXPECT_EQ(framework::gStParSrv, QStringLiteral("localhost"));
  EXPECT_EQ(framework::gStParUsu, QStringLiteral("ADMIN"));
  EXPECT_EQ(framework::gStParPas, m_db.Password());
  EXPECT_EQ(framework::gStParEmp, QStringLiteral("1"));
  EXPECT_EQ(framework::gStServerName, QStringLiteral("ZPlexar.ZPlexarDmr"));
  EXPECT_EQ(framework::gStServerNameNet, QStringLiteral("ZPlexarBD.ZPlexar"));
  EXPECT_EQ(framework::gStServerGUID.size(), 38);
  EXPECT_EQ(framework::gStServerGUIDNet.size(), 38);
  EXPECT_NE(framework::gStServerGUID, framework::gStServerGUIDNet);
  EXPECT_EQ(framework::gStPublicKeyToken.size(), 16);
  EXPECT_EQ(framework::gStVersionCliente, QStringLiteral("14.0.2"));
  EXPECT_EQ(framework::gStFechaCliente, QStringLiteral("2026-12-01"));
  EXPECT_EQ(framework::gStCodiUsua, QStringLiteral("ADMIN"));
  EXPECT_EQ(framework::Application().Tag(), 1);
  // The tree of the company: the folder and the one granted template.
  EXPECT_EQ(forma->VirtualStringTree->TotalCount(), 2);
  EXPECT_EQ(gSlParams, nullptr);
}

TEST_F(Exports, QtsOwnDialogsSpeakSpanishInTheHostThatLoadsTheModule) {
  ASSERT_NE(Forma(CargarW()), nullptr);
  ASSERT_NE(qApp->findChild<QTranslator *>(QStringLiteral("zplexarQtEspanol")), nullptr)
      << "Qt's Spanish translations are missing: install qt6-translations-l10n (scripts/setup)";
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), "Cancelar");
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().toStdString(), "&Sí");
  QFileDialog files;
  files.setOption(QFileDialog::DontUseNativeDialog);
  auto *lookIn = files.findChild<QLabel *>(QStringLiteral("lookInLabel"));
  ASSERT_NE(lookIn, nullptr);
  EXPECT_EQ(lookIn->text().toStdString(), "Ver en:");
  // A second load installs nothing twice.
  ASSERT_NE(Forma(CargarW()), nullptr);
  EXPECT_EQ(qApp->findChildren<QTranslator *>(QStringLiteral("zplexarQtEspanol")).size(), 1);
}

TEST_F(Exports, VersionPiecesAndLaunchParameters) {
  struct TCaso {
    const char *Version;
    const char *Parametros;
    const char *VersionCliente;
    const char *FechaCliente;
    const char *ParHpv;
    bool Parseado;
  };
  constexpr TCaso kCasos[] = {
      {"14.0.2;2026-12-01;sobra", "   ", "14.0.2", "2026-12-01", "   ", false},
      {"14.0.2", "", "14.0.2", "", "", false},
      {"", "uno \"AND COD_EMPL = 5\"", "", "", "AND COD_EMPL = 5", true},
      {";2026-12-01", "a b", "", "2026-12-01", "", true},
  };
  for (const TCaso &caso : kCasos) {
    SCOPED_TRACE(caso.Version);
    framework::gSlParams.reset();
    m_args.Version = QString::fromUtf8(caso.Version);
    m_args.Parametros = QString::fromUtf8(caso.Parametros);
    ASSERT_NE(CargarW(), 0u);
    EXPECT_EQ(framework::gStVersionCliente, QString::fromUtf8(caso.VersionCliente));
    EXPECT_EQ(framework::gStFechaCliente, QString::fromUtf8(caso.FechaCliente));
    EXPECT_EQ(framework::gStParHpv, QString::fromUtf8(caso.ParHpv));
    EXPECT_EQ(framework::gSlParams != nullptr, caso.Parseado);
  }
}

TEST_F(Exports, TheBstrLoadReadsLengthPrefixedStrings) {
  std::vector<ZBSTR> bstr;
  for (const QString *texto :
       {&m_args.Protocolo, &m_args.Alias, &m_args.Servidor, &m_args.Usuario, &m_args.Password,
        &m_args.Empresa, &m_args.Parametros, &m_args.Version})
    bstr.push_back(ZBstrFromQString(*texto));
  const ZWindowHandle handle =
      ZOpLoadDll(nullptr, bstr[0], bstr[1], bstr[2], bstr[3], bstr[4], bstr[5], bstr[6], bstr[7]);
  for (ZBSTR b : bstr)
    ZSysFreeString(b);
  ASSERT_NE(Forma(handle), nullptr);
  EXPECT_EQ(framework::gStAliasCnx, m_db.Archivo());
  EXPECT_EQ(framework::gStFechaCliente, QStringLiteral("2026-12-01"));
}

TEST_F(Exports, UnloadClosesAndFreesTheFormThenFreesTheDataModule) {
  execution::TFrmPlexar *forma = Forma(CargarW());
  ASSERT_NE(forma, nullptr);
  TRegistro registro;
  forma->installEventFilter(&registro);
  registro.Seguir(forma);
  registro.Seguir(forma->DtmPlexar());
  ZOpUnLoadDll();
  EXPECT_EQ(registro.Pasos,
            (QStringList{QStringLiteral("FrmPlexar cerrada"), QStringLiteral("FrmPlexar liberado"),
                         QStringLiteral("DtmPlexar liberado")}));
  // A second unload finds nothing to do; resizing without a form is ignored.
  ZOpUnLoadDll();
  CambiarTamano(100, 100);
  CambiarAltura(100);
  EXPECT_EQ(registro.Pasos.size(), 3);
}

TEST_F(Exports, ASecondLoadReplacesTheFirstForm) {
  QPointer<execution::TFrmPlexar> primera = Forma(CargarW());
  ASSERT_FALSE(primera.isNull());
  QPointer<catalogue::TDtmPlexar> primerModulo = primera->DtmPlexar();
  m_args.Empresa = QStringLiteral("2");
  execution::TFrmPlexar *segunda = Forma(CargarW());
  ASSERT_NE(segunda, nullptr);
  EXPECT_TRUE(primera.isNull());
  EXPECT_TRUE(primerModulo.isNull());
  EXPECT_EQ(framework::Application().Tag(), 2);
  EXPECT_EQ(segunda->VirtualStringTree->TotalCount(), 1);
}

TEST_F(Exports, ResizingReachesTheLoadedForm) {
  execution::TFrmPlexar *forma = Forma(CargarW());
  ASSERT_NE(forma, nullptr);
  CambiarTamano(1000, 640);
  EXPECT_EQ(forma->size(), QSize(1000, 640));
  CambiarAltura(600);
  EXPECT_EQ(forma->size(), QSize(1000, 600));
  char16_t *ancho = ZUStrNew(QStringLiteral("1100"));
  char16_t *alto = ZUStrNew(QStringLiteral("700"));
  CambiarTamanoW(ancho, alto);
  EXPECT_EQ(forma->size(), QSize(1100, 700));
  ZUStrRelease(ancho);
  ZUStrRelease(alto);
}

TEST_F(Exports, CambiarTamanoWRefusesTextsThatAreNotDecimalIntegers) {
  execution::TFrmPlexar *forma = Forma(CargarW());
  ASSERT_NE(forma, nullptr);
  const QSize antes = forma->size();
  constexpr const char *kMalos[] = {"12a", "0x10", "", "99999999999", "1 "};
  for (const char *malo : kMalos) {
    SCOPED_TRACE(malo);
    char16_t *ancho = ZUStrNew(QString::fromUtf8(malo));
    char16_t *alto = ZUStrNew(QStringLiteral("700"));
    try {
      CambiarTamanoW(ancho, alto);
      ADD_FAILURE() << "no error";
    } catch (const rtl::EConvertError &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("'%1' no es un valor entero válido").arg(QString::fromUtf8(malo)));
    }
    ZUStrRelease(ancho);
    ZUStrRelease(alto);
    EXPECT_EQ(forma->size(), antes);
  }
}

TEST_F(Exports, AWrongPasswordFailsTheLoadWithTheServersMessage) {
  m_args.Password = QStringLiteral("otra-") + m_args.Password;
  try {
    CargarW();
    ADD_FAILURE() << "no error";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Usuario o contraseña incorrectos"));
    EXPECT_FALSE(e.Message().contains(m_args.Password));
  }
  // Nothing is left half-made: a correct load afterwards works.
  m_args.Password = m_db.Password();
  EXPECT_NE(Forma(CargarW()), nullptr);
}

TEST_F(Exports, AnUnknownCompanyIsReportedAndTheFirstOneUsed) {
  m_args.Empresa = QStringLiteral("9");
  auto interactor = std::make_unique<ui::TScriptedInteractor>();
  ui::TScriptedInteractor *visto = interactor.get();
  ui::SetInteractor(std::move(interactor));
  ASSERT_NE(Forma(CargarW()), nullptr);
  ASSERT_EQ(visto->Shown().size(), 1u);
  EXPECT_EQ(visto->Shown()[0].Texts,
            QStringList{QStringLiteral(
                "La empresa 9 no está habilitada para el usuario ADMIN; se usa la empresa 1.")});
  EXPECT_EQ(framework::Application().Tag(), 1);
}

// The one creation path, as `zplexar run` uses it: a company asked for by name.
class ModuloPlexar : public Exports {
protected:
  void SetUp() override {
    Exports::SetUp();
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = m_db.Archivo();
    framework::gStParUsu = QStringLiteral("ADMIN");
    framework::gStParPas = m_db.Password();
  }
};

TEST_F(ModuloPlexar, KeepsThePasswordWhileLoadedAndForgetsItWhenDestroyed) {
  auto modulo = TModuloPlexar::Crear({.EmpresaExigida = 2});
  EXPECT_EQ(framework::Application().Tag(), 2);
  EXPECT_EQ(modulo->FrmPlexar().DtmPlexar(), &modulo->DtmPlexar());
  EXPECT_EQ(modulo->FrmPlexar().VirtualStringTree->TotalCount(), 1);
  EXPECT_TRUE(modulo->DtmPlexar().OnDeletrearNumero);
  EXPECT_EQ(framework::gStParPas, m_db.Password());
  QPointer<catalogue::TDtmPlexar> dtm = &modulo->DtmPlexar();
  modulo.reset();
  EXPECT_TRUE(dtm.isNull());
  EXPECT_TRUE(framework::gStParPas.isEmpty());
}

TEST_F(ModuloPlexar, ACompanyTheUserMayNotUseIsRefusedAndNothingIsLeft) {
  EXPECT_THROW_MSG(TModuloPlexar::Crear({.EmpresaExigida = 9}), rtl::EDatabaseError,
                   QStringLiteral("El usuario ADMIN no tiene acceso a la empresa 9"));
  const QWidgetList ventanas = QApplication::topLevelWidgets();
  EXPECT_TRUE(std::none_of(ventanas.begin(), ventanas.end(), [](QWidget *pVentana) {
    return qobject_cast<execution::TFrmPlexar *>(pVentana) != nullptr;
  }));
  EXPECT_TRUE(framework::gStParPas.isEmpty());
}

TEST(ServerIdentity, TheBstrAndWideExportsGiveTheSameConstants) {
  struct TPar {
    void (*Bstr)(ZBSTR *);
    void (*Wide)(const char16_t **);
  };
  const TPar pares[] = {{getServerGuidNet, getServerGuidNetW},
                        {getServerNameNet, getServerNameNetW},
                        {getServerPublicT, getServerPublicTW}};
  for (const TPar &par : pares) {
    ZBSTR bstr = nullptr;
    par.Bstr(&bstr);
    const char16_t *wide = nullptr;
    par.Wide(&wide);
    ASSERT_NE(bstr, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(QStringFromZBstr(bstr), QStringFromWide(wide));
    // The result variable is assigned: a string already in it is replaced.
    par.Bstr(&bstr);
    EXPECT_EQ(QStringFromZBstr(bstr), QStringFromWide(wide));
    ZSysFreeString(bstr);
    const char16_t *otra = nullptr;
    par.Wide(&otra);
    EXPECT_EQ(otra, wide);
  }
}

} // namespace
} // namespace zplexar::module
