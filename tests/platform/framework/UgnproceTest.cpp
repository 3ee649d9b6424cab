/*
 * Drives a process form through a fake session and an SQLite database, checking company selection,
 * remote calls, the company lookup, the look handed to previews, resizing and cancelling. SetUp
 * installs a scripted interactor, which records messages, and builds a form that has no session
 * yet. Conectar attaches the session, and FormCreate may run only after that. The asked company
 * travels in the global gStParEmp and the accepted one ends in Application().Tag(), so tests set
 * the first before FormCreate and read the second after it. As this state belongs to the process,
 * it is reset around each test.
 */
#include "platform/framework/Ugnproce.h"

#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/report-preview/PreviewForm.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include "fixtures/EstadoProceso.h"
#include "fixtures/SesionFalsa.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zplexar::framework {
namespace {

// A derived form that counts the company-change events it is raised.
class TFormaPrueba : public TFrmFormaProcesos {
public:
  void cmbEmpresaChange() override {
    // The base handler goes first, so the tag recorded below is the one it leaves behind. Keeping
    // the values rather than a counter lets one comparison check how often, in which order and to
    // which company the form changed.
    TFrmFormaProcesos::cmbEmpresaChange();
    Cambios << Application().Tag();
  }
  QList<int> Cambios;
};

class TBaseEmpresas : public fixtures::TSqliteProviderConnection {
public:
  TBaseEmpresas() {
    CrearEsquema();
    // Company 1 has a NULL image and company 2 four bytes, so the LeerEmpresa test can tell the
    // right row from the wrong one and see that binary data arrives unchanged.
    Exec(QStringLiteral(
        "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, BMP_REPO) VALUES (1, 'Empresa Uno', NULL);"
        "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, BMP_REPO) VALUES (2, 'Empresa Dos', "
        "x'89504E47');"));
  }
};

class FormaProcesos : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSessionGlobals();
    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    // The raw pointer is taken before the move, since the unique_ptr is empty once SetInteractor
    // has it.
    m_interactor = interactor.get();
    ui::SetInteractor(std::move(interactor));
    m_forma = std::make_unique<TFormaPrueba>();
  }
  void TearDown() override {
    // The form goes before the process state is reset, and while m_llamadas, to which its session
    // holds a pointer, still exists.
    m_forma.reset();
    fixtures::ReiniciarEstadoDelProceso();
  }

  // Attaches a new session to the current form. The reference returned points into what the form's
  // connection now owns, so it must not be used once m_forma is replaced. Passing {} gives a user
  // with no companies.
  fixtures::TSesionFalsa &Conectar(QList<QPair<int, QString>> pEmpresas = {
                                       {1, QStringLiteral("Empresa Uno")},
                                       {2, QStringLiteral("Empresa Dos")}}) {
    auto sesion = std::make_unique<fixtures::TSesionFalsa>(m_db, QStringLiteral("ADMIN"),
                                                           std::move(pEmpresas));
    fixtures::TSesionFalsa &ref = *sesion;
    sesion->Llamadas = &m_llamadas;
    m_forma->DCOMCnction->AttachSession(std::move(sesion));
    return ref;
  }

  // Gives one string per shown step, its texts joined with '|', so a message with a single text
  // compares as that text.
  QStringList Mensajes() const {
    QStringList textos;
    for (const ui::TShownStep &paso : m_interactor->Shown())
      textos << paso.Texts.join(QLatin1Char('|'));
    return textos;
  }

  // Members are destroyed in reverse order, so the database, declared first, outlives the form and
  // its session.
  TBaseEmpresas m_db;
  std::vector<fixtures::TSesionFalsa::TLlamada> m_llamadas;
  ui::TScriptedInteractor *m_interactor = nullptr; // Owned by the Interactor.
  std::unique_ptr<TFormaPrueba> m_forma;
};

TEST_F(FormaProcesos, CreationSelectsTheAskedCompanyAndRaisesTheChangeOnce) {
  struct TCaso {
    const char *ParEmp;
    int Empresa;
    const char *Mensaje; // nullptr: nothing shown
  };
  // The asked code is trimmed, so " 1 " selects 1. An empty code takes company 1 silently, while
  // an unlisted or non-numeric one also takes 1 but tells the user.
  constexpr TCaso kCasos[] = {
      {"2", 2, nullptr},
      {" 1 ", 1, nullptr},
      {"", 1, nullptr},
      {"9", 1, "La empresa 9 no está habilitada para el usuario ADMIN; se usa la empresa 1."},
      {"abc", 1, "La empresa abc no está habilitada para el usuario ADMIN; se usa la empresa 1."},
  };
  for (const TCaso &caso : kCasos) {
    SCOPED_TRACE(caso.ParEmp);
    // Each case needs a new form: Cambios accumulates, so the second case would otherwise see {2,
    // 1} instead of {1}.
    m_forma = std::make_unique<TFormaPrueba>();
    m_interactor->ClearShown();
    gStParEmp = QString::fromUtf8(caso.ParEmp);
    Conectar();
    m_forma->FormCreate();
    EXPECT_EQ(m_forma->Cambios, QList<int>{caso.Empresa});
    EXPECT_EQ(Application().Tag(), caso.Empresa);
    EXPECT_EQ(m_forma->DCOMCnction->Company(), caso.Empresa);
    EXPECT_EQ(m_forma->CmbEmpresa()->count(), 2);
    EXPECT_EQ(m_forma->CmbEmpresa()->currentData().toInt(), caso.Empresa);
    EXPECT_EQ(Mensajes(),
              caso.Mensaje ? QStringList{QString::fromUtf8(caso.Mensaje)} : QStringList{});
  }
  EXPECT_EQ(m_forma->PnlStatus->text(),
            QStringLiteral("  Empresa: 1 - Empresa Uno      Usuario: ADMIN"));
}

TEST_F(FormaProcesos, AUserWithoutCompaniesCannotCreateTheForm) {
  Conectar({});
  try {
    // With no company to fall back on, FormCreate throws instead of showing a message, and the
    // change event must not have been raised by then.
    m_forma->FormCreate();
    ADD_FAILURE() << "no error";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El usuario ADMIN no tiene empresas habilitadas."));
  }
  EXPECT_TRUE(m_forma->Cambios.isEmpty());
}

TEST_F(FormaProcesos, ThePersonsPickChangesTheCompanyAndARefusalGoesBack) {
  fixtures::TSesionFalsa &sesion = Conectar({{1, QStringLiteral("Empresa Uno")},
                                             {2, QStringLiteral("Empresa Dos")},
                                             {3, QStringLiteral("Empresa Tres")}});
  gStParEmp = QStringLiteral("1");
  m_forma->FormCreate();
  // Index 1 is company 2. Moving the combo raises the change handler, so Cambios grows from {1} to
  // {1, 2}.
  m_forma->CmbEmpresa()->setCurrentIndex(1);
  EXPECT_EQ(m_forma->Cambios, (QList<int>{1, 2}));
  EXPECT_EQ(Application().Tag(), 2);

  // Company 3 is listed but the session refuses it. SeleccionarEmpresa still returns true, as its
  // result tells that the company is in the list, not that the change held; 7, which is not
  // listed, gives false. After the refusal both tag and combo are back on 2.
  sesion.Rechazadas = {3};
  EXPECT_TRUE(m_forma->SeleccionarEmpresa(3));
  EXPECT_EQ(Mensajes(), QStringList{QStringLiteral("La empresa 3 no está habilitada.")});
  EXPECT_EQ(m_interactor->Shown()[0].Caption, Application().Title());
  EXPECT_EQ(Application().Tag(), 2);
  EXPECT_EQ(m_forma->CmbEmpresa()->currentData().toInt(), 2);
  EXPECT_EQ(m_forma->Cambios, (QList<int>{1, 2}));
  EXPECT_FALSE(m_forma->SeleccionarEmpresa(7));
}

TEST_F(FormaProcesos, ExecRemoteFunctionReturnsTheServersAnswerAsAnArray) {
  fixtures::TSesionFalsa &sesion = Conectar();
  // Stands for the server: "Lista" answers a list, "Falla" throws, and other names echo the first
  // argument, so 1000.0 gives "MIL PESOS de 1000".
  sesion.Metodo = [](const QString &pStMetodo, QVariantList &pArgs) -> QVariant {
    if (pStMetodo == QLatin1String("Lista"))
      return QVariantList{QStringLiteral("A"), QStringLiteral("B")};
    if (pStMetodo == QLatin1String("Falla"))
      throw rtl::EDatabaseError(QStringLiteral("El servidor no responde"));
    return QStringLiteral("MIL PESOS de %1").arg(pArgs.value(0).toDouble());
  };
  QVariant resultado;
  // Starts non-empty so that the check below proves a successful call clears it.
  QString error = QStringLiteral("anterior");
  EXPECT_EQ(m_forma->ExecRemoteFunction(QStringLiteral("GenerarMontoEscrito"), {1000.0}, resultado,
                                        error),
            0);
  // A single value comes back wrapped in a list of one; the "Lista" answer, already a list, is not
  // wrapped again.
  EXPECT_EQ(resultado.toList(), QVariantList{QStringLiteral("MIL PESOS de 1000")});
  EXPECT_TRUE(error.isEmpty());
  ASSERT_EQ(m_llamadas.size(), 1u);
  EXPECT_EQ(m_llamadas[0].Metodo, QStringLiteral("GenerarMontoEscrito"));
  EXPECT_EQ(m_llamadas[0].Argumentos, QVariantList{1000.0});

  EXPECT_EQ(m_forma->ExecRemoteFunction(QStringLiteral("Lista"), {}, resultado, error), 0);
  EXPECT_EQ(resultado.toList(), (QVariantList{QStringLiteral("A"), QStringLiteral("B")}));

  try {
    m_forma->ExecRemoteFunction(QStringLiteral("Falla"), {}, resultado, error);
    ADD_FAILURE() << "no error";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El servidor no responde"));
  }
  // A failure is reported twice: the exception reaches the caller, and the error argument has been
  // filled before it leaves.
  EXPECT_EQ(error, QStringLiteral("El servidor no responde"));
}

TEST_F(FormaProcesos, LeerEmpresaReadsTheCurrentCompanysRowWithABoundParameter) {
  Conectar();
  gStParEmp = QStringLiteral("2");
  m_forma->FormCreate();
  m_forma->LeerEmpresa();
  data::SClientDataSet *empresa = m_forma->SClntDtStEmpresa;
  ASSERT_TRUE(empresa->Active());
  ASSERT_EQ(empresa->RecordCount(), 1);
  EXPECT_EQ(empresa->FieldByName(QStringLiteral("NOM_EMPR"))->AsString(),
            QStringLiteral("Empresa Dos"));
  EXPECT_EQ(empresa->FieldByName(QStringLiteral("BMP_REPO"))->AsBytes(),
            QByteArray::fromHex("89504E47"));
  // The last request carries the placeholder in its text and the value 2 as a parameter. The
  // dataset itself is left with no parameters.
  const auto &pedido = m_db.Fetches.back();
  EXPECT_EQ(pedido.Provider, QStringLiteral("SQL"));
  EXPECT_TRUE(pedido.CommandText.contains(QStringLiteral(":PSM_COD_EMPR")));
  EXPECT_EQ(pedido.Params.FindParam(QStringLiteral("PSM_COD_EMPR"))->Value.toInt(), 2);
  EXPECT_EQ(empresa->Params().Count(), 0);
}

TEST_F(FormaProcesos, PreviewLookAndItsMissingReport) {
  try {
    m_forma->QnAsignarRptPreview(nullptr, 0);
    ADD_FAILURE() << "no error";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No hay un reporte asignado para la vista previa."));
  }
  QObject reporte;
  // Title, icon and font are set before the report is assigned, so the look checked below has
  // something other than defaults to show.
  m_forma->setWindowTitle(QStringLiteral("Opción"));
  QPixmap icono(16, 16);
  icono.fill(Qt::darkBlue);
  m_forma->setWindowIcon(QIcon(icono));
  m_forma->setFont(QFont(QStringLiteral("DejaVu Serif"), 13));
  m_forma->QnAsignarRptPreview(&reporte, 3);
  EXPECT_EQ(PreviewLook().Index, 3);
  EXPECT_EQ(PreviewLook().Caption, Application().Title() + QStringLiteral(" - Opción"));
  EXPECT_EQ(PreviewLook().Font, m_forma->font());
  // Previews opened afterwards take the form's font and icon, keeping their title.
  report::TfrxPreparedPages pages;
  report::TfrxPreviewForm preview(pages, report::TfrxPreviewButtons(), {}, nullptr);
  EXPECT_EQ(preview.font(), m_forma->font());
  EXPECT_EQ(preview.windowIcon().cacheKey(), m_forma->windowIcon().cacheKey());
  EXPECT_EQ(preview.windowTitle(), QStringLiteral("Vista previa"));
}

TEST_F(FormaProcesos, ResizingStretchesTheStatusStripAndKeepsItAtTheBottom) {
  m_forma->CambiarTamano(1100, 700);
  EXPECT_EQ(m_forma->size(), QSize(1100, 700));
  // The strip is 25 high, so at a height of 700 it starts at 675.
  EXPECT_EQ(m_forma->PnlStatus->geometry(), QRect(0, 700 - 25, 1100, 25));
  EXPECT_EQ(m_forma->ProgressBar1->width(), 870 + 186);
  EXPECT_EQ(m_forma->PnlOkCancel->y(), 436 + 93);
  // Only the height changes here: the width stays 1100 and the strip moves up to 607 - 25 = 582.
  m_forma->CambiarAltura(607);
  EXPECT_EQ(m_forma->size(), QSize(1100, 607));
  EXPECT_EQ(m_forma->PnlStatus->geometry(), QRect(0, 582, 1100, 25));
}

TEST_F(FormaProcesos, CancelarClosesTheForm) {
  // The form must be visible first, or the final check would pass without the click doing
  // anything.
  m_forma->show();
  ASSERT_TRUE(m_forma->isVisible());
  QTest::mouseClick(m_forma->BitBtnCancela, Qt::LeftButton);
  EXPECT_FALSE(m_forma->isVisible());
  EXPECT_EQ(m_forma->BitBtnCancela->text(), QStringLiteral("Cancelar"));
  EXPECT_EQ(m_forma->BitBtnAcepta->text(), QStringLiteral("Aceptar"));
}

} // namespace
} // namespace zplexar::framework
