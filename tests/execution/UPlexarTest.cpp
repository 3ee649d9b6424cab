/*
 * Drives the template execution form through an in-memory session and checks what a clerk would
 * see: tree, buttons, messages and layout. The fixture builds a fresh database double, data
 * module, scripted interactor and form for each test, and tears the form down before the data
 * module it points to. Most tests select a node with a real mouse click, then read the widgets,
 * the data module's datasets and the log of fetches kept by the database double. The order of
 * setup matters, because the form fills its tree while it is being created. The last tests cover
 * the other end of its life: once destroyed, the form must have left no handlers behind in the
 * data module or the tree.
 */
#include "execution/UPlexar.h"

#include "catalogue/DPlexar.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZNotas.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include "fixtures/EstadoProceso.h"
#include "fixtures/SesionFalsa.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zplexar::execution {
namespace {

using catalogue::TDatosNodo;
using tree::PVirtualNode;

// Two companies; company 1 has a folder with a plain template, a QBE template
// and a template not granted to ADMIN; company 2 has one folder and one template.
class TBaseDemo : public fixtures::TSqliteProviderConnection {
public:
  // The expectations below depend on these rows. The second value of a menu row is its parent and
  // the third its own id, so 11, 12 and 13 hang under folder 10. The name of 501 is padded with
  // spaces on purpose: the tests look it up trimmed. Template 502 is the one whose grant has
  // USA_DQBE set to 'S', and it also has two selection fields. Template 503 is granted to OTRO
  // alone, so ADMIN must not see it.
  TBaseDemo() {
    CrearEsquema();
    Exec(QStringLiteral(
        "INSERT INTO GN_APLAD VALUES (1, 0, 10, 0, 'N', 'Nómina');"
        "INSERT INTO GN_APLAD VALUES (1, 10, 11, 501, 'P', '  Desprendible de pago ');"
        "INSERT INTO GN_APLAD VALUES (1, 10, 12, 502, 'P', 'Certificado laboral');"
        "INSERT INTO GN_APLAD VALUES (1, 10, 13, 503, 'P', 'Reservada');"
        "INSERT INTO GN_APLAD VALUES (1, 0, 20, 0, 'N', 'Personal');"
        "INSERT INTO GN_APLAD VALUES (2, 0, 30, 0, 'N', 'Contabilidad');"
        "INSERT INTO GN_APLAD VALUES (2, 30, 31, 601, 'P', 'Balance');"
        "INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, USA_DQBE)"
        " VALUES (1, 'ADMIN', 501, 'N', 'Desprendible', 'N');"
        "INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, USA_DQBE)"
        " VALUES (1, 'ADMIN', 502, 'N', 'Certificado', 'S');"
        "INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, USA_DQBE)"
        " VALUES (1, 'OTRO', 503, 'N', 'Reservada', 'N');"
        "INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, USA_DQBE)"
        " VALUES (2, 'ADMIN', 601, 'N', 'Balance', 'N');"
        "INSERT INTO GN_DPLAD VALUES (1, 502, 1, 'Código', 'C', 'BI_EMPLE', 'COD_EMPL', NULL,"
        " 0, NULL, NULL);"
        "INSERT INTO GN_DPLAD VALUES (1, 502, 2, 'Nombre', 'C', 'BI_EMPLE', 'NOM_EMPL', NULL,"
        " 0, NULL, NULL);"
        "INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL) VALUES (1, 7, 'ANA');"));
    // Ordering by rowid returns the menu in insertion order, which puts each folder before its
    // children and fixes the sequence that Impreso is compared with.
    SetProvider(
        QStringLiteral("DtsPGnAplad"),
        QStringLiteral("SELECT RMT_ANTE, RMT_APLA, COD_PPLA, TIP_APLA, NOM_APLA FROM GN_APLAD"
                       " WHERE COD_EMPR = :PSM_COD_EMPR ORDER BY rowid"));
    // Company, template and user together pick the grant, so a user without a row for that
    // template gets an empty result, not an error.
    SetProvider(QStringLiteral("DtsPGnPepla"),
                QStringLiteral("SELECT * FROM GN_PEPLA WHERE COD_EMPR = :PSM_COD_EMPR"
                               " AND COD_PPLA = :PIN_COD_PPLA AND COD_USUA = :PST_COD_USUA"));
    SetProvider(QStringLiteral("DtsPGnDplad"),
                QStringLiteral("SELECT COD_EMPR, COD_PPLA, COD_OPCI, NOM_OPCI, TIP_OPCI, NOM_TABL,"
                               " NOM_CAMP, NOM_RELA, COD_ANTE, TIP_RELA, NOM_REL1 FROM GN_DPLAD "
                               "WHERE COD_EMPR = :PSM_COD_EMPR AND COD_PPLA ="
                               " :PIN_COD_PPLA ORDER BY rowid"));
  }
};

// Gives each test a form that is already created, shown and signed in as ADMIN, plus helpers that
// find, click and print tree nodes.
class FrmPlexar : public ::testing::Test {
protected:
  void SetUp() override {
    // The session values are process-wide, so they are reset before the form reads them; otherwise
    // a test would inherit what the previous one left.
    framework::ResetSessionGlobals();
    framework::gStParEmp = QStringLiteral("1");
    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    // The raw pointer is taken before the move, which hands ownership away, so that tests can
    // still read what was shown.
    m_interactor = interactor.get();
    ui::SetInteractor(std::move(interactor));
    m_dtm = std::make_unique<catalogue::TDtmPlexar>();
    m_form = std::make_unique<TFrmPlexar>(m_dtm.get());
    auto sesion = std::make_unique<fixtures::TSesionFalsa>(
        m_db, QStringLiteral("ADMIN"),
        QList<QPair<int, QString>>{{1, QStringLiteral("Empresa Uno")},
                                   {2, QStringLiteral("Empresa Dos")}});
    // The session has to be attached before FormCreate, which loads the company's tree through
    // this connection.
    m_form->DCOMCnction->AttachSession(std::move(sesion));
    m_form->FormCreate();
    // The form must really be shown: isVisible() is false for any child of a hidden window, and
    // clicks need a laid-out tree.
    m_form->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The form goes first because its destruction still writes to the data module, clearing the
    // callbacks and datasets it had set there. A test that already reset the form is fine, since
    // resetting an empty unique_ptr does nothing.
    m_form.reset();
    m_dtm.reset();
    fixtures::ReiniciarEstadoDelProceso();
  }

  tree::VirtualStringTree &Arbol() { return *m_form->VirtualStringTree; }

  // Compares the name stored in the node's data, not the painted text, and returns the first
  // match, so names in the demo data should stay unique within a company. A miss records a failure
  // and returns null, which callers have to tolerate.
  PVirtualNode Nodo(const QString &pStNombre) {
    for (PVirtualNode n = Arbol().GetFirstInitialized(true); n;
         n = Arbol().GetNextInitialized(n, true))
      if (Arbol().GetNodeData<TDatosNodo>(n)->NomApla == pStNombre)
        return n;
    ADD_FAILURE() << "no node " << pStNombre.toStdString();
    return nullptr;
  }

  // Clicks a node with the mouse, as a clerk does; its parent is expanded first
  // so that the node is on screen.
  void Clic(const QString &pStNombre) {
    PVirtualNode nodo = Nodo(pStNombre);
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on, so it
    // needs its own checks after the click.
    ASSERT_NE(nodo, nullptr);
    // Expanding one level is enough because the demo tree has just folders and their direct
    // children. A deeper node would need its whole chain of ancestors opened.
    if (PVirtualNode padre = Arbol().NodeParent(nodo))
      Arbol().SetExpanded(padre, true);
    // Lets the tree finish its layout after the expansion, so that the rectangle read next is
    // current.
    QApplication::processEvents();
    const QRect celda = Arbol().visualRect(Arbol().IndexOf(nodo));
    ASSERT_TRUE(celda.isValid()) << pStNombre.toStdString();
    // visualRect is given in viewport coordinates, so the click goes to the viewport and not to
    // the tree widget itself.
    QTest::mouseClick(Arbol().viewport(), Qt::LeftButton, {}, celda.center());
  }

  // Flattens the tree into one line per node, indented two spaces per level: a top folder such as
  // "Nómina" has none, and its child becomes "  Desprendible de pago".
  QStringList Impreso() {
    QStringList lineas;
    for (PVirtualNode n = Arbol().GetFirstInitialized(true); n;
         n = Arbol().GetNextInitialized(n, true))
      lineas << QString(2 * Arbol().GetNodeLevel(n), QLatin1Char(' ')) + Arbol().NodeText(n);
    return lineas;
  }

  // Nothing was shown to the clerk (the messages, when something was).
  ::testing::AssertionResult SinMensajes() const {
    if (m_interactor->Shown().empty())
      return ::testing::AssertionSuccess();
    // The texts are streamed into the failure so that a failing ASSERT_TRUE prints what the clerk
    // was told, one step per line.
    auto falla = ::testing::AssertionFailure();
    for (const ui::TShownStep &paso : m_interactor->Shown())
      falla << paso.Texts.join(QLatin1Char('|')).toStdString() << '\n';
    return falla;
  }

  // Worked out from the current widths, with the same integer division the form's result is
  // compared against, so it holds whatever width the button has.
  int CentroAceptar() const {
    return (m_form->PnlOkCancel->width() - m_form->BitBtnAcepta->width()) / 2;
  }

  // Members are destroyed in reverse order, so the database, declared first, outlives the data
  // module and the form that read from it.
  TBaseDemo m_db;
  ui::TScriptedInteractor *m_interactor = nullptr; // Owned by the Interactor.
  std::unique_ptr<catalogue::TDtmPlexar> m_dtm;
  std::unique_ptr<TFrmPlexar> m_form;
};

TEST_F(FrmPlexar, CreationShowsTheCompanysGrantedTemplatesWithTheLayoutAndCaptions) {
  EXPECT_EQ(m_form->windowTitle(),
            QStringLiteral("GESTIÓN GENERAL - Ejecución de Plantillas Dinámicas"));
  // The sizes and positions checked here are the design values from which the resizing test
  // computes its offsets.
  EXPECT_EQ(m_form->size(), QSize(914, 607));
  EXPECT_EQ(m_form->GroupBox1->title(), QStringLiteral(" Árbol de Menú Plantillas  "));
  EXPECT_EQ(m_form->GroupBox1->geometry(), QRect(17, 3, 870, 424));
  EXPECT_EQ(Arbol().geometry(), QRect(17, 23, 586, 398));
  EXPECT_EQ(m_form->Image1->geometry(), QRect(609, 23, 244, 398));
  EXPECT_FALSE(m_form->Image1->pixmap().isNull());
  EXPECT_EQ(m_form->ImageListArbol.Count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(m_form->ImageListArbol.Icon(i).pixmap(16, 16).isNull()) << i;
  EXPECT_EQ(m_form->ChckBxExcel->text(), QStringLiteral("Exportar Reporte a Excel en linea"));
  EXPECT_EQ(m_form->ChckBxExcel->geometry(), QRect(18, 468, 216, 17));
  EXPECT_EQ(m_form->ChckBxExcel->font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(m_form->ChckBxExcel->font().pixelSize(), 11);
  EXPECT_TRUE(m_form->ChckBxExcel->font().bold());
  EXPECT_FALSE(m_form->ChckBxExcel->isChecked());
  // The ampersand is part of the text: Qt takes the letter after it as the keyboard shortcut.
  EXPECT_EQ(m_form->ZSDBDQbe->text(), QStringLiteral("Se&lección"));
  EXPECT_EQ(m_form->ZSDBDQbe->toolTip(), QStringLiteral("Query By Example"));
  EXPECT_EQ(m_form->ZSDBDQbe->geometry(), QRect(125, 9, 89, 31));
  EXPECT_EQ(m_form->ZSDBDQbe->parentWidget(), m_form->PnlOkCancel);
  EXPECT_FALSE(m_form->ZSDBDQbe->isVisible());
  EXPECT_FALSE(m_form->ZSDBDQbe->isEnabled());
  EXPECT_FALSE(m_form->BitBtnAcepta->isEnabled());
  EXPECT_EQ(m_form->BitBtnAcepta->text(), QStringLiteral("Aceptar"));
  EXPECT_EQ(m_form->BitBtnAcepta->height(), 31);
  EXPECT_EQ(m_form->BitBtnCancela->text(), QStringLiteral("Cancelar"));
  EXPECT_EQ(m_form->BitBtnCancela->pos(), QPoint(226, 13));
  EXPECT_EQ(m_form->PnlOkCancel->height(), 50);
  EXPECT_EQ(m_form->NotasZelmar->Titulo(), QStringLiteral("Ejecución de Plantillas Dinámicas"));
  EXPECT_EQ(m_form->NotasZelmar->NombreForma(), QStringLiteral("FrmPlexar"));
  // The condition 1 = 0 can match no row, so this command would yield columns without data; the
  // dataset is also expected to stay closed.
  EXPECT_EQ(m_form->CdsTemporal->CommandText(),
            QStringLiteral("Select * from gn_emprr where 1 = 0"));
  EXPECT_FALSE(m_form->CdsTemporal->Active());
  EXPECT_EQ(m_form->ZSDBQbe1->Tag(), 1);
  EXPECT_EQ(m_form->ZSDBQbe1->Dataset(), m_dtm->QryPlexar);
  EXPECT_FALSE(m_form->ZSDBQbe1->isVisible());

  EXPECT_EQ(framework::gStNombProg, QStringLiteral("ZPlexar"));
  EXPECT_EQ(m_form->NomProg(), QStringLiteral("ZPlexar"));
  EXPECT_EQ(m_form->CodUsua(), QStringLiteral("ADMIN"));
  EXPECT_EQ(framework::Application().Tag(), 1);
  // "Reservada" is missing because ADMIN has no grant for 503, while "Personal" stays although it
  // has no children: the filter applies to templates, not to folders.
  EXPECT_EQ(Impreso(),
            (QStringList{QStringLiteral("Nómina"), QStringLiteral("  Desprendible de pago"),
                         QStringLiteral("  Certificado laboral"), QStringLiteral("Personal")}));
  EXPECT_TRUE(m_interactor->Shown().empty());
}

TEST_F(FrmPlexar, ClickingATemplateEnablesAceptarCentredAndAFolderDisablesItAgain) {
  Clic(QStringLiteral("Desprendible de pago"));
  EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());
  EXPECT_EQ(m_form->BitBtnAcepta->x(), CentroAceptar());
  EXPECT_FALSE(m_form->ZSDBDQbe->isVisible());
  EXPECT_EQ(m_dtm->QryGnPepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(), 501);

  // Going through the QBE template first gives the folder click something to undo: a visible
  // selection button and "Aceptar" moved to the left.
  Clic(QStringLiteral("Certificado laboral"));
  ASSERT_TRUE(m_form->ZSDBDQbe->isVisible());
  Clic(QStringLiteral("Nómina"));
  EXPECT_FALSE(m_form->BitBtnAcepta->isEnabled());
  EXPECT_EQ(m_form->BitBtnAcepta->x(), CentroAceptar());
  EXPECT_FALSE(m_form->ZSDBDQbe->isVisible());
  EXPECT_FALSE(m_form->ZSDBDQbe->isEnabled());
  // A folder has no grant, so the row of the previous template must not stay open behind it.
  EXPECT_FALSE(m_dtm->QryGnPepla->Active());
  EXPECT_TRUE(m_interactor->Shown().empty());
}

TEST_F(FrmPlexar, TheGrantRowIsReadOncePerTemplateAndUser) {
  Clic(QStringLiteral("Desprendible de pago"));
  // Later counts are compared with this one and not with a fixed number, so grant reads made
  // before this point do not matter.
  const int tras1 = m_db.FetchCount(QStringLiteral("DtsPGnPepla"));
  Clic(QStringLiteral("Desprendible de pago"));
  EXPECT_EQ(m_db.FetchCount(QStringLiteral("DtsPGnPepla")), tras1);
  EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());

  // Another user signed in on the same open grant row: it is read again.
  framework::gStCodiUsua = QStringLiteral("OTRO");
  // The tree is not rebuilt for the new user, so the node is still there to click. The template is
  // the same 501; the changed user alone must force the new read.
  Clic(QStringLiteral("Desprendible de pago"));
  EXPECT_EQ(m_db.FetchCount(QStringLiteral("DtsPGnPepla")), tras1 + 1);
  // Takes the latest fetch of any provider, so this works only while the grant query is the last
  // thing a click reads.
  const data::TParams &params = m_db.Fetches.back().Params;
  EXPECT_EQ(params.FindParam(QStringLiteral("PST_COD_USUA"))->Value.toString(),
            QStringLiteral("OTRO"));
  EXPECT_EQ(params.FindParam(QStringLiteral("PIN_COD_PPLA"))->Value.toInt(), 501);
  EXPECT_EQ(params.FindParam(QStringLiteral("PSM_COD_EMPR"))->Value.toInt(), 1);
}

TEST_F(FrmPlexar, AQbeTemplateShowsTheSelectionButtonAndMovesAceptarLeft) {
  Clic(QStringLiteral("Certificado laboral"));
  ASSERT_TRUE(SinMensajes());
  EXPECT_TRUE(m_form->ZSDBDQbe->isVisible());
  EXPECT_TRUE(m_form->ZSDBDQbe->isEnabled());
  EXPECT_EQ(m_form->ZSDBDQbe->x(), 125);
  EXPECT_EQ(m_form->BitBtnAcepta->x(), 24);
  EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());
  EXPECT_EQ(m_form->ZSDBDQbe->Dataset(), m_dtm->QryDQBE);
  // No two buttons of the panel overlap.
  const QRect acepta = m_form->BitBtnAcepta->geometry();
  // The selection button starts at 125 and is 89 wide, so it ends at 214, before "Cancelar" at
  // 226. "Aceptar", at 24, has to end by 125.
  const QRect qbe = m_form->ZSDBDQbe->geometry();
  const QRect cancela = m_form->BitBtnCancela->geometry();
  EXPECT_FALSE(acepta.intersects(qbe));
  EXPECT_FALSE(qbe.intersects(cancela));
  EXPECT_TRUE(m_form->PnlOkCancel->rect().contains(cancela));

  // Back to a plain template: the button goes and "Aceptar" is centred again.
  Clic(QStringLiteral("Desprendible de pago"));
  EXPECT_FALSE(m_form->ZSDBDQbe->isVisible());
  EXPECT_EQ(m_form->BitBtnAcepta->x(), CentroAceptar());
}

TEST_F(FrmPlexar, ChangingTheCompanyRebuildsTheTreeAndDisablesAceptar) {
  Clic(QStringLiteral("Certificado laboral"));
  ASSERT_TRUE(m_form->BitBtnAcepta->isEnabled());
  // Fixes the starting state, so that the checks after the company change prove a reset and not a
  // button that had never moved.
  ASSERT_EQ(m_form->BitBtnAcepta->x(), 24);

  ASSERT_TRUE(m_form->SeleccionarEmpresa(2));
  EXPECT_EQ(framework::Application().Tag(), 2);
  EXPECT_EQ(m_form->DCOMCnction->Company(), 2);
  EXPECT_EQ(Impreso(), (QStringList{QStringLiteral("Contabilidad"), QStringLiteral("  Balance")}));
  EXPECT_FALSE(m_form->BitBtnAcepta->isEnabled());
  EXPECT_EQ(m_form->BitBtnAcepta->x(), CentroAceptar());
  EXPECT_FALSE(m_form->ZSDBDQbe->isVisible());
  EXPECT_FALSE(m_form->ZSDBDQbe->isEnabled());
  EXPECT_TRUE(m_form->PnlStatus->text().contains(QStringLiteral("2 - Empresa Dos")));

  Clic(QStringLiteral("Balance"));
  EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());
  // The grant must be read with the new company; a stale 1 here would find no row for template
  // 601.
  EXPECT_EQ(m_db.Fetches.back().Params.FindParam(QStringLiteral("PSM_COD_EMPR"))->Value.toInt(), 2);
}

TEST_F(FrmPlexar, NodesAreDrawnInArialEightKeepingTheStyleWithTheirImages) {
  // Family, size and weight all differ from a plain Arial 8, which shows that the form replaces
  // the first two and leaves bold as the tree had it.
  QFont negrita(QStringLiteral("Tahoma"));
  negrita.setPointSize(12);
  negrita.setBold(true);
  Arbol().setFont(negrita);
  const PVirtualNode carpeta = Nodo(QStringLiteral("Nómina"));
  const PVirtualNode plantilla = Nodo(QStringLiteral("Desprendible de pago"));
  for (PVirtualNode n : {carpeta, plantilla}) {
    const QFont fuente = Arbol().NodeFont(n);
    EXPECT_EQ(fuente.family(), QStringLiteral("Arial"));
    EXPECT_EQ(fuente.pointSize(), 8);
    EXPECT_TRUE(fuente.bold());
  }
  // A folder uses image 0 when collapsed and 1 when expanded, and a template uses 2; the index
  // follows the node's state at the time of the call.
  EXPECT_EQ(Arbol().NodeImageIndex(carpeta), 0);
  EXPECT_EQ(Arbol().NodeImageIndex(plantilla), 2);
  Arbol().SetExpanded(carpeta, true);
  EXPECT_EQ(Arbol().NodeImageIndex(carpeta), 1);
  EXPECT_EQ(Arbol().NodeImageIndex(carpeta, tree::TImageKind::ikSelected), 1);
  Arbol().SetExpanded(carpeta, false);
  EXPECT_EQ(Arbol().NodeImageIndex(carpeta), 0);
}

TEST_F(FrmPlexar, AFailingGrantQueryIsShownAndLeavesAceptarDisabled) {
  // The table is dropped after the tree was loaded, so the nodes can still be clicked and the
  // failure comes from the grant query alone.
  m_db.Exec(QStringLiteral("DROP TABLE GN_PEPLA"));
  Clic(QStringLiteral("Desprendible de pago"));
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_EQ(m_interactor->Shown()[0].Kind, QStringLiteral("message"));
  EXPECT_EQ(m_interactor->Shown()[0].Texts, QStringList{QStringLiteral("no such table: GN_PEPLA")});
  EXPECT_EQ(m_interactor->Shown()[0].Caption, framework::Application().Title());
  EXPECT_FALSE(m_form->BitBtnAcepta->isEnabled());
  // The form stays usable: a folder click still works.
  Clic(QStringLiteral("Personal"));
  // The count is still 1: the folder click added no second message although the table is still
  // gone.
  EXPECT_EQ(m_interactor->Shown().size(), 1u);
}

TEST_F(FrmPlexar, AFailingTreeLoadOnACompanyChangeIsShownAndTheFormStaysUsable) {
  // Renaming instead of dropping keeps the rows, so the load can succeed again later in the test.
  m_db.Exec(QStringLiteral("ALTER TABLE GN_APLAD RENAME TO GN_APLAD_X"));
  // The result tells whether the company changed, not whether its tree loaded, so it is true even
  // though the load fails.
  ASSERT_TRUE(m_form->SeleccionarEmpresa(2));
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_EQ(m_interactor->Shown()[0].Texts, QStringList{QStringLiteral("no such table: GN_APLAD")});
  // The company did change; the tree is what was loaded before the failure.
  EXPECT_EQ(framework::Application().Tag(), 2);
  EXPECT_EQ(m_form->CmbEmpresa()->currentData().toInt(), 2);
  EXPECT_EQ(Arbol().TotalCount(), 0);
  m_db.Exec(QStringLiteral("ALTER TABLE GN_APLAD_X RENAME TO GN_APLAD"));
  ASSERT_TRUE(m_form->SeleccionarEmpresa(1));
  // Company 1 comes back complete, with two folders and two granted templates, so no trace of the
  // failed load remains.
  EXPECT_EQ(Arbol().TotalCount(), 4);
  EXPECT_EQ(m_interactor->Shown().size(), 1u);
}

TEST_F(FrmPlexar, ResizingKeepsThePanelCentredAndTheTreeStretched) {
  m_form->CambiarTamano(1200, 700);
  EXPECT_EQ(m_form->size(), QSize(1200, 700));
  EXPECT_EQ(m_form->PnlOkCancel->x(), 1200 / 2 - m_form->PnlOkCancel->width() / 2);
  // The form grows from 914x607 to 1200x700, that is, by 286 and 93. The panel moves down by the
  // added height, and below it the group box and the tree take up the added width.
  EXPECT_EQ(m_form->PnlOkCancel->y(), 436 + 93);
  EXPECT_EQ(m_form->GroupBox1->width(), 870 + 286);
  EXPECT_EQ(Arbol().width(), 586 + 286);
  EXPECT_EQ(m_form->Image1->x(), 609 + 286);
  EXPECT_EQ(m_form->ChckBxExcel->pos(), QPoint(18, 468 + 93));
  m_form->CambiarAltura(650);
  EXPECT_EQ(m_form->size(), QSize(1200, 650));
  // The offset is counted from the design height, 650 - 607 = 43, and not from the previous size,
  // so successive resizes must not accumulate error.
  EXPECT_EQ(m_form->PnlOkCancel->y(), 436 + 43);
}

TEST_F(FrmPlexar, DeletrearNumeroSpellsEveryCharacter) {
  // The separator goes between words and not after the last one. The comma and the point are
  // spelled differently, and an empty separator runs the words together.
  EXPECT_EQ(m_form->DeletrearNumero(QStringLiteral("12,5"), QStringLiteral("-")),
            QStringLiteral("UNO-DOS-COMA-CINCO"));
  EXPECT_EQ(m_form->DeletrearNumero(QStringLiteral("0.9"), QString()),
            QStringLiteral("CEROPUNTONUEVE"));
}

TEST_F(FrmPlexar, TheReportFunctionsReachThisFormFromTheStart) {
  // Without this a template calling DeletrearNumero or NumeroEscrito fails on
  // its first run.
  ASSERT_TRUE(m_dtm->OnDeletrearNumero);
  EXPECT_EQ(m_dtm->OnDeletrearNumero(QStringLiteral("12"), QStringLiteral("-")),
            QStringLiteral("UNO-DOS"));
  EXPECT_TRUE(m_dtm->OnExecRemoteFunction);
  EXPECT_EQ(m_dtm->DtsEmpresa, m_form->SClntDtStEmpresa);
  EXPECT_EQ(m_dtm->DtsMoneda, m_form->SClntDtStMoneda);
  EXPECT_NE(m_dtm->DtsEmpresa, m_dtm->DtsMoneda);
  // The data module outlives the form here, so the form must withdraw its handler and dataset on
  // destruction; otherwise a later report would call into a destroyed object.
  m_form.reset();
  EXPECT_FALSE(m_dtm->OnDeletrearNumero);
  EXPECT_EQ(m_dtm->DtsEmpresa, nullptr);
}

// Asks the tree what it shows whenever it is hidden; the base widget hides the
// tree while it destroys the form.
class TSondaOcultar : public QObject {
public:
  TSondaOcultar(tree::VirtualStringTree &pArbol, PVirtualNode pNodo)
      : m_arbol(pArbol), m_nodo(pNodo) {
    m_arbol.installEventFilter(this);
  }
  bool eventFilter(QObject *pObjeto, QEvent *pEvento) override {
    // The flag lets a test choose which hides are recorded. The node is queried inside the event,
    // while the tree still exists, because after the form's destruction it could no longer be
    // asked.
    if (Activa && pObjeto == &m_arbol && pEvento->type() == QEvent::Hide) {
      Textos << m_arbol.NodeText(m_nodo);
      Imagenes.push_back(m_arbol.NodeImageIndex(m_nodo));
      Fuentes << m_arbol.NodeFont(m_nodo).family();
    }
    // Returning false passes the event on, so the probe watches the tree without changing how it
    // hides.
    return false;
  }
  bool Activa = false;
  // Each recorded hide adds one entry to each of the three lists, so the same index refers to the
  // same hide.
  QStringList Textos, Fuentes;
  std::vector<int> Imagenes;

private:
  tree::VirtualStringTree &m_arbol;
  PVirtualNode m_nodo; // Not owned.
};

TEST_F(FrmPlexar, AFormBeingDestroyedIsNoLongerCalledBackByItsTree) {
  TSondaOcultar sonda(Arbol(), Nodo(QStringLiteral("Nómina")));
  // While the form lives the tree's look comes from the form's handlers.
  sonda.Activa = true;
  Arbol().hide();
  // The tree must be visible again before the form is destroyed, because a widget that is already
  // hidden gets no further hide event and the probe would record nothing.
  Arbol().show();
  ASSERT_EQ(sonda.Textos, QStringList{QStringLiteral("Nómina")});
  EXPECT_EQ(sonda.Imagenes, std::vector<int>{0});
  EXPECT_EQ(sonda.Fuentes, QStringList{QStringLiteral("Arial")});

  sonda.Textos.clear();
  sonda.Imagenes.clear();
  sonda.Fuentes.clear();
  // The probe is declared outside the form and survives it, so its lists can still be read, but
  // its references to the tree and the node are dead from here on.
  m_form.reset();
  // The tree was hidden once more, by the destruction, and none of the form's
  // handlers answered: the form was no longer there to answer.
  ASSERT_EQ(sonda.Textos.size(), 1);
  EXPECT_EQ(sonda.Textos, QStringList{QString()});
  // An empty text, index -1 and a font other than Arial are what the tree gives with no handler
  // attached; "Nómina", 0 or Arial would mean the form had still been called.
  EXPECT_EQ(sonda.Imagenes, std::vector<int>{-1});
  EXPECT_NE(sonda.Fuentes, QStringList{QStringLiteral("Arial")});
}

} // namespace
} // namespace zplexar::execution
