// End-to-end runs of the demo templates through the main form's "Aceptar", on a
// freshly seeded demo database of the embedded server: preview, workbook, QBE,
// registration on the server with context and detail rows, online signing with
// each image case, and the failures that must end the run cleanly.
#include "execution/UPlexar.h"

#include "catalogue/DPlexar.h"
#include "execution/EjecucionPlantilla.h"
#include "execution/PdfDigitalSignature_TLB.h"
#include "execution/PdfTemporal.h"
#include "execution/UViewContext.h"
#include "execution/UViewTransaction.h"
#include "fixtures/BloqueoBase.h"
#include "fixtures/ExpectThrow.h"
#include "platform/com/ComRegistry.h"
#include "platform/data/SClientDataSet.h"
#include "platform/data/SDataSource.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZNavegador.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/report-preview/PreviewForm.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"
#include "seed/DemoSeed.h"
#include "server/DataObject.h"
#include "server/SqliteStorage.h"
#include "signer/CertificadoFirma.h"
#include "support/UString64.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace zplexar::execution {
namespace {

// Matches the braced, upper-case form of a GUID, 38 characters from start to end. The lower-case
// text that QUuid produces by default would not match, so the tests also pin the letter case of
// the run's identifier.
const QRegularExpression
    kGuid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));

// The seeded database, the demo certificate and the signer's registration are
// made once; every test works on its own copy of the database.
struct TDemo {
  // The paths below lie inside this directory, so deleting the struct removes the database, the
  // certificate and the registry together.
  QTemporaryDir Dir;
  QString Db, P12, CaPem, Registry;
  QByteArray CertPassword;
  QString UserPassword;
};
// Valid from SetUpTestSuite to TearDownTestSuite. The tests read it but leave it unchanged, since
// it is shared by the whole suite.
TDemo *g_demo = nullptr;

// Gives each test a signed-in main form over its own database copy. The application side is m_dtm
// and m_form; m_storage is a second connection to the same file, used to prepare rows and to check
// what a run left behind without going through the code under test. Dialogs are answered by a
// scripted interactor, so a run that would wait for the clerk returns at once and its windows can
// be inspected afterwards.
class Pipeline : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    g_demo = new TDemo;
    ASSERT_TRUE(g_demo->Dir.isValid());
    // Set ahead of the seeding, which is the first step that receives the user's password.
    qputenv("ZPLEXAR_PBKDF2_ITERATIONS", "1000");
    g_demo->UserPassword = QUuid::createUuid().toString(QUuid::WithoutBraces);
    g_demo->Db = g_demo->Dir.filePath(QStringLiteral("demo.db"));
    {
      // The storage is closed at the end of this block, before SetUp copies the file: QFile::copy
      // sees what is on disk, not what an open connection still holds.
      server::TSqliteOptions options;
      options.Create = true;
      auto storage = server::SqliteStorage::Open(g_demo->Db, options);
      server::SembrarDemo(*storage, g_demo->UserPassword);
    }
    g_demo->CertPassword = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    g_demo->P12 = g_demo->Dir.filePath(QStringLiteral("firma.p12"));
    g_demo->CaPem = g_demo->Dir.filePath(QStringLiteral("ca.pem"));
    signer::CrearCertificadoDemo(g_demo->P12, g_demo->CertPassword, g_demo->CaPem);
    g_demo->Registry = g_demo->Dir.filePath(QStringLiteral("com-registry.json"));
    // The registry path is passed explicitly because ZPLEXAR_COM_REGISTRY is not set until SetUp.
    com::RegisterServer(QStringLiteral(SIGNER_LIBRARY_PATH), g_demo->Registry);
  }
  static void TearDownTestSuite() {
    delete g_demo;
    g_demo = nullptr;
  }

  // The order matters: the environment and the interactor must be ready before Abrir builds the
  // data module and the form, which then run against the copied database.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_db = m_dir.filePath(QStringLiteral("zplexar.db"));
    ASSERT_TRUE(QFile::copy(g_demo->Db, m_db));
    m_temp = m_dir.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(m_temp));
    // Stores an empty optional for a variable that was not set, so TearDown can tell it from one
    // that was set to an empty value. The list also holds the busy timeout, which SetUp leaves
    // alone but one test changes.
    for (const char *name :
         {"TEMP", "ZPLEXAR_COM_REGISTRY", "ZPLEXAR_FIRMA_P12", "ZPLEXAR_FIRMA_PASSWORD",
          "ZPLEXAR_FIRMA_PASSWORD_FILE", "ZPLEXAR_DB_BUSY_TIMEOUT_MS"})
      m_savedEnv.emplace_back(name, qEnvironmentVariableIsSet(name)
                                        ? std::optional<QByteArray>(qgetenv(name))
                                        : std::nullopt);
    qputenv("TEMP", m_temp.toLocal8Bit());
    qputenv("ZPLEXAR_COM_REGISTRY", g_demo->Registry.toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_P12", g_demo->P12.toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_PASSWORD", g_demo->CertPassword);
    // Cleared so that a password file configured on the developer's machine cannot compete with
    // the password set just above.
    qunsetenv("ZPLEXAR_FIRMA_PASSWORD_FILE");

    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    // Ownership moves to the ui layer in the next line; this raw pointer stays usable until
    // TearDown installs a null interactor.
    m_interactor = interactor.get();
    ui::SetInteractor(std::move(interactor));
    // Stands in for the clerk at the preview: records the visible buttons, lets the test look at
    // or export the document, then closes the window. OnPreview is looked up when the preview
    // opens, so a test may set or replace it at any time before the click. The cast relies on the
    // dialog registered under this name being a TfrxPreviewForm.
    m_interactor->OnDialog(QStringLiteral("frxPreviewForm"), [this](QDialog &pDialog) {
      auto &preview = static_cast<report::TfrxPreviewForm &>(pDialog);
      m_previewButtons.push_back(preview.Buttons());
      if (OnPreview)
        OnPreview(preview);
      return static_cast<int>(QDialog::Rejected);
    });

    m_storage = server::SqliteStorage::Open(m_db, {});
    Abrir(1);
  }

  // Tears down in reverse order of construction: the form was built on the data module, so it goes
  // first. The environment is restored last, when nothing of the session is left to read it.
  void TearDown() override {
    m_form.reset();
    m_dtm.reset();
    m_storage.reset();
    ui::SetInteractor(nullptr);
    framework::ResetSessionGlobals();
    for (const auto &[name, value] : m_savedEnv)
      value ? qputenv(name, *value) : qunsetenv(name);
  }

  // Signs in as ADMIN on company pInEmpresa the way the host hands it to the module.
  void Abrir(int pInEmpresa) {
    // The form and the module of an earlier session are destroyed before the globals are cleared,
    // which lets a test call this again to sign in anew, for example after changing a variable
    // that is read at sign-in. The interactor and its handlers are not touched.
    m_form.reset();
    m_dtm.reset();
    framework::ResetSessionGlobals();
    // The globals must be complete before the module is constructed, since they are how the
    // protocol, the database, the user, the password and the company reach it.
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = m_db;
    framework::gStParUsu = QStringLiteral("ADMIN");
    framework::gStParPas = g_demo->UserPassword;
    framework::gStParEmp = QString::number(pInEmpresa);
    m_dtm = std::make_unique<catalogue::TDtmPlexar>();
    // The report functions, as the module's creation registers them.
    m_dtm->DataModuleCreate();
    m_form.reset(TFrmPlexar::Crear(m_dtm.get()));
  }

  // Clicks the template's node as the clerk does.
  void Elegir(int pInCodPpla) {
    // Finds the template by both its node type P and its code, focuses the node and calls the
    // click handler directly. A failed assertion here returns from this helper only, so the test
    // body carries on after it.
    tree::VirtualStringTree &arbol = *m_form->VirtualStringTree;
    // The flag passed to both calls belongs to the tree's own iteration; the loop ends when the
    // next node is null.
    for (tree::PVirtualNode n = arbol.GetFirstInitialized(true); n;
         n = arbol.GetNextInitialized(n, true)) {
      const auto *datos = arbol.GetNodeData<catalogue::TDatosNodo>(n);
      if (datos->TipApla == QLatin1String("P") && datos->CodPpla == pInCodPpla) {
        arbol.SetFocusedNode(n);
        m_form->VirtualStringTreeClick();
        ASSERT_TRUE(m_form->BitBtnAcepta->isEnabled());
        return;
      }
    }
    FAIL() << "template " << pInCodPpla << " not in the tree";
  }

  // Copies the rows into a Qt list, which offers value(i) with a default for positions that do not
  // exist.
  QList<QVariantList> Filas(const QString &pStSql) {
    const data::TDataPacket paquete = m_storage->Query(pStSql, {});
    return QList<QVariantList>(paquete.Rows.begin(), paquete.Rows.end());
  }
  // First column of the first row. With no row the result is an invalid QVariant, which reads as 0
  // or as an empty text, so tests that must tell a missing row from a zero check the row count as
  // well.
  QVariant Valor(const QString &pStSql) { return Filas(pStSql).value(0).value(0); }
  void Ejecutar(const QString &pStSql) { m_storage->Execute(pStSql, {}); }

  // Lists plain files in the run's temporary folder. An empty result after a run means that its
  // PDF was cleaned up.
  QStringList Temporales() const {
    return QDir(m_temp).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }

  // The run ended and the form is ready for the next one: grant read again,
  // "Aceptar" enabled by the repeated click.
  void ExpectListaParaOtra(int pInCodPpla) {
    // Called after successful, cancelled and failed runs alike, because whichever way a run ends
    // the same template must be selectable again. The code is compared too, so a grant left open
    // on another template is noticed.
    EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());
    ASSERT_TRUE(m_dtm->QryGnPepla->Active());
    EXPECT_EQ(m_dtm->QryGnPepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(), pInCodPpla);
  }

  // Filters the interactor's record down to message boxes. Forms and file choosers are recorded
  // there as well under other kinds, so a test about the sequence of windows uses Shown()
  // directly.
  std::vector<ui::TShownStep> Mensajes() const {
    std::vector<ui::TShownStep> out;
    for (const ui::TShownStep &s : m_interactor->Shown())
      if (s.Kind == QLatin1String("message"))
        out.push_back(s);
    return out;
  }

  // What `openssl cms -verify` says about a signed file; the content it prints
  // is written to pStContent.
  int Verificar(const QString &pStP7z, const QString &pStContent) {
    // Returns openssl's exit code, 0 when the signature verifies against the demo CA. The -binary
    // option keeps the content byte for byte, which callers need when they compare it with the
    // exported PDF.
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
             QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), pStP7z,
             QStringLiteral("-CAfile"), g_demo->CaPem, QStringLiteral("-out"), pStContent});
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitCode();
  }

  // The preview exports to pStPdf as the clerk's PDF entry of the export menu does.
  void ExportarDesdeVista(const QString &pStPdf) {
    // The path is captured by value because the handler runs later, when the preview opens. It
    // stays installed until OnPreview is assigned again, so a test that loops over templates must
    // replace it for each document.
    OnPreview = [this, pStPdf](report::TfrxPreviewForm &pPreview) {
      ASSERT_TRUE(pPreview.ExportTo(m_dtm->frxPDFExport, pStPdf));
    };
  }

  // Declared first and therefore destroyed last, after the storage and the session have let go of
  // the files inside it.
  QTemporaryDir m_dir;
  QString m_db, m_temp;
  std::vector<std::pair<const char *, std::optional<QByteArray>>> m_savedEnv;
  // Not owned; see SetUp.
  ui::TScriptedInteractor *m_interactor = nullptr;
  std::unique_ptr<server::SqliteStorage> m_storage;
  std::unique_ptr<catalogue::TDtmPlexar> m_dtm;
  std::unique_ptr<TFrmPlexar> m_form;
  std::function<void(report::TfrxPreviewForm &)> OnPreview;
  // One entry per preview shown, in order, so its size also tells how many previews a run opened.
  std::vector<report::TfrxPreviewButtons> m_previewButtons;
};

// ---- plain runs ----

TEST_F(Pipeline, PlainRunShowsThePreviewWithTheTemplatesButtons) {
  int paginas = 0;
  // The page count is taken inside the handler, because the preview no longer exists when the
  // click returns.
  OnPreview = [&](report::TfrxPreviewForm &p) { paginas = p.PageCount(); };
  Elegir(101);
  m_form->BitBtnAceptaClick();
  ASSERT_EQ(m_previewButtons.size(), 1u);
  // A plain run leaves the template's buttons alone (4095: all of them).
  EXPECT_EQ(m_previewButtons[0], 4095u);
  EXPECT_GT(paginas, 0);
  EXPECT_TRUE(Mensajes().empty());
  EXPECT_TRUE(Temporales().isEmpty());
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
  ExpectListaParaOtra(101);
}

TEST_F(Pipeline, ExcelRunWritesTheWorkbookWithTheEmployees) {
  const QString libro = m_dir.filePath(QStringLiteral("libro.xlsx"));
  // The file chooser is answered with this path whatever name it proposes, so the proposal is
  // checked separately from the file that is written.
  m_interactor->SaveAnswer = libro;
  Elegir(101);
  m_form->ChckBxExcel->setChecked(true);
  m_form->BitBtnAceptaClick();
  EXPECT_TRUE(m_previewButtons.empty());
  // The save dialog proposes the run's GUID in the program's folder.
  const auto &shown = m_interactor->Shown();
  // Exactly one step is expected, the file chooser: a run to Excel must open neither a preview nor
  // a message.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Kind, QStringLiteral("file"));
  const QFileInfo propuesto(shown[0].Texts.value(0));
  EXPECT_EQ(QDir(propuesto.absolutePath()), QDir(QCoreApplication::applicationDirPath()));
  EXPECT_EQ(propuesto.suffix(), QStringLiteral("xlsx"));
  EXPECT_TRUE(kGuid.match(propuesto.completeBaseName()).hasMatch())
      << propuesto.fileName().toStdString();

  ASSERT_TRUE(QFileInfo(libro).isFile());
  // An xlsx file is a zip archive, and cell texts are kept in xl/sharedStrings.xml; unzip -p
  // prints that entry to standard output without writing it to disk.
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"),
              {QStringLiteral("-p"), libro, QStringLiteral("xl/sharedStrings.xml")});
  ASSERT_TRUE(unzip.waitForFinished(60000));
  const QString textos = QString::fromUtf8(unzip.readAllStandardOutput());
  // The expected names are read from the database rather than written out here, so a change to the
  // demo data does not break the test.
  const QList<QVariantList> empleados = Filas(
      QStringLiteral("SELECT APE_EMPL FROM BI_EMPLE WHERE COD_EMPR = 1 ORDER BY COD_EMPL LIMIT 3"));
  ASSERT_EQ(empleados.size(), 3);
  // Surnames are escaped before the search because the part is XML: a name containing an ampersand
  // would be stored there as an entity.
  for (const QVariantList &e : empleados)
    EXPECT_TRUE(textos.contains(e.at(0).toString().toHtmlEscaped()))
        << e.at(0).toString().toStdString();
  EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());
  EXPECT_EQ(m_form->cursor().shape(), Qt::ArrowCursor);
  ExpectListaParaOtra(101);
}

// A small plain template written in Windows-1252 under a UTF-8 declaration (the
// designer's habit): its title holds the byte 0xD3, "Ó". pStClase is the class
// of its one query.
QByteArray PlantillaWindows1252(const char *pStClase) {
  // The first literal ends with an opening angle bracket so that pStClase becomes the element's
  // name. In the title, the escape \xD3 stops before the letter N because N is not a hexadecimal
  // digit, so exactly one byte is written for the accented letter.
  return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
                    "<TfrxReport Version=\"5.6.1\" ScriptLanguage=\"PascalScript\" "
                    "ScriptText.Text=\"begin&#13;&#10;end.\">\r\n"
                    "  <Datasets><item DataSet=\"QryUno\" DataSetName=\"QryUno\"/></Datasets>\r\n"
                    "  <TfrxDataPage Name=\"Data\" Height=\"1000\" Left=\"0\" Top=\"0\" "
                    "Width=\"1000\">\r\n    <") +
         pStClase +
         " Name=\"QryUno\" UserName=\"QryUno\" CommandTimeout=\"30\" LockType=\"ltReadOnly\" "
         "SQL.Text=\"SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1\"/>\r\n"
         "  </TfrxDataPage>\r\n"
         "  <TfrxReportPage Name=\"Page1\" PaperWidth=\"215.9\" PaperHeight=\"279.4\" "
         "PaperSize=\"1\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" "
         "BottomMargin=\"10\">\r\n"
         "    <TfrxMasterData Name=\"MasterData1\" Height=\"30\" Left=\"0\" Top=\"20\" "
         "Width=\"740\" DataSet=\"QryUno\" DataSetName=\"QryUno\" RowCount=\"0\">\r\n"
         "      <TfrxMemoView Name=\"Titulo\" Left=\"0\" Top=\"0\" Width=\"500\" Height=\"20\" "
         "Text=\"CERTIFICACI\xD3N LABORAL\"/>\r\n"
         "    </TfrxMasterData>\r\n"
         "  </TfrxReportPage>\r\n"
         "</TfrxReport>\r\n";
}

TEST_F(Pipeline, AWindows1252TemplatePrintsTheSameTextWithOrWithoutTheOriginalQueryClass) {
  // Both class names are run on the same form and must give the same printed text, so a difference
  // between them points at the rewriting of the class and not at the decoding of the title.
  for (const char *clase : {"TQnFrxDataSet", "TfrxADOQuery"}) {
    SCOPED_TRACE(clase);
    data::TParams p;
    p.Add(QStringLiteral("B"), data::TFieldType::ftBlob, PlantillaWindows1252(clase));
    m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :B WHERE COD_PPLA = 101"), p);
    // Starting at -1 separates a handler that did not run from a search that found nothing: the
    // first leaves -1, the second gives 0.
    int encontradas = -1;
    int danadas = -1;
    OnPreview = [&](report::TfrxPreviewForm &pVista) {
      encontradas = pVista.Find(QStringLiteral("CERTIFICACIÓN LABORAL"), true);
      // Searches for the title as it would look had the byte been decoded as UTF-8, where a lone
      // 0xD3 turns into the replacement character.
      danadas = pVista.Find(QStringLiteral("CERTIFICACI\uFFFDN"), true);
    };
    // The previous round left the grant open with the old template in it. Closing it makes the
    // next selection read the row again, including the definition just stored.
    m_dtm->QryGnPepla->Close();
    Elegir(101);
    m_form->BitBtnAceptaClick();
    // Looks into the design report as well as the preview: the text must already be right when the
    // template is loaded, not merely when it is printed.
    auto *titulo = dynamic_cast<report::TfrxMemoView *>(
        m_dtm->frxRptDesign.FindObject(QStringLiteral("Titulo")));
    ASSERT_NE(titulo, nullptr);
    EXPECT_EQ(titulo->Text, QStringLiteral("CERTIFICACIÓN LABORAL"));
    EXPECT_GT(encontradas, 0);
    EXPECT_EQ(danadas, 0);
    ExpectListaParaOtra(101);
  }
}

TEST_F(Pipeline, EveryExportEntryOfTheDataModuleAnswersInThePreviewAndTheRunGoesOn) {
  // Without a mail server configured, the mail entry has to answer with a message, which is the
  // one message expected at the end.
  qunsetenv("ZPLEXAR_SMTP_SERVIDOR");
  QStringList entradas;
  // Assertions in this handler leave only the handler, so the size of entradas is what shows,
  // after the run, that the loop reached its end.
  OnPreview = [&](report::TfrxPreviewForm &pPreview) {
    pPreview.show();
    QMenu *menu = pPreview.ButtonAction(report::TfrxPreviewButton::pbExport)->menu();
    ASSERT_NE(menu, nullptr);
    // These are object names, looked up with findChild; the texts the clerk sees are collected and
    // compared afterwards.
    for (const char *nombre :
         {"mifrxDOCXExport1", "mifrxMailExport", "mifrxXMLExport", "mifrxDotMatrixExport"}) {
      QAction *entrada = menu->findChild<QAction *>(QString::fromLatin1(nombre));
      ASSERT_NE(entrada, nullptr) << nombre;
      entradas << entrada->text();
      // The menu is opened for each entry because choosing one closes it. The click is a real
      // mouse event at the centre of the entry, so it takes the same path as the clerk's.
      menu->popup(pPreview.mapToGlobal(QPoint(0, 0)));
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entrada).center());
    }
  };
  Elegir(101);
  m_form->BitBtnAcepta->click();
  ASSERT_EQ(m_previewButtons.size(), 1u);
  EXPECT_EQ(entradas, (QStringList{QStringLiteral("Documento de Word..."),
                                   QStringLiteral("Correo electrónico..."),
                                   QStringLiteral("Tabla de Excel (XML)..."),
                                   QStringLiteral("Impresora de matriz de puntos...")}));
  // The save dialogs were cancelled; mail without a server says so and the run goes on.
  const auto mensajes = Mensajes();
  ASSERT_EQ(mensajes.size(), 1u);
  EXPECT_TRUE(mensajes[0]
                  .Texts.join(QLatin1Char(' '))
                  .contains(QStringLiteral("No se ha configurado el servidor de correo")))
      << mensajes[0].Texts.join(QLatin1Char(' ')).toStdString();
  ExpectListaParaOtra(101);
}

// Cancelling is an ordinary end, not an error: no preview, message, file or row may result. The
// three cases take the plain, Excel and server branches, and the last block then runs once more on
// the same form.
TEST_F(Pipeline, CancellingThePreparationEndsTheRunWithNoDocumentAndTheFormReady) {
  struct Case {
    const char *what;
    int plantilla;
    bool excel;
  };
  constexpr Case cases[] = {{"plain preview", 101, false},
                            {"plain to Excel", 101, true},
                            {"managed, server", 201, false}};
  const QString libro = m_dir.filePath(QStringLiteral("cancelado.xlsx"));
  m_interactor->SaveAnswer = libro;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    m_interactor->ClearShown();
    m_previewButtons.clear();
    int asked = 0;
    // Answering false stands for the Cancel button. The counter must end at 1, which shows that
    // the preparation asked and that it stopped at the first refusal.
    m_interactor->ProgressAnswer = [&](const QString &, const QString &) {
      ++asked;
      return false; // the clerk's Cancel
    };
    Elegir(c.plantilla);
    m_form->ChckBxExcel->setChecked(c.excel);
    m_form->BitBtnAcepta->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m_previewButtons.empty());
    EXPECT_TRUE(m_interactor->Shown().empty()); // no file asked, no message
    EXPECT_FALSE(QFileInfo::exists(libro));
    EXPECT_TRUE(Temporales().isEmpty());
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
    // The detail table is checked besides the generation table, so that rows written out of order
    // could not go unnoticed.
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DGPLA")).toInt(), 0);
    EXPECT_EQ(m_form->cursor().shape(), Qt::ArrowCursor);
    ExpectListaParaOtra(c.plantilla);
  }
  // Nothing of the cancelled runs stays in the way of the next one.
  m_form->ChckBxExcel->setChecked(false);
  // With no answer function installed the preparation is not cancelled. Template 201 is still
  // selected from the last round, so this click completes a registered run and leaves exactly one
  // generation.
  m_interactor->ProgressAnswer = nullptr;
  m_form->BitBtnAcepta->click();
  EXPECT_EQ(m_previewButtons.size(), 1u);
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 1);
}

// ---- QBE ----

TEST_F(Pipeline, QbeTemplateWithoutASelectionIsRefused) {
  Elegir(102);
  try {
    // Calling the handler directly lets the exception reach the test. The same refusal set off
    // from the keyboard appears as a message box, as the test of the Return key shows.
    m_form->BitBtnAceptaClick();
    FAIL() << "no exception";
  } catch (const rtl::Exception &e) {
    // The catch clause would accept a derived class too, so the exact type is compared.
    EXPECT_EQ(typeid(e), typeid(rtl::Exception));
    EXPECT_EQ(e.Message(),
              QStringLiteral("La plantilla requiere que el filtro de información se realice "
                             "mediante QBE y no ha seleccionado ningún registro.\r\nDebe "
                             "seleccionar nuevamente la plantilla.\r\nValide por favor."));
  }
  EXPECT_TRUE(m_previewButtons.empty());
  ExpectListaParaOtra(102);
}

TEST_F(Pipeline, QbeSelectionPrintsTheChosenRows) {
  // The answer picks rows 1 and 3 of the search result, which is why two records are expected
  // below.
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"),
                         framework::RespuestaSeleccionQbe(QStringLiteral("1,3")));
  Elegir(102);
  // Runs the query dialog through the button component; true means that the selection was accepted
  // and now fills QryDQBE.
  ASSERT_TRUE(m_form->ZSDBDQbe->Ejecutar());
  QStringList elegidos;
  data::SClientDataSet &dqbe = *m_dtm->QryDQBE;
  // The surnames are noted before the run, because the run uses the selection up and the dataset
  // cannot be read afterwards.
  for (dqbe.First(); !dqbe.Eof(); dqbe.Next())
    elegidos << dqbe.FieldByName(QStringLiteral("APE_EMPL"))->AsString();
  ASSERT_EQ(elegidos.size(), 2);
  QStringList encontrados;
  OnPreview = [&](report::TfrxPreviewForm &p) {
    for (const QString &a : elegidos)
      if (p.Find(a, true) > 0)
        encontrados << a;
  };
  m_form->BitBtnAceptaClick();
  // Names are added in the order of elegidos when they are found in the preview, so equality means
  // that none is missing.
  EXPECT_EQ(encontrados, elegidos);
  // The selection is used up: the next run needs a new one.
  EXPECT_FALSE(m_dtm->QryDQBE->Active() && !m_dtm->QryDQBE->IsEmpty());
  ExpectListaParaOtra(102);
}

// The employee codes a prepared document lists (the only texts made of digits
// alone) and its "Registros seleccionados" line.
struct TListado {
  QStringList Codigos;
  QString Total;
};
// Walks the prepared pages item by item. Text items hold a key into the document's strings rather
// than the text itself, hence the call to String. The codes are sorted as text, so a list compared
// with them must be sorted the same way.
TListado Listado(const report::TfrxPreparedPages &pPaginas) {
  static const QRegularExpression codigo(QStringLiteral("^\\d+$"));
  TListado listado;
  for (int p = 0; p < pPaginas.Count(); ++p)
    for (const report::TfrxItem &item : pPaginas.Page(p).Items) {
      // Other kinds of item are skipped because their Data is not treated as a text here.
      if (item.Kind != report::TfrxItemKind::Text)
        continue;
      const QString texto = pPaginas.String(item.Data).trimmed();
      if (codigo.match(texto).hasMatch())
        listado.Codigos << texto;
      else if (texto.startsWith(QLatin1String("Registros seleccionados")))
        listado.Total = texto;
    }
  listado.Codigos.sort();
  return listado;
}

TEST_F(Pipeline, TwoQbeRunsInARowEachPrintOnlyTheirOwnSelection) {
  // In the pattern the first percent sign is literal and %1 is the placeholder, so GOMEZ gives
  // LIKE '%GOMEZ%'. The codes are returned as text and sorted as text, where 10 comes before 2, to
  // match Listado.
  auto codigos = [this](const QString &pStApellido) {
    QStringList out;
    for (const QVariantList &f :
         Filas(QStringLiteral("SELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR = 1 AND APE_EMPL "
                              "LIKE '%%1%'")
                   .arg(pStApellido)))
      out << f.at(0).toString();
    out.sort();
    return out;
  };
  const QStringList gomez = codigos(QStringLiteral("GOMEZ"));
  const QStringList lopez = codigos(QStringLiteral("LOPEZ"));
  // The second run picks rows 0 and 2 of its search, so it needs at least three matches.
  ASSERT_GE(gomez.size(), 3);
  ASSERT_GE(lopez.size(), 3);

  std::vector<TListado> documentos;
  // The listing is extracted while the preview is open, since its pages do not outlive it.
  OnPreview = [&](report::TfrxPreviewForm &p) { documentos.push_back(Listado(p.Pages())); };
  using framework::TQbeOperador;

  std::function<void(framework::TZQbeDialog &)> respuesta;
  // The dialog handler is installed once and calls whatever respuesta holds at that moment; each
  // run assigns its own script before clicking. The boolean of Aceptar is turned into the dialog
  // code that the caller expects.
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"), [&](QDialog &pDialog) {
    auto &d = static_cast<framework::TZQbeDialog &>(pDialog);
    respuesta(d);
    return d.Aceptar() ? static_cast<int>(QDialog::Accepted) : static_cast<int>(QDialog::Rejected);
  });

  // First run: every GOMEZ.
  respuesta = [](framework::TZQbeDialog &d) {
    // Sets the criterion, searches, then selects every row found, so the first document must list
    // the same codes as the direct query.
    d.SetCriterio(QStringLiteral("APE_EMPL"), TQbeOperador::opContiene, QStringLiteral("GOMEZ"));
    d.Buscar();
    d.Todas();
  };
  Elegir(102);
  m_form->ZSDBDQbe->click();
  m_form->BitBtnAcepta->click();
  ASSERT_TRUE(Mensajes().empty()) << Mensajes()[0].Texts.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(documentos.size(), 1u);
  EXPECT_EQ(documentos[0].Codigos, gomez);

  // Second run, same session: a name nobody has finds nothing; then two LOPEZ
  // are picked out of their search.
  int nadie = -1;
  QStringList hallados, elegidos;
  // Two searches in one dialog: the empty one must leave nothing behind in the second. The rows
  // picked are 0 and 2, counted from zero, leaving out the one between them.
  respuesta = [&](framework::TZQbeDialog &d) {
    d.SetCriterio(QStringLiteral("APE_EMPL"), TQbeOperador::opContiene, QStringLiteral("NADIE"));
    nadie = d.Buscar();
    d.SetCriterio(QStringLiteral("APE_EMPL"), TQbeOperador::opContiene, QStringLiteral("LOPEZ"));
    d.Buscar();
    for (const QVariantList &f : d.Resultado())
      hallados << f.at(0).toString();
    d.SeleccionarFilas({0, 2});
    // The codes are read back from the dialog's own selection, so the expected list follows what
    // was really marked. Column 0 of a result row is the employee code.
    for (int fila : d.FilasSeleccionadas())
      elegidos << d.Resultado()[static_cast<size_t>(fila)].at(0).toString();
  };
  m_form->ZSDBDQbe->click();
  m_form->BitBtnAcepta->click();
  EXPECT_EQ(nadie, 0);
  hallados.sort();
  EXPECT_EQ(hallados, lopez);
  elegidos.sort();
  ASSERT_EQ(elegidos.size(), 2);
  for (const QString &c : elegidos)
    EXPECT_TRUE(lopez.contains(c)) << c.toStdString();
  ASSERT_TRUE(Mensajes().empty()) << Mensajes()[0].Texts.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(documentos.size(), 2u);
  // Equality, not containment: a row left over from the first run's selection would make this list
  // longer.
  EXPECT_EQ(documentos[1].Codigos, elegidos);
  EXPECT_EQ(documentos[1].Total, QStringLiteral("Registros seleccionados: 2"));
  ExpectListaParaOtra(102);
}

// ---- the tree from the keyboard and the mouse ----

TEST_F(Pipeline, KeysThatMoveTheFocusChooseATemplateAsAClickDoes) {
  // The form has to be shown, because isVisible on the query button is false for a child of a
  // hidden window, and key events need a widget that can hold the focus.
  m_form->show();
  tree::VirtualStringTree &arbol = *m_form->VirtualStringTree;
  arbol.setFocus();
  QApplication::processEvents();
  struct TPaso {
    Qt::Key Tecla;
    const char *Nodo;
    int CodPpla; // 0: a folder, nothing to run
    bool Qbe;
  };
  // The steps build on each other: each key starts from the node where the previous one stopped,
  // so inserting or removing a step shifts the expected nodes after it.
  const TPaso pasos[] = {
      {Qt::Key_Home, "Reportes de personal", 0, false},  // the focus may already be there
      {Qt::Key_Right, "Reportes de personal", 0, false}, // opens the folder, stays on it
      {Qt::Key_Down, "Listado de empleados", 101, false},
      {Qt::Key_Down, "Empleados por selección", 102, true},
      {Qt::Key_Down, "Certificados", 0, false},
      {Qt::Key_Up, "Empleados por selección", 102, true},
      {Qt::Key_Up, "Listado de empleados", 101, false},
  };
  for (const TPaso &paso : pasos) {
    SCOPED_TRACE(paso.Nodo);
    QTest::keyClick(&arbol, paso.Tecla);
    QApplication::processEvents();
    ASSERT_NE(arbol.FocusedNode(), nullptr);
    EXPECT_EQ(arbol.NodeText(arbol.FocusedNode()), QString::fromUtf8(paso.Nodo));
    // The button follows the kind of node: enabled on a template, disabled on a folder.
    EXPECT_EQ(m_form->BitBtnAcepta->isEnabled(), paso.CodPpla != 0);
    // The query button appears for the template that needs a selection and is hidden on leaving
    // it, which the last two steps check in the upward direction.
    EXPECT_EQ(m_form->ZSDBDQbe->isVisible(), paso.Qbe);
    if (paso.CodPpla != 0) {
      ASSERT_TRUE(m_dtm->QryGnPepla->Active());
      EXPECT_EQ(m_dtm->QryGnPepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(),
                paso.CodPpla);
    } else if (paso.Tecla == Qt::Key_Down) {
      // Moved from a template onto a folder: its grant row is closed.
      EXPECT_FALSE(m_dtm->QryGnPepla->Active());
    }
  }
  // Moving through the tree runs nothing.
  EXPECT_TRUE(m_previewButtons.empty());
  EXPECT_TRUE(Mensajes().empty());
}

TEST_F(Pipeline, ReturnAndADoubleClickRunTheChosenTemplateAsAceptarDoes) {
  m_form->show();
  tree::VirtualStringTree &arbol = *m_form->VirtualStringTree;
  // Finds a node by its text and opens its parent, so that the node has a place on the screen. The
  // events are processed before returning, since the layout must be up to date before a position
  // is computed.
  auto nodo = [&](const QString &pStNombre) -> tree::PVirtualNode {
    for (tree::PVirtualNode n = arbol.GetFirstInitialized(true); n;
         n = arbol.GetNextInitialized(n, true))
      if (arbol.NodeText(n) == pStNombre) {
        if (tree::PVirtualNode padre = arbol.NodeParent(n))
          arbol.SetExpanded(padre, true);
        QApplication::processEvents();
        return n;
      }
    ADD_FAILURE() << "no node " << pStNombre.toStdString();
    return nullptr;
  };
  // Computed at the moment of each click and not stored, because opening a folder moves the nodes
  // below it.
  auto centro = [&](tree::PVirtualNode pNodo) {
    return arbol.visualRect(arbol.IndexOf(pNodo)).center();
  };
  auto clicYTecla = [&](Qt::Key pTecla) {
    // The key is captured by value since it is a parameter of the outer lambda and is gone once
    // that returns; the other captures refer to locals of the test, which outlive the table.
    return [&, pTecla](tree::PVirtualNode pNodo) {
      QTest::mouseClick(arbol.viewport(), Qt::LeftButton, {}, centro(pNodo));
      QTest::keyClick(&arbol, pTecla);
    };
  };
  // What the window system sends for a double click: a click, then the
  // double click and its release.
  auto dobleClic = [&](tree::PVirtualNode pNodo) {
    QTest::mouseClick(arbol.viewport(), Qt::LeftButton, {}, centro(pNodo));
    QTest::mouseDClick(arbol.viewport(), Qt::LeftButton, {}, centro(pNodo));
    QTest::mouseRelease(arbol.viewport(), Qt::LeftButton, {}, centro(pNodo));
  };
  const QString sinSeleccion = QStringLiteral(
      "La plantilla requiere que el filtro de información se realice mediante QBE y no ha "
      "seleccionado ningún registro.\r\nDebe seleccionar nuevamente la plantilla.\r\nValide "
      "por favor.");
  // Hacer receives the node when it is called, so one gesture can be used on several nodes.
  // Mensaje serves as a flag: when it is not null, the exact text expected is sinSeleccion.
  struct TGesto {
    const char *Nombre;
    std::function<void(tree::PVirtualNode)> Hacer;
    const char *Nodo;
    int Vistas;          // previews shown: runs made
    const char *Mensaje; // what the run said, when it said something
  };
  // The two folder cases expect neither a preview nor a message: the gesture must fall through
  // quietly when there is nothing to run.
  const TGesto gestos[] = {
      {"Return on a template", clicYTecla(Qt::Key_Return), "Listado de empleados", 1, nullptr},
      {"Enter of the keypad on a template", clicYTecla(Qt::Key_Enter), "Listado de empleados", 1,
       nullptr},
      {"double click on a template", dobleClic, "Listado de empleados", 1, nullptr},
      {"Return on a QBE template without a selection", clicYTecla(Qt::Key_Return),
       "Empleados por selección", 0, "qbe"},
      {"Return on a folder", clicYTecla(Qt::Key_Return), "Certificados", 0, nullptr},
      {"double click on a folder", dobleClic, "Certificados firmados", 0, nullptr},
  };
  for (const TGesto &gesto : gestos) {
    SCOPED_TRACE(gesto.Nombre);
    // Each gesture starts from a folder: nothing chosen.
    QTest::mouseClick(arbol.viewport(), Qt::LeftButton, {},
                      centro(nodo(QStringLiteral("Reportes de personal"))));
    // A precondition for the round. If the previous choice were still active, a gesture that
    // failed to select its node could run the old template and pass.
    ASSERT_FALSE(m_form->BitBtnAcepta->isEnabled());
    m_previewButtons.clear();
    m_interactor->ClearShown();
    tree::PVirtualNode n = nodo(QString::fromUtf8(gesto.Nodo));
    ASSERT_NE(n, nullptr);
    gesto.Hacer(n);
    QApplication::processEvents();
    EXPECT_EQ(static_cast<int>(m_previewButtons.size()), gesto.Vistas);
    const auto mensajes = Mensajes();
    if (gesto.Mensaje) {
      ASSERT_EQ(mensajes.size(), 1u);
      // The exception that the handler throws when called directly arrives here as the text of a
      // single message box.
      EXPECT_EQ(mensajes[0].Texts, QStringList{sinSeleccion});
    } else {
      EXPECT_TRUE(mensajes.empty()) << mensajes[0].Texts.join(QLatin1Char('|')).toStdString();
    }
    // The node's own data decides which end state to check: a template must be ready for another
    // run, a folder must leave the button off.
    const auto *datos = arbol.GetNodeData<catalogue::TDatosNodo>(n);
    if (datos->TipApla == QLatin1String("P"))
      ExpectListaParaOtra(datos->CodPpla);
    else
      EXPECT_FALSE(m_form->BitBtnAcepta->isEnabled());
  }
}

// ---- managed run, server branch ----

TEST_F(Pipeline, ServerBranchRegistersOneWholeGeneration) {
  const QString escrito = QStringLiteral("Contexto tecnológico revisado por la auditoría");
  QString juridico;
  // The values are copied out while the dialog exists. juridico is read before anything is typed,
  // so it shows what the form had filled in by itself; the last click closes the form, and its
  // result is handed back as the dialog's answer.
  m_interactor->OnDialog(QStringLiteral("FrmViewContext"), [&](QDialog &pDialog) {
    auto &ctx = static_cast<TFrmViewContext &>(pDialog);
    EXPECT_EQ(ctx.windowTitle(), QStringLiteral("Contextos Documentales"));
    juridico = ctx.DBMemo->toPlainText();
    ctx.DBMemoCON_TECN->setPlainText(escrito);
    ctx.BttonContext->click();
    return ctx.result();
  });
  QString id, tran, adv;
  // Collects what the clerk would see, to be compared later with the row in the database.
  m_interactor->OnDialog(QStringLiteral("FrmViewTransaction"), [&](QDialog &pDialog) {
    auto &t = static_cast<TFrmViewTransaction &>(pDialog);
    id = t.EdtIdentificador->text();
    tran = t.EdtTransaccion->text();
    adv = t.Memo->toPlainText();
    t.Button1->click();
    return t.result();
  });
  Elegir(201);
  m_form->BitBtnAceptaClick();

  ASSERT_EQ(m_previewButtons.size(), 1u);
  using report::TfrxPreviewButton;
  // A registered document must not leave the preview by another way, so printing, loading, saving
  // and both exports are absent, while viewing aids such as the zoom remain.
  for (TfrxPreviewButton b :
       {TfrxPreviewButton::pbPrint, TfrxPreviewButton::pbLoad, TfrxPreviewButton::pbSave,
        TfrxPreviewButton::pbExport, TfrxPreviewButton::pbExportQuick})
    EXPECT_FALSE(report::Has(m_previewButtons[0], b)) << static_cast<int>(b);
  EXPECT_TRUE(report::Has(m_previewButtons[0], TfrxPreviewButton::pbZoom));

  const QList<QVariantList> gene = Filas(
      QStringLiteral("SELECT RMT_GENE, COD_PPLA, PAR_GENE, IND_INFO, REQ_GENE, TXT_TRAN, TXT_ADVE, "
                     "length(DOC_GENE), substr(DOC_GENE, 1, 5) FROM ZS_GENE"));
  // The columns are addressed by position below, from 0 for RMT_GENE to 8 for the first five bytes
  // of the PDF; a change to the SELECT must be carried through to those indexes.
  ASSERT_EQ(gene.size(), 1);
  const QVariantList &g = gene.first();
  const int rmtGene = g.at(0).toInt();
  EXPECT_EQ(g.at(1).toInt(), 201);
  // Parameters are stored as name=value pairs in the order of the query, each closed by a
  // semicolon, the last one included.
  EXPECT_EQ(g.at(2).toString(), QStringLiteral("P_COD_EMPR=1;P_IND_ACTI=A;"));
  EXPECT_EQ(g.at(3).toString(), QStringLiteral("N"));
  EXPECT_TRUE(kGuid.match(g.at(4).toString()).hasMatch()) << g.at(4).toString().toStdString();
  EXPECT_GT(g.at(7).toInt(), 0);
  EXPECT_EQ(g.at(8).toByteArray(), QByteArray("%PDF-"));
  // The transaction dialog shows what the server returned, exactly.
  EXPECT_EQ(id, QString::number(rmtGene));
  EXPECT_EQ(tran, g.at(5).toString());
  EXPECT_EQ(adv, g.at(6).toString());

  // One key row per active employee of the company, under this generation.
  const QList<QVariantList> claves =
      Filas(QStringLiteral("SELECT RMT_GENE, KEY_VALU, TIP_KEYS, NOM_KEYS FROM GN_DGPLA ORDER BY "
                           "CAST(KEY_VALU AS INTEGER)"));
  const QList<QVariantList> activos = Filas(QStringLiteral(
      "SELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR = 1 AND IND_ACTI = 'A' ORDER BY COD_EMPL"));
  ASSERT_EQ(claves.size(), activos.size());
  ASSERT_GT(claves.size(), 1);
  for (int i = 0; i < claves.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(claves[i].at(0).toInt(), rmtGene);
    // Compared as numbers because the key is text and the employee code is a number, which may be
    // written differently.
    EXPECT_EQ(claves[i].at(1).toString().toDouble(), activos[i].at(0).toDouble());
    EXPECT_EQ(claves[i].at(3).toString(), QStringLiteral("COD_EMPL"));
  }

  // The context row reached the server with what the clerk typed.
  const QList<QVariantList> contexto =
      Filas(QStringLiteral("SELECT RMT_GENE, CON_TECN, CON_JUAD FROM GN_DCPLA"));
  ASSERT_EQ(contexto.size(), 1);
  EXPECT_EQ(contexto[0].at(0).toInt(), rmtGene);
  EXPECT_EQ(contexto[0].at(1).toString(), escrito);
  const QString juad = Valor(QStringLiteral("SELECT CON_JUAD FROM GN_DETID WHERE COD_EMPR = 1 "
                                            "AND COD_TIPO = 1"))
                           .toString();
  ASSERT_FALSE(juad.isEmpty());
  // The legal context was not typed by the clerk: it comes from the document type of company 1.
  // The same text must appear in the form and in the stored row.
  EXPECT_EQ(contexto[0].at(2).toString(), juad);
  EXPECT_EQ(juridico, juad);

  // The data object: the master query and its two parameters.
  const QList<QVariantList> objeto =
      Filas(QStringLiteral("SELECT RMT_GENE, NUM_PARA, SQL_TEXT, XML_B64 FROM ZS_DOBJ"));
  ASSERT_EQ(objeto.size(), 1);
  EXPECT_EQ(objeto[0].at(0).toInt(), rmtGene);
  EXPECT_EQ(objeto[0].at(1).toInt(), 2);
  EXPECT_TRUE(objeto[0].at(2).toString().startsWith(QStringLiteral("SELECT COD_EMPL")));
  const QString xml =
      QString::fromLatin1(QByteArray::fromBase64(objeto[0].at(3).toString().toLatin1()));
  // Blanks are removed so that the comparison does not depend on indentation. The order of the
  // parameters does count: it follows the query, as it does in PAR_GENE.
  EXPECT_EQ(QString(xml).remove(QRegularExpression(QStringLiteral("\\s"))),
            QStringLiteral("<ParamsInfo><ParamNode><DataType>2</DataType><DataName>P_COD_EMPR"
                           "</DataName><DataValue>1</DataValue></ParamNode><ParamNode><DataType>"
                           "1</DataType><DataName>P_IND_ACTI</DataName><DataValue>A</DataValue>"
                           "</ParamNode></ParamsInfo>"));

  // Everything stored: the run closed its generation.
  EXPECT_EQ(Valor(QStringLiteral("SELECT EST_GENE FROM ZS_GENE")).toString(), QStringLiteral("C"));
  EXPECT_TRUE(Temporales().isEmpty()) << Temporales().join(u' ').toStdString();
  const auto mensajes = Mensajes();
  EXPECT_TRUE(mensajes.empty()) << mensajes.front().Texts.join(u' ').toStdString();
  ExpectListaParaOtra(201);
}

TEST_F(Pipeline, TheStagesOfARegisteredRunDrivenOneByOneEachLeaveTheirPart) {
  // The stored definition with its other query in the original class too, and
  // with the attributes the server does not take.
  const QByteArray original =
      Valor(QStringLiteral("SELECT PLA_PPLA FROM GN_PEPLA WHERE COD_PPLA = 201")).toByteArray();
  // Makes sure that the replacement below changes exactly one query; with another count the
  // expected text would have to be thought through again.
  ASSERT_EQ(original.count("<TQnFrxDataSet Name="), 1);
  QByteArray ado = original;
  // The new attributes go in front of Name, which puts them in the middle of the tag and tests
  // their removal there.
  ado.replace("<TQnFrxDataSet Name=",
              "<TfrxADOQuery CommandTimeout=\"30\" LockType=\"ltReadOnly\" Name=");
  data::TParams p;
  p.Add(QStringLiteral("B"), data::TFieldType::ftBlob, ado);
  m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :B WHERE COD_PPLA = 201"), p);

  const QString escrito = QStringLiteral("Revisado etapa por etapa");
  m_interactor->OnDialog(QStringLiteral("FrmViewContext"), [&](QDialog &pDialog) {
    auto &ctx = static_cast<TFrmViewContext &>(pDialog);
    ctx.DBMemoCON_TECN->setPlainText(escrito);
    ctx.BttonContext->click();
    return ctx.result();
  });
  QString id;
  m_interactor->OnDialog(QStringLiteral("FrmViewTransaction"), [&](QDialog &pDialog) {
    auto &t = static_cast<TFrmViewTransaction &>(pDialog);
    id = t.EdtIdentificador->text();
    t.Button1->click();
    return t.result();
  });
  const auto cuenta = [this](const char *pTabla) {
    return Valor(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(pTabla))).toInt();
  };
  Elegir(201);
  QString archivo;
  {
    // The block sets the run's lifetime: the destructor removes the temporary PDF, which is
    // checked right after the closing brace.
    TEjecucionPlantilla corrida(*m_form);
    EXPECT_TRUE(kGuid.match(corrida.Guid()).hasMatch()) << corrida.Guid().toStdString();

    corrida.Reescribir();
    // Both attributes go wherever they are; the blanks in front of them stay.
    QByteArray esperada = ado;
    esperada.replace("TfrxADOQuery", "TQnFrxDataSet");
    // Removing two attributes from between three blanks leaves the blanks side by side, which is
    // why the next check looks for three spaces before Name.
    esperada.replace("CommandTimeout=\"30\"", "").replace("LockType=\"ltReadOnly\"", "");
    EXPECT_EQ(corrida.Plantilla().toStdString(), esperada.toStdString());
    EXPECT_TRUE(corrida.Plantilla().contains("<TQnFrxDataSet   Name=\"QryGnEmpre\""));
    EXPECT_FALSE(corrida.Plantilla().contains("TfrxADOQuery"));
    EXPECT_TRUE(m_previewButtons.empty());

    // True means that the run goes on to delivery. The preview has been shown by then, but there
    // is no file and nothing on the server.
    ASSERT_TRUE(corrida.Preparar());
    ASSERT_EQ(m_previewButtons.size(), 1u);
    EXPECT_FALSE(report::Has(m_previewButtons[0], report::TfrxPreviewButton::pbExport));
    EXPECT_EQ(corrida.Informacion(), QStringLiteral("N"));
    EXPECT_TRUE(corrida.ArchivoPdf().isEmpty());
    EXPECT_EQ(cuenta("ZS_GENE"), 0);

    // Delivery: the temporary PDF named by the GUID, read back; nothing on the server yet.
    ASSERT_TRUE(corrida.Entregar());
    archivo = corrida.ArchivoPdf();
    EXPECT_EQ(QFileInfo(archivo).fileName(), NombrePdfTemporal(corrida.Guid()));
    EXPECT_EQ(QDir(QFileInfo(archivo).absolutePath()), QDir(m_temp));
    ASSERT_TRUE(QFileInfo(archivo).isFile());
    QFile pdf(archivo);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The bytes held by the run must equal those on disk, since the same bytes are compared with
    // the stored document after the registration.
    EXPECT_EQ(corrida.Documento(), pdf.readAll());
    EXPECT_TRUE(corrida.Documento().startsWith("%PDF-"));
    EXPECT_EQ(corrida.Parametros(), QStringLiteral("P_COD_EMPR=1;P_IND_ACTI=A;"));
    EXPECT_EQ(cuenta("ZS_GENE"), 0);

    // Registration: a generation still pending, with its data object and no detail.
    ASSERT_TRUE(corrida.Registrar());
    const QList<QVariantList> gene = Filas(QStringLiteral(
        "SELECT RMT_GENE, EST_GENE, REQ_GENE, TXT_TRAN, DOC_GENE, PAR_GENE FROM ZS_GENE"));
    ASSERT_EQ(gene.size(), 1);
    const int generacion = corrida.Generacion();
    EXPECT_GT(generacion, 0);
    EXPECT_EQ(gene[0].at(0).toInt(), generacion);
    EXPECT_EQ(gene[0].at(1).toString(), QStringLiteral("P"));
    EXPECT_EQ(gene[0].at(2).toString(), corrida.Guid());
    // The run's own accessors are compared with the stored columns, so the row is shown to belong
    // to this run and not merely to exist.
    EXPECT_EQ(gene[0].at(3).toString(), corrida.Transaccion());
    EXPECT_EQ(gene[0].at(4).toByteArray(), corrida.Documento());
    EXPECT_EQ(gene[0].at(5).toString(), corrida.Parametros());
    EXPECT_EQ(Valor(QStringLiteral("SELECT RMT_GENE FROM ZS_DOBJ")).toInt(), generacion);
    EXPECT_EQ(cuenta("GN_DGPLA"), 0);
    EXPECT_EQ(cuenta("GN_DCPLA"), 0);

    // Detail: one key row per active employee under the generation; no context yet.
    corrida.RegistrarDetalle();
    const QList<QVariantList> claves = Filas(QStringLiteral(
        "SELECT RMT_GENE, KEY_VALU FROM GN_DGPLA ORDER BY CAST(KEY_VALU AS INTEGER)"));
    const QList<QVariantList> activos = Filas(QStringLiteral(
        "SELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR = 1 AND IND_ACTI = 'A' ORDER BY COD_EMPL"));
    ASSERT_GT(activos.size(), 1);
    ASSERT_EQ(claves.size(), activos.size());
    for (int i = 0; i < claves.size(); ++i) {
      EXPECT_EQ(claves[i].at(0).toInt(), generacion);
      EXPECT_EQ(claves[i].at(1).toString().toDouble(), activos[i].at(0).toDouble());
    }
    EXPECT_EQ(cuenta("GN_DCPLA"), 0);

    // Context: what the clerk typed reaches the server; the generation is not closed yet.
    corrida.RegistrarContexto();
    const QList<QVariantList> contexto =
        Filas(QStringLiteral("SELECT RMT_GENE, CON_TECN FROM GN_DCPLA"));
    ASSERT_EQ(contexto.size(), 1);
    EXPECT_EQ(contexto[0].at(0).toInt(), generacion);
    EXPECT_EQ(contexto[0].at(1).toString(), escrito);
    EXPECT_EQ(Valor(QStringLiteral("SELECT EST_GENE FROM ZS_GENE")).toString(),
              QStringLiteral("P"));
    // The transaction form has not been shown yet: id is filled by its handler, which Concluir
    // triggers.
    EXPECT_TRUE(id.isEmpty());

    corrida.Concluir();
    EXPECT_EQ(Valor(QStringLiteral("SELECT EST_GENE FROM ZS_GENE")).toString(),
              QStringLiteral("C"));
    EXPECT_EQ(id, QString::number(generacion));
    // The document is the run's until the run goes.
    EXPECT_TRUE(QFileInfo(archivo).isFile());
  }
  EXPECT_FALSE(QFileInfo::exists(archivo));
  EXPECT_TRUE(Mensajes().empty());
  // Driving the stages by hand skips the closing that a normal run does, so it is called here. It
  // is static and takes the form, because the run object is already gone.
  TEjecucionPlantilla::Terminar(*m_form);
  ExpectListaParaOtra(201);
}

TEST_F(Pipeline, EachKindOfRunLeavesTheStagesWhereItsDeliveryEnds) {
  struct Case {
    const char *what;
    int plantilla;
    bool excel;
    bool preparada; // Preparar says the run goes on to delivery
  };
  // For a plain preview Preparar already ends the run, so it returns false and Entregar is not
  // called. The other two go on to delivery and stop there.
  constexpr Case cases[] = {{"plain preview", 101, false, false},
                            {"plain to Excel", 101, true, true},
                            {"managed, online", 202, false, true}};
  const QString libro = m_dir.filePath(QStringLiteral("etapas.xlsx"));
  m_interactor->SaveAnswer = libro;
  const QString pdf = m_dir.filePath(QStringLiteral("etapas.pdf"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    m_previewButtons.clear();
    QFile::remove(libro);
    OnPreview = nullptr;
    // The online case needs an exported PDF to sign. The handler was cleared just above, so the
    // other cases do not export by accident.
    if (c.plantilla == 202)
      ExportarDesdeVista(pdf);
    Elegir(c.plantilla);
    m_form->ChckBxExcel->setChecked(c.excel);
    TEjecucionPlantilla corrida(*m_form);
    corrida.Reescribir();
    ASSERT_EQ(corrida.Preparar(), c.preparada);
    EXPECT_EQ(m_previewButtons.size(), c.excel ? 0u : 1u);
    if (c.preparada) {
      // Delivery ends these runs: nothing goes on to the server.
      EXPECT_FALSE(corrida.Entregar());
      EXPECT_TRUE(corrida.ArchivoPdf().isEmpty());
    }
    EXPECT_EQ(QFileInfo(libro).isFile(), c.excel);
    // The signed file takes the full name of the exported one plus .p7z, so etapas.pdf gives
    // etapas.pdf.p7z. The runs that sign nothing report an empty path.
    EXPECT_EQ(corrida.DocumentoFirmado(),
              c.plantilla == 202 ? pdf + QStringLiteral(".p7z") : QString());
    if (c.plantilla == 202) {
      EXPECT_TRUE(QFileInfo(corrida.DocumentoFirmado()).isFile());
    }
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
    EXPECT_TRUE(Temporales().isEmpty());
    TEjecucionPlantilla::Terminar(*m_form);
    ExpectListaParaOtra(c.plantilla);
  }
}

TEST_F(Pipeline, ARunDrivenByItsCallerKeepsItsSignedDocumentAndEndsWhateverItsStagesDo) {
  const QString pdf = m_dir.filePath(QStringLiteral("correr.pdf"));
  ExportarDesdeVista(pdf);
  Elegir(202);
  int etapas = 0;
  // Correr creates the run, passes it to the callback and closes it afterwards. The stages inside
  // may stop where they like, and the counter shows that the callback is called once.
  TEjecucionPlantilla::Correr(*m_form, [&](TEjecucionPlantilla &pCorrida) {
    ++etapas;
    pCorrida.Reescribir();
    ASSERT_TRUE(pCorrida.Preparar());
    EXPECT_FALSE(pCorrida.Entregar());
  });
  EXPECT_EQ(etapas, 1);
  // The path is read from the form because the run object no longer exists after Correr returns.
  EXPECT_EQ(m_form->DocumentoFirmado(), pdf + QStringLiteral(".p7z"));
  ExpectListaParaOtra(202);

  // Stages that fail, leaving the grant closed and "Aceptar" off: the failure
  // reaches the caller, the form forgets the previous run's document and is
  // ready for another.
  const auto fallan = [this](TEjecucionPlantilla &pCorrida) {
    pCorrida.Reescribir();
    m_dtm->QryGnPepla->Close();
    m_form->BitBtnAcepta->setEnabled(false);
    throw rtl::Exception(QStringLiteral("detenida"));
  };
  EXPECT_THROW_MSG(TEjecucionPlantilla::Correr(*m_form, fallan), rtl::Exception,
                   QStringLiteral("detenida"));
  EXPECT_TRUE(m_form->DocumentoFirmado().isEmpty());
  ExpectListaParaOtra(202);
}

TEST_F(Pipeline, ServerBranchWithoutContextShowsOnlyTheTransaction) {
  Ejecutar(QStringLiteral("UPDATE GN_DETID SET MAN_CONT = 'N'"));
  Elegir(201);
  m_form->BitBtnAceptaClick();
  QStringList ventanas;
  for (const ui::TShownStep &s : m_interactor->Shown())
    ventanas << s.Caption;
  // The whole list is compared, so the order counts and a context form appearing between the two
  // windows would fail the test.
  EXPECT_EQ(ventanas, (QStringList{QStringLiteral("Vista previa"), QStringLiteral("Transacción")}));
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DCPLA")).toInt(), 0);
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 1);
  EXPECT_EQ(Valor(QStringLiteral("SELECT EST_GENE FROM ZS_GENE")).toString(), QStringLiteral("C"));
}

TEST_F(Pipeline, AContextTheServerRefusesKeepsWhatTheClerkTyped) {
  // The trigger makes SQLite refuse the insert with a known text, which can then be looked for
  // inside the message to the clerk.
  Ejecutar(QStringLiteral("CREATE TRIGGER rechazo BEFORE INSERT ON GN_DCPLA BEGIN SELECT "
                          "RAISE(ABORT, 'contexto rechazado'); END"));
  const QString escrito = QStringLiteral("Texto que no debe perderse");
  m_interactor->OnDialog(QStringLiteral("FrmViewContext"), [&](QDialog &pDialog) {
    auto &ctx = static_cast<TFrmViewContext &>(pDialog);
    ctx.DBMemoCON_PROC->setPlainText(escrito);
    ctx.BttonContext->click();
    return ctx.result();
  });
  Elegir(201);
  m_form->BitBtnAceptaClick();
  const int rmtGene = Valor(QStringLiteral("SELECT RMT_GENE FROM ZS_GENE")).toInt();
  ASSERT_GT(rmtGene, 0);
  const auto mensajes = Mensajes();
  ASSERT_EQ(mensajes.size(), 1u);
  const QString texto = mensajes[0].Texts.value(0);
  // The message has three parts: the generation that is affected, the server's reason and the note
  // that the texts are kept. The reason is searched for in the middle, so its exact surroundings
  // are left open.
  EXPECT_TRUE(texto.startsWith(
      QStringLiteral("No se pudo guardar el contexto documental de la generación %1: ")
          .arg(rmtGene)))
      << texto.toStdString();
  EXPECT_TRUE(texto.contains(QStringLiteral("contexto rechazado"))) << texto.toStdString();
  EXPECT_TRUE(texto.endsWith(QStringLiteral("\r\nLos textos escritos se conservan sin guardar.")));
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DCPLA")).toInt(), 0);
  // The row stays pending with the text, and the transaction is still shown.
  data::SClientDataSet &dcpla = *m_dtm->SClntDtStGnDcpla;
  // One pending change means that the refused row is still in the client's dataset and can be sent
  // again, with the clerk's text in it.
  EXPECT_EQ(dcpla.ChangeCount(), 1);
  EXPECT_EQ(dcpla.FieldByName(QStringLiteral("CON_PROC"))->AsString(), escrito);
  // Without its context the generation is not whole: the server keeps it pending.
  EXPECT_EQ(Valor(QStringLiteral("SELECT EST_GENE FROM ZS_GENE")).toString(), QStringLiteral("P"));
  // The transaction form comes after the error, so the clerk still learns the generation's number.
  EXPECT_EQ(m_interactor->Shown().back().Caption, QStringLiteral("Transacción"));
  ExpectListaParaOtra(201);
}

TEST_F(Pipeline, AContextMeetingAHeldDatabaseWaitsItOutOrSaysSo) {
  struct TCaso {
    const char *Nombre;
    int Retencion; // ms the lock is held from the context viewer on; < 0: until the transaction
    bool Guardado;
  };
  // The first lock lasts 300 ms, longer than the 200 ms wait set below, and the context is still
  // expected to be stored. The second one is held until the transaction form opens, by which time
  // saving must have been given up.
  const TCaso casos[] = {{"held for a while", 300, true}, {"held past the wait", -1, false}};
  // The session reads its wait when it signs in.
  qputenv("ZPLEXAR_DB_BUSY_TIMEOUT_MS", "200");
  // Signing in again is what brings the new wait into the session, as SetUp has already opened
  // one.
  Abrir(1);
  std::optional<fixtures::TBloqueo> bloqueo;
  int retencion = 0;
  m_interactor->OnDialog(QStringLiteral("FrmViewContext"), [&](QDialog &pDialog) {
    // The lock is taken while the context form is open, after the detail rows and before the
    // context is saved, so just that one step meets it. retencion is read here through the
    // reference and set anew for each case.
    bloqueo.emplace(m_db, retencion);
    auto &ctx = static_cast<TFrmViewContext &>(pDialog);
    ctx.BttonContext->click();
    return ctx.result();
  });
  m_interactor->OnDialog(QStringLiteral("FrmViewTransaction"), [&](QDialog &) {
    // Released as soon as the transaction form appears; the checks after the run need a database
    // they can read and write.
    bloqueo.reset();
    return static_cast<int>(QDialog::Accepted);
  });
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    // Empties the tables whose rows hang from a generation first and the generations last. The
    // single-row queries below count on finding nothing from the round before.
    for (const char *tabla : {"ZS_DOBJ", "GN_DGPLA", "GN_DCPLA", "ZS_GENE"})
      Ejecutar(QStringLiteral("DELETE FROM %1").arg(QLatin1String(tabla)));
    m_interactor->ClearShown();
    retencion = caso.Retencion;
    m_dtm->QryGnPepla->Close();
    Elegir(201);
    m_form->BitBtnAceptaClick();
    // Has no effect when the transaction form has already released the lock; otherwise it frees
    // the database before the queries that follow.
    bloqueo.reset();

    const int rmtGene = Valor(QStringLiteral("SELECT RMT_GENE FROM ZS_GENE")).toInt();
    ASSERT_GT(rmtGene, 0);
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DCPLA")).toInt(),
              caso.Guardado ? 1 : 0);
    const auto mensajes = Mensajes();
    if (caso.Guardado) {
      EXPECT_TRUE(mensajes.empty()) << mensajes.front().Texts.join(u' ').toStdString();
    } else {
      ASSERT_EQ(mensajes.size(), 1u);
      EXPECT_EQ(mensajes[0].Texts.value(0),
                QStringLiteral("No se pudo guardar el contexto documental de la generación %1: La "
                               "base de datos %2 está bloqueada por otro proceso\r\nLos textos "
                               "escritos se conservan sin guardar.")
                    .arg(rmtGene)
                    .arg(m_db));
    }
    // The key rows went in before the lock was taken.
    EXPECT_GT(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DGPLA")).toInt(), 1);
    ExpectListaParaOtra(201);
  }
}

// Template 201 with one more parameter of its master query, of type pStTipo
// holding pStValor (stored as UTF-8), which the statement only tests for null.
QByteArray ConParametroExtra(const char *pStNombre, const char *pStTipo, const QString &pStValor) {
  // Works on the raw template: finds the master query, decodes the hexadecimal PropData attribute,
  // adds one parameter to it and writes it back. The text searched for, PropData=", is 10
  // characters long, hence the 10 added to reach the first digit.
  QByteArray plantilla = server::DemoTemplate(201);
  const QByteArray marca("<TfrxADOQuery Name=\"QryCertificado\"");
  const qsizetype objeto = plantilla.indexOf(marca);
  const qsizetype inicio = plantilla.indexOf("PropData=\"", objeto) + 10;
  const qsizetype fin = plantilla.indexOf('"', inicio);
  QByteArray datos = QByteArray::fromHex(plantilla.mid(inicio, fin - inicio));
  EXPECT_TRUE(datos.endsWith('\0'));
  // The decoded data closes with a zero byte. It is taken off so that the new item becomes part of
  // the list, and put back after the item.
  datos.chop(1);
  // The value is appended after the arg calls, so a percent sign in it cannot be taken for a
  // placeholder.
  const QString item = QStringLiteral(" Name=\"%1\" DataType=\"%2\" Value=\"")
                           .arg(QLatin1String(pStNombre), QLatin1String(pStTipo)) +
                       pStValor + QLatin1Char('"');
  const QByteArray bytes = item.toUtf8();
  // The length counts UTF-8 bytes, not characters, and is written in four bytes with the lowest
  // first. For FECHA, ftDate and 2024-01-05 the item has 50 bytes, which gives 32 00 00 00 in
  // hexadecimal.
  const quint32 largo = static_cast<quint32>(bytes.size());
  datos += '\x14'; // a UTF-8 string
  for (int i = 0; i < 4; ++i)
    datos += static_cast<char>((largo >> (8 * i)) & 0xFF);
  datos += bytes + '\0';
  plantilla.replace(inicio, fin - inicio, datos.toHex().toUpper());
  // A condition on the parameter is added ahead of the ORDER BY so that the statement really uses
  // it. A value that is not null makes the condition true, and the rows stay the same.
  plantilla.replace("ORDER BY COD_EMPL",
                    QByteArray("AND :") + pStNombre + " IS NOT NULL&#13;&#10;ORDER BY COD_EMPL");
  return plantilla;
}

TEST_F(Pipeline, DateParametersAreSentAsYearMonthDay) {
  struct TCaso {
    const char *Tipo;
    const char *Valor;
    int Codigo;
    const char *Texto;
  };
  // Both spellings of the date give the same result: 5/1/2024 is read with the day first, as 5
  // January. A date with time loses its time, and a ftString value that looks like a date is
  // passed through untouched.
  const TCaso casos[] = {
      {"ftDate", "2024-01-05", 9, "2024|01|05"},
      {"ftDate", "5/1/2024", 9, "2024|01|05"},
      {"ftDateTime", "2023-11-30T17:45:00", 11, "2023|11|30"},
      {"ftString", "2024-01-05", 1, "2024-01-05"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Valor);
    Ejecutar(QStringLiteral("DELETE FROM ZS_DOBJ"));
    Ejecutar(QStringLiteral("DELETE FROM GN_DGPLA"));
    Ejecutar(QStringLiteral("DELETE FROM GN_DCPLA"));
    Ejecutar(QStringLiteral("DELETE FROM ZS_GENE"));
    data::TParams p;
    p.Add(QStringLiteral("B"), data::TFieldType::ftBlob,
          ConParametroExtra("FECHA", caso.Tipo, caso.Valor));
    m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :B WHERE COD_PPLA = 201"), p);
    m_dtm->QryGnPepla->Close();
    Elegir(201);
    m_form->BitBtnAceptaClick();
    // The same date text must appear in two places, in the parameter line of the generation and in
    // the XML of the data object, so both are checked.
    EXPECT_EQ(
        Valor(QStringLiteral("SELECT PAR_GENE FROM ZS_GENE")).toString(),
        QStringLiteral("P_COD_EMPR=1;P_IND_ACTI=A;FECHA=%1;").arg(QString::fromLatin1(caso.Texto)));
    const QString xml = QString::fromLatin1(QByteArray::fromBase64(
        Valor(QStringLiteral("SELECT XML_B64 FROM ZS_DOBJ")).toString().toLatin1()));
    // The extra parameter was added after the two of the demo template, so its node must be the
    // last one before the closing tag.
    EXPECT_TRUE(QString(xml)
                    .remove(QRegularExpression(QStringLiteral("\\s")))
                    .endsWith(QStringLiteral("<ParamNode><DataType>%1</DataType><DataName>FECHA"
                                             "</DataName><DataValue>%2</DataValue></ParamNode>"
                                             "</ParamsInfo>")
                                  .arg(caso.Codigo)
                                  .arg(QString::fromLatin1(caso.Texto))))
        << xml.toStdString();
    EXPECT_EQ(Valor(QStringLiteral("SELECT NUM_PARA FROM ZS_DOBJ")).toInt(), 3);
  }
}

// The data object of the generation as the server reads it back.
data::TParams ParametrosDelObjeto(const QString &pStBase64) {
  // Uses the server's own parser rather than a second one written for the test, so reading back
  // shows that the two sides agree on the format.
  return server::ParseParamsInfo(pStBase64);
}

TEST_F(Pipeline, AParameterOutsideLatin1RegistersWholeAndReadsBackTheSame) {
  // The letters ñ and ó exist in Latin-1 and must be stored as the single bytes F1 and F3. The
  // dash and the euro sign do not, and become the references 8212 and 8364, their decimal code
  // points.
  const QString texto = QStringLiteral("Año 2026 — nómina €");
  data::TParams p;
  p.Add(QStringLiteral("B"), data::TFieldType::ftBlob,
        ConParametroExtra("NOMINA", "ftString", texto));
  m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :B WHERE COD_PPLA = 201"), p);
  QString id;
  m_interactor->OnDialog(QStringLiteral("FrmViewTransaction"), [&](QDialog &pDialog) {
    id = static_cast<TFrmViewTransaction &>(pDialog).EdtIdentificador->text();
    return static_cast<int>(QDialog::Accepted);
  });
  Elegir(201);
  m_form->BitBtnAceptaClick();

  const auto mensajes = Mensajes();
  EXPECT_TRUE(mensajes.empty()) << mensajes.front().Texts.join(u' ').toStdString();
  const QList<QVariantList> gene = Filas(QStringLiteral("SELECT RMT_GENE, PAR_GENE FROM ZS_GENE"));
  ASSERT_EQ(gene.size(), 1);
  // The number seen in the transaction form must be that of the stored row: the text outside
  // Latin-1 must not have cut the registration short.
  EXPECT_EQ(id, gene[0].at(0).toString());
  EXPECT_EQ(gene[0].at(1).toString(),
            QStringLiteral("P_COD_EMPR=1;P_IND_ACTI=A;NOMINA=%1;").arg(texto));
  const QString base64 = Valor(QStringLiteral("SELECT XML_B64 FROM ZS_DOBJ")).toString();
  ASSERT_FALSE(base64.isEmpty());
  // One byte per character: what Latin-1 cannot hold goes as a character reference.
  const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
  EXPECT_TRUE(bytes.contains("A\xF1o 2026 &#8212; n\xF3mina &#8364;")) << bytes.toStdString();
  data::TParams leidos = ParametrosDelObjeto(base64);
  ASSERT_EQ(leidos.Count(), 3);
  EXPECT_EQ(leidos.ParamByName(QStringLiteral("NOMINA")).Value.toString(), texto);
  // The rest of the generation hangs from it as usual.
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DGPLA")).toInt(),
            Valor(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE WHERE COD_EMPR = 1 AND IND_ACTI "
                                 "= 'A'"))
                .toInt());
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DCPLA")).toInt(), 1);
  EXPECT_TRUE(Temporales().isEmpty());
  ExpectListaParaOtra(201);
}

// After the log call the generation stands; what could not hang from it is said,
// never passed over as a whole run.
TEST_F(Pipeline, WhatALoggedGenerationCouldNotStoreIsToldToTheClerk) {
  struct TCaso {
    const char *Nombre;
    const char *Preparar;
    const char *Deshacer;
    bool Transaccion;  // the transaction dialog is shown
    const char *Aviso; // the line the transaction dialog adds, %1 the generation
    const char *Error; // the start of the error message, %1 the generation
    int Contextos;
    const char *Estado; // the generation's state afterwards
  };
  // The cases fail further and further back in the chain. A wrong key column gives a notice in the
  // transaction form and the generation is still closed with C. A failure reading the detail gives
  // an error and leaves it at P, with the context stored. A refused data object stops the rest, so
  // neither context nor transaction form follows.
  const TCaso casos[] = {
      {"KEY_FLDS names no column of the master dataset",
       "UPDATE GN_PEPLA SET KEY_FLDS = 'NO_EXISTE' WHERE COD_PPLA = 201",
       "UPDATE GN_PEPLA SET KEY_FLDS = 'COD_EMPL' WHERE COD_PPLA = 201", true,
       "La columna clave NO_EXISTE (KEY_FLDS) no está en el conjunto de datos maestro: la "
       "generación %1 no registró valores clave.",
       "", 1, "C"},
      {"the detail rows cannot be read",
       "CREATE TRIGGER dañar AFTER INSERT ON ZS_DOBJ BEGIN UPDATE ZS_DOBJ SET SQL_TEXT = 'SELECT "
       "COD_EMPL FROM NO_EXISTE' WHERE RMT_GENE = NEW.RMT_GENE; END",
       "DROP TRIGGER dañar", true, "",
       "No se guardaron los valores clave de la generación %1: Error en la sentencia SQL: no "
       "such "
       "table: NO_EXISTE",
       1, "P"},
      {"the data object is refused",
       "CREATE TRIGGER rechazo BEFORE INSERT ON ZS_DOBJ BEGIN SELECT RAISE(ABORT, 'objeto "
       "rechazado'); END",
       "DROP TRIGGER rechazo", false, "",
       "No se pudo registrar el objeto de datos de la generación %1 (transacción ", 0, "P"},
  };
  QString memo;
  m_interactor->OnDialog(QStringLiteral("FrmViewTransaction"), [&](QDialog &pDialog) {
    memo = static_cast<TFrmViewTransaction &>(pDialog).Memo->toPlainText();
    return static_cast<int>(QDialog::Accepted);
  });
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    for (const char *tabla : {"ZS_DOBJ", "GN_DGPLA", "GN_DCPLA", "ZS_GENE"})
      Ejecutar(QStringLiteral("DELETE FROM %1").arg(QLatin1String(tabla)));
    Ejecutar(QString::fromUtf8(caso.Preparar));
    m_interactor->ClearShown();
    memo.clear();
    m_dtm->QryGnPepla->Close();
    Elegir(201);
    // The generation is already logged at this point, so a later failure has to be told in a
    // window and must not escape as an exception.
    EXPECT_NO_THROW(m_form->BitBtnAceptaClick());
    // Undone straight after the run and before the checks, because an assertion that ends the test
    // or a following case must not find the trigger still in place.
    Ejecutar(QString::fromUtf8(caso.Deshacer));

    const QList<QVariantList> gene =
        Filas(QStringLiteral("SELECT RMT_GENE, TXT_ADVE FROM ZS_GENE"));
    ASSERT_EQ(gene.size(), 1);
    const QString id = gene[0].at(0).toString();
    QStringList ventanas;
    for (const ui::TShownStep &paso : m_interactor->Shown())
      ventanas << paso.Caption;
    EXPECT_EQ(ventanas.contains(QStringLiteral("Transacción")), caso.Transaccion)
        << ventanas.join(u',').toStdString();
    if (caso.Transaccion) {
      // The form shows the server's own warnings first and then, on a new line, the notice about
      // the key column when there is one.
      QString esperado = gene[0].at(1).toString();
      if (*caso.Aviso)
        esperado += QLatin1Char('\n') + QString::fromUtf8(caso.Aviso).arg(id);
      EXPECT_EQ(memo, esperado);
    }
    const auto mensajes = Mensajes();
    // Aviso and Error are empty strings when unused, not null pointers, so testing their first
    // character is enough.
    if (*caso.Error) {
      ASSERT_EQ(mensajes.size(), 1u);
      const QString texto = mensajes[0].Texts.value(0);
      EXPECT_TRUE(texto.startsWith(QString::fromUtf8(caso.Error).arg(id))) << texto.toStdString();
      // It comes last, once the clerk has the generation's number.
      EXPECT_EQ(m_interactor->Shown().back().Kind, QStringLiteral("message"));
    } else {
      EXPECT_TRUE(mensajes.empty()) << mensajes.front().Texts.join(u' ').toStdString();
    }
    // None of the three cases can store a key value, each for its own reason, so the expected
    // count is fixed and not part of the table.
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DGPLA")).toInt(), 0);
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DCPLA")).toInt(), caso.Contextos);
    EXPECT_EQ(Valor(QStringLiteral("SELECT EST_GENE FROM ZS_GENE")).toString(),
              QLatin1String(caso.Estado));
    EXPECT_TRUE(Temporales().isEmpty());
    ExpectListaParaOtra(201);
  }
}

// Needs neither a database nor the pipeline fixture: the context form is built on a data source
// without a dataset, which is enough for its layout and field names.
TEST(ViewDialogs, ContextAndTransactionLayout) {
  data::SDataSource fuente;
  TFrmViewContext ctx(&fuente);
  EXPECT_EQ(ctx.windowTitle(), QStringLiteral("Contextos Documentales"));
  EXPECT_EQ(ctx.size(), QSize(733, 217));
  struct TPestana {
    QWidget *Hoja;
    const char *Nombre;
    const char *Titulo;
    TDBMemo *Memo;
    const char *Campo;
  };
  // The rows are in tab order, and the loop compares them by index. A tab moved in the form has to
  // be moved here too.
  const TPestana pestanas[] = {
      {ctx.Juridico, "Juridico", "Jurídico", ctx.DBMemo, "CON_JUAD"},
      {ctx.Documental, "Documental", "Documental", ctx.DBMemoCON_DOCU, "CON_DOCU"},
      {ctx.TabSheet3, "TabSheet3", "Procedencia", ctx.DBMemoCON_PROC, "CON_PROC"},
      {ctx.TabSheet4, "TabSheet4", "Procedimental", ctx.DBMemoCON_PROT, "CON_PROT"},
      {ctx.TabSheet5, "TabSheet5", "Tecnologico", ctx.DBMemoCON_TECN, "CON_TECN"},
      {ctx.TbStAdministrativo, "TbStAdministrativo", "Administrativo", ctx.DBMemoCON_ADMO,
       "CON_ADMO"},
  };
  ASSERT_EQ(ctx.PgCntrlContextos->count(), 6);
  EXPECT_EQ(ctx.PgCntrlContextos->currentIndex(), 0);
  EXPECT_EQ(ctx.PgCntrlContextos->height(), 185);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const TPestana &p = pestanas[i];
    EXPECT_EQ(ctx.PgCntrlContextos->widget(i), p.Hoja);
    EXPECT_EQ(p.Hoja->objectName(), QString::fromLatin1(p.Nombre));
    EXPECT_EQ(ctx.PgCntrlContextos->tabText(i), QString::fromUtf8(p.Titulo));
    EXPECT_EQ(p.Memo->DataField(), QString::fromLatin1(p.Campo));
    EXPECT_EQ(p.Memo->parentWidget(), p.Hoja);
  }
  using framework::NavBit;
  using framework::TNavigateBtn;
  // Compared as a whole set of bits, so an additional button in the navigator would fail as well
  // as a missing one.
  EXPECT_EQ(ctx.ZNvgdrContexto->VisibleButtons(), NavBit(TNavigateBtn::nbEdit) |
                                                      NavBit(TNavigateBtn::nbPost) |
                                                      NavBit(TNavigateBtn::nbCancel));
  EXPECT_EQ(ctx.ZNvgdrContexto->DataSource(), &fuente);
  EXPECT_EQ(ctx.ZNvgdrContexto->size(), QSize(165, 32));
  EXPECT_EQ(ctx.BttonContext->text(), QStringLiteral("Cerrar"));
  EXPECT_EQ(ctx.BttonContext->size(), QSize(135, 32));

  TFrmViewTransaction t;
  EXPECT_EQ(t.windowTitle(), QStringLiteral("Transacción"));
  EXPECT_EQ(t.size(), QSize(522, 443));
  EXPECT_EQ(t.EdtIdentificador->geometry().topLeft(), QPoint(16, 32));
  EXPECT_EQ(t.EdtIdentificador->width(), 121);
  EXPECT_EQ(t.EdtTransaccion->geometry().topLeft(), QPoint(16, 77));
  EXPECT_EQ(t.EdtTransaccion->width(), 481);
  EXPECT_EQ(t.Memo->geometry(), QRect(16, 129, 481, 254));
  EXPECT_EQ(t.Button1->text(), QStringLiteral("Aceptar"));
  EXPECT_EQ(t.Button1->pos(), QPoint(422, 400));
  QStringList etiquetas;
  // findChildren returns the labels in the order in which they were added to the form, so the
  // comparison depends on that order.
  for (const QLabel *l : t.findChildren<QLabel *>())
    etiquetas << l->text();
  EXPECT_EQ(etiquetas,
            (QStringList{QStringLiteral("Identificador Interno"), QStringLiteral("Transacción"),
                         QStringLiteral("Advertencias")}));
}

TEST_F(Pipeline, DocumentTypeDecidesTheQuickExportButtonAndTheInformationFlag) {
  struct TCaso {
    const char *Nombre;
    int CodPpla;
    const char *Preparar;
    bool Rapida;
    const char *Bandera; // IND_INFO of the registered generation; nullptr: online, none
  };
  // The cases run on one database and their changes stay: the last two share the same UPDATE, and
  // differ in the branch they take. Without a document type the online template keeps its quick
  // export button, while the server one has none and records N.
  const TCaso casos[] = {
      {"tipo de información C", 201, "UPDATE GN_DETID SET TIP_INFO = 'C'", false, "N"},
      {"tipo de información P", 201, "UPDATE GN_DETID SET TIP_INFO = 'P'", true, "L"},
      {"sin tipo, en línea", 202, "UPDATE GN_PEPLA SET COD_TIPO = NULL", true, nullptr},
      {"sin tipo, al servidor", 201, "UPDATE GN_PEPLA SET COD_TIPO = NULL", false, "N"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    // Generations add up over the cases, so the count is compared with the one before the run, and
    // the newest row is the one examined.
    const int antes = Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt();
    Ejecutar(QString::fromLatin1(caso.Preparar));
    m_previewButtons.clear();
    m_dtm->QryGnPepla->Close();
    Elegir(caso.CodPpla);
    m_form->BitBtnAceptaClick();
    ASSERT_EQ(m_previewButtons.size(), 1u);
    EXPECT_EQ(report::Has(m_previewButtons[0], report::TfrxPreviewButton::pbExportQuick),
              caso.Rapida);
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(),
              antes + (caso.Bandera ? 1 : 0));
    if (caso.Bandera) {
      EXPECT_EQ(
          Valor(QStringLiteral("SELECT IND_INFO FROM ZS_GENE ORDER BY RMT_GENE DESC")).toString(),
          QString::fromLatin1(caso.Bandera));
    }
  }
}

// ---- managed run, online branch ----

struct TCasoImagen {
  const char *Nombre;
  int CodPpla;
  const char *Preparar; // SQL run before the run
  bool ConImagen;       // the signed content is the stamped PDF, not the exported one
};
// The order is fixed by the last case, which removes the company's logo for good: the case that
// needs the logo uses the same template 203 and has to come before it.
constexpr TCasoImagen kCasosImagen[] = {
    {"firma de la plantilla", 202, nullptr, true},
    {"logo de la empresa", 203, nullptr, true},
    {"sin imagen", 203, "UPDATE GN_EMPRE SET BMP_REPO = NULL", false},
};

TEST_F(Pipeline, OnlineBranchSignsTheExportedPdfForEachImageCase) {
  for (const TCasoImagen &caso : kCasosImagen) {
    SCOPED_TRACE(caso.Nombre);
    if (caso.Preparar)
      Ejecutar(QString::fromLatin1(caso.Preparar));
    // The name includes the case because template 203 is used twice; with one name for both, a
    // leftover file from the earlier run could satisfy the checks.
    const QString pdf =
        m_dir.filePath(QStringLiteral("%1-%2.pdf")
                           .arg(caso.CodPpla)
                           .arg(QString::fromLatin1(caso.Nombre).replace(u' ', u'_')));
    ExportarDesdeVista(pdf);
    m_interactor->ClearShown();
    Elegir(caso.CodPpla);
    m_form->BitBtnAceptaClick();
    EXPECT_TRUE(Mensajes().empty());
    ASSERT_TRUE(QFileInfo(pdf).isFile());
    const QString p7z = pdf + QStringLiteral(".p7z");
    ASSERT_TRUE(QFileInfo(p7z).isFile());
    const QString contenido = pdf + QStringLiteral(".contenido");
    // The content that openssl extracts is written next to the PDF, to be compared with it below.
    EXPECT_EQ(Verificar(p7z, contenido), 0);
    QFile exportado(pdf), firmado(contenido);
    ASSERT_TRUE(exportado.open(QIODevice::ReadOnly));
    ASSERT_TRUE(firmado.open(QIODevice::ReadOnly));
    const QByteArray a = exportado.readAll(), b = firmado.readAll();
    EXPECT_TRUE(b.startsWith("%PDF-"));
    // With an image the server stamps the document before signing, so the signed bytes differ from
    // the exported ones. Without an image they must be identical.
    EXPECT_EQ(a != b, caso.ConImagen);
    // Online runs register nothing.
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
    ExpectListaParaOtra(caso.CodPpla);
  }
}

TEST_F(Pipeline, OnlineBranchStampsTheCompanysRowWhateverTheTemplateLeftInItsDataset) {
  // What NumeroEscrito leaves behind: the company dataset on another query.
  data::SClientDataSet &empresa = *m_form->SClntDtStEmpresa;
  // The dataset is left open on company 2 and with a single column. A run that reused it as it
  // stands would have neither the right company nor its name.
  empresa.Close();
  empresa.SetCommandText(QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE COD_EMPR = 2"));
  empresa.Open();
  const QString pdf = m_dir.filePath(QStringLiteral("constancia.pdf"));
  ExportarDesdeVista(pdf);
  Elegir(203);
  m_form->BitBtnAceptaClick();
  EXPECT_TRUE(Mensajes().empty());
  // Verification writes the signed content to a file, which pdftotext then turns into plain text;
  // the final dash sends it to standard output.
  ASSERT_EQ(Verificar(pdf + QStringLiteral(".p7z"), pdf + QStringLiteral(".txt.pdf")), 0);
  QProcess texto;
  texto.start(QStringLiteral("pdftotext"), {pdf + QStringLiteral(".txt.pdf"), QStringLiteral("-")});
  ASSERT_TRUE(texto.waitForFinished(60000));
  const QString nombre =
      Valor(QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1")).toString();
  // The name of company 1, the one of the session, must appear in the stamped document although
  // the dataset was left on company 2.
  EXPECT_TRUE(QString::fromUtf8(texto.readAllStandardOutput()).contains(nombre))
      << nombre.toStdString();
}

TEST_F(Pipeline, SignedDemoTemplatesOfferThePdfButtonAndSignWhatItExports) {
  for (const int codPpla : {202, 203}) {
    SCOPED_TRACE(codPpla);
    const QString pdf = m_dir.filePath(QStringLiteral("boton-%1.pdf").arg(codPpla));
    bool exportado = false;
    // Here the document is exported through the button the clerk uses, unlike in the tests that
    // call ExportTo. The button asks for a file name, which SaveAnswer supplies.
    OnPreview = [&](report::TfrxPreviewForm &pPreview) {
      // What the clerk sees: the PDF button, enabled; the export menu is not there.
      EXPECT_EQ(pPreview.ButtonAction(report::TfrxPreviewButton::pbExport), nullptr);
      QAction *pdfBoton = pPreview.ButtonAction(report::TfrxPreviewButton::pbExportQuick);
      ASSERT_NE(pdfBoton, nullptr);
      EXPECT_TRUE(pdfBoton->isEnabled());
      m_interactor->SaveAnswer = pdf;
      exportado = pPreview.QuickExport();
    };
    m_interactor->ClearShown();
    Elegir(codPpla);
    m_form->BitBtnAceptaClick();
    // Checked outside the handler, because a failed assertion inside it would leave the flag false
    // without ending the test.
    ASSERT_TRUE(exportado);
    EXPECT_TRUE(Mensajes().empty());
    EXPECT_EQ(m_form->DocumentoFirmado(), pdf + QStringLiteral(".p7z"));
    EXPECT_EQ(Verificar(pdf + QStringLiteral(".p7z"), pdf + QStringLiteral(".contenido")), 0);
    ExpectListaParaOtra(codPpla);
  }
}

TEST_F(Pipeline, OnlineBranchWithoutAnExportSignsNothingAndSaysWhy) {
  struct TCaso {
    const char *Nombre;
    const char *Preparar;
    QString Mensaje;
  };
  // Two reasons for not signing, with different advice. In the first the clerk closed the preview
  // without exporting; in the second the document type removes the export from the preview, so the
  // clerk could not have done it.
  const TCaso casos[] = {
      {"vista cerrada sin exportar", nullptr,
       QStringLiteral("El documento no se firmó: la vista previa se cerró sin exportarlo a PDF. "
                      "Para firmarlo, expórtelo con el botón «PDF» de la vista previa.")},
      {"vista sin exportación", "UPDATE GN_PEPLA SET COD_TIPO = 1 WHERE COD_PPLA = 202",
       QStringLiteral("El documento no se puede firmar: la vista previa de esta plantilla no "
                      "ofrece exportar a PDF. Revise el tipo de documento de la plantilla.")},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    if (caso.Preparar)
      Ejecutar(QString::fromLatin1(caso.Preparar));
    m_interactor->ClearShown();
    m_dtm->QryGnPepla->Close();
    Elegir(202);
    m_form->BitBtnAceptaClick();
    // The whole test directory is searched, so a signature written under an unexpected name would
    // be found too.
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.p7z")}).isEmpty());
    EXPECT_TRUE(m_form->DocumentoFirmado().isEmpty());
    const auto mensajes = Mensajes();
    ASSERT_EQ(mensajes.size(), 1u);
    EXPECT_EQ(mensajes[0].Texts, QStringList{caso.Mensaje});
    ExpectListaParaOtra(202);
  }
  // A signed template that does not sign is told; one that signs nothing by
  // design (no signature asked) is not.
  Ejecutar(QStringLiteral("UPDATE GN_PEPLA SET MAN_DGST = 'N' WHERE COD_PPLA = 202"));
  m_interactor->ClearShown();
  m_dtm->QryGnPepla->Close();
  Elegir(202);
  m_form->BitBtnAceptaClick();
  EXPECT_TRUE(Mensajes().empty());
}

// ---- failures ----

TEST_F(Pipeline, ATemplateBlobThatIsNotATemplateEndsTheRun) {
  Ejecutar(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = X'6E6F20736F7920756E61' WHERE "
                          "COD_PPLA = 201"));
  QString esperado;
  {
    // The expected text is obtained by loading something that is no template into a separate
    // report, rather than being written out here. The run must pass that message on unchanged.
    report::TfrxReport otro;
    QByteArray bytes("no soy una");
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    try {
      otro.LoadFromStream(b);
    } catch (const rtl::Exception &e) {
      esperado = e.Message();
    }
  }
  // Without this check, a report that accepted the bytes would leave the expected text empty and
  // the comparison would have nothing to go by.
  ASSERT_FALSE(esperado.isEmpty());
  Elegir(201);
  try {
    m_form->BitBtnAceptaClick();
    FAIL() << "no exception";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(), esperado);
  }
  EXPECT_TRUE(m_previewButtons.empty());
  EXPECT_TRUE(Temporales().isEmpty());
  ExpectListaParaOtra(201);
}

TEST_F(Pipeline, ATemplateWhoseSqlTheServerRefusesEndsTheRun) {
  QByteArray plantilla = server::DemoTemplate(201);
  // Puts a DELETE in front of the master query's SELECT. The employee count taken before the run
  // is compared at the end, which shows that no part of the statement was executed.
  plantilla.replace("SELECT COD_EMPL, NOM_EMPL", "DELETE FROM BI_EMPLE; SELECT COD_EMPL, NOM_EMPL");
  data::TParams p;
  p.Add(QStringLiteral("B"), data::TFieldType::ftBlob, plantilla);
  m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :B WHERE COD_PPLA = 201"), p);
  const int empleados = Valor(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE")).toInt();
  Elegir(201);
  try {
    m_form->BitBtnAceptaClick();
    FAIL() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    // What the server says of that statement when asked directly.
    QString esperado;
    data::TParams params;
    params.Add(QStringLiteral("P_COD_EMPR"), data::TFieldType::ftSmallint, 1);
    params.Add(QStringLiteral("P_IND_ACTI"), data::TFieldType::ftString, QStringLiteral("A"));
    try {
      // The same kind of statement is sent straight to the provider to learn the server's wording.
      // The run's message must contain it and may add context around it.
      m_form->DCOMCnction->FetchProvider(
          QStringLiteral("SQL"),
          QStringLiteral("DELETE FROM BI_EMPLE; SELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE"), params);
    } catch (const rtl::EDatabaseError &directo) {
      esperado = directo.Message();
    }
    ASSERT_FALSE(esperado.isEmpty());
    EXPECT_TRUE(e.Message().contains(esperado)) << e.what() << " / " << esperado.toStdString();
  }
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE")).toInt(), empleados);
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
  EXPECT_TRUE(Temporales().isEmpty());
  ExpectListaParaOtra(201);
}

TEST_F(Pipeline, APdfThatCannotBeWrittenEndsTheRun) {
  const QString noHay = m_dir.filePath(QStringLiteral("no-existe"));
  // Changed after SetUp has signed in, so it affects the run and not the session. The folder is
  // not created by the run either, as the check after the exception shows.
  qputenv("TEMP", noHay.toLocal8Bit());
  Elegir(201);
  try {
    m_form->BitBtnAceptaClick();
    FAIL() << "no exception";
  } catch (const rtl::EInOutError &e) {
    EXPECT_TRUE(e.Message().contains(noHay)) << e.what();
  }
  EXPECT_FALSE(QFileInfo::exists(noHay));
  // The PDF is written before the registration, so a failure to write it must leave no generation
  // behind.
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
  ExpectListaParaOtra(201);
}

TEST_F(Pipeline, AServerThatRefusesTheLogShowsItsMessageAndKeepsTheTemporaryPdf) {
  // The selection has to come first: the form reads the grant at this point and then carries on
  // with a row that the server no longer has.
  Elegir(201);
  // The grant is withdrawn on the server after the clerk's click.
  Ejecutar(QStringLiteral("DELETE FROM GN_PEPLA WHERE COD_PPLA = 201 AND COD_EMPR = 1"));
  m_form->BitBtnAceptaClick();
  const auto mensajes = Mensajes();
  ASSERT_EQ(mensajes.size(), 1u);
  EXPECT_EQ(mensajes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(mensajes[0].Texts, QStringList{QStringLiteral(
                                   "La plantilla 201 no existe o el usuario ADMIN no puede usarla "
                                   "en la empresa 1")});
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
  // The document could not be registered, so its PDF is kept. This is the kind of leftover that
  // the clean-up of abandoned files recognises later by its name.
  const QStringList quedan = Temporales();
  ASSERT_EQ(quedan.size(), 1);
  // Named so that a later run knows it for one of its own: the prefix, then the run's GUID.
  const QString base = QFileInfo(quedan[0]).completeBaseName();
  EXPECT_TRUE(base.startsWith(QStringLiteral("ZPlexar-")));
  // The prefix ZPlexar- has 8 characters; what follows, without the extension, must be the GUID.
  EXPECT_TRUE(kGuid.match(base.mid(8)).hasMatch()) << base.toStdString();
  EXPECT_EQ(QFileInfo(quedan[0]).suffix(), QStringLiteral("pdf"));
  // The grant row has been deleted, so the usual check, which wants it open again, is not applied;
  // the button alone is looked at.
  EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());
}

struct TCasoFirma {
  const char *Nombre;
  const char *Variable;
  int Valor; // 0: a file that does not exist, 1: a wrong password, 2: an empty registry
};
// Each case spoils one of the three settings the signer depends on and leaves the other two right,
// so the message can be traced to that setting.
constexpr TCasoFirma kCasosFirma[] = {
    {"certificado ausente", "ZPLEXAR_FIRMA_P12", 0},
    {"contraseña errada", "ZPLEXAR_FIRMA_PASSWORD", 1},
    {"servidor no registrado", "ZPLEXAR_COM_REGISTRY", 2},
};

TEST_F(Pipeline, SigningFailuresEndTheRunWithTheirMessage) {
  for (const TCasoFirma &caso : kCasosFirma) {
    SCOPED_TRACE(caso.Nombre);
    QString esperado;
    const QString ausente = m_dir.filePath(QStringLiteral("ausente.p12"));
    const QString vacio = m_dir.filePath(QStringLiteral("vacio.json"));
    if (caso.Valor == 0) {
      qputenv(caso.Variable, ausente.toLocal8Bit());
      esperado = QStringLiteral("No se encontró el certificado de firma %1.").arg(ausente);
    } else if (caso.Valor == 1) {
      // A new UUID cannot match the certificate's password, so no fixed wrong value is needed.
      qputenv(caso.Variable, QUuid::createUuid().toByteArray());
      esperado = QStringLiteral("La contraseña del certificado de firma %1 no es correcta.")
                     .arg(g_demo->P12);
    } else {
      qputenv(caso.Variable, vacio.toLocal8Bit());
      // How to register it, then what the wrapper says.
      esperado = QStringLiteral("El servidor de firma digital no está registrado en %1. "
                                "Regístrelo con: zplexar-regsvr --registry %1 ")
                     .arg(vacio);
    }
    const QString pdf = m_dir.filePath(QStringLiteral("fallo-%1.pdf").arg(caso.Valor));
    ExportarDesdeVista(pdf);
    Elegir(203);
    try {
      m_form->BitBtnAceptaClick();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      // Containment is enough because further text may follow the expected part, as in the
      // registry case, where the wrapper's own message comes after it.
      EXPECT_TRUE(e.Message().contains(esperado)) << e.what();
      EXPECT_FALSE(e.Message().contains(QString::fromLatin1(g_demo->CertPassword)));
    }
    // The export took place before the signing failed, so the clerk keeps the PDF; what must not
    // exist is a signature file.
    EXPECT_TRUE(QFileInfo(pdf).isFile());
    EXPECT_FALSE(QFileInfo::exists(pdf + QStringLiteral(".p7z")));
    ExpectListaParaOtra(203);
    // The three variables are set back after each case, whichever of them was changed, so the next
    // case starts from a working configuration.
    qputenv("ZPLEXAR_COM_REGISTRY", g_demo->Registry.toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_P12", g_demo->P12.toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_PASSWORD", g_demo->CertPassword);
  }
}

// ---- preparation ----

TEST_F(Pipeline, AManagedTemplateWithoutTheMasterBandStopsBeforeTheServer) {
  struct TCaso {
    const char *Nombre;
    const char *De;
    const char *A;
    const char *Mensaje;
  };
  // In the first case the band exists under another name; in the second it has the right name but
  // no dataset. Each has its own message, and both stop the run before the preview.
  const TCaso casos[] = {
      {"sin banda", "Name=\"MASTERDATA_PRINCIPAL\"", "Name=\"OTRA_BANDA\"",
       "MASTERDATA_PRINCIPAL no detectado en Diseño de Plantilla..!!"},
      {"banda sin conjunto de datos",
       "Width=\"740.41\" DataSet=\"QryCertificado\" DataSetName=\"QryCertificado\"",
       "Width=\"740.41\"",
       "MASTERDATA_PRINCIPAL no tiene un conjunto de datos asignado en Diseño de Plantilla..!!"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    m_interactor->ClearShown();
    m_previewButtons.clear();
    QByteArray plantilla = server::DemoTemplate(201);
    // Guards the replacement: if the demo template were reworded, replace would do nothing and the
    // run would fail for reasons hard to see.
    ASSERT_TRUE(plantilla.contains(caso.De));
    plantilla.replace(caso.De, caso.A);
    data::TParams p;
    p.Add(QStringLiteral("B"), data::TFieldType::ftBlob, plantilla);
    m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :B WHERE COD_PPLA = 201"), p);
    // The grant read by the last run's closing click would be reused.
    m_dtm->QryGnPepla->Close();
    Elegir(201);
    m_form->BitBtnAceptaClick();
    const auto mensajes = Mensajes();
    ASSERT_EQ(mensajes.size(), 1u);
    EXPECT_EQ(mensajes[0].Texts, QStringList{QString::fromUtf8(caso.Mensaje)});
    EXPECT_EQ(mensajes[0].Caption, framework::Application().Title());
    EXPECT_TRUE(m_previewButtons.empty());
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
    ExpectListaParaOtra(201);
  }
}

TEST_F(Pipeline, OnlineBranchAlsoWritesThePdfSignedInsideBesideTheP7z) {
  const QString pdf = m_dir.filePath(QStringLiteral("constancia.pdf"));
  ExportarDesdeVista(pdf);
  Elegir(202);
  m_form->BitBtnAceptaClick();
  EXPECT_TRUE(Mensajes().empty());
  const QString dentro = m_dir.filePath(QStringLiteral("constancia.firmado.pdf"));
  // The signed copy swaps the extension .pdf for .firmado.pdf. The two calls at the end cover the
  // other inputs: an upper-case extension is replaced as well, and a name without one has the new
  // ending appended.
  ASSERT_EQ(PdfFirmadoDentro(pdf), dentro);
  ASSERT_TRUE(QFileInfo(pdf + QStringLiteral(".p7z")).isFile());
  ASSERT_TRUE(QFileInfo(dentro).isFile());
  QFile exportado(pdf), firmado(dentro);
  ASSERT_TRUE(exportado.open(QIODevice::ReadOnly));
  ASSERT_TRUE(firmado.open(QIODevice::ReadOnly));
  const QByteArray original = exportado.readAll();
  // The signature is added after the original bytes, so the file must begin with the exported PDF
  // exactly as it was.
  EXPECT_TRUE(firmado.readAll().startsWith(original)) << "the exported PDF is its first revision";
  QProcess pdfsig;
  // The -nocert option leaves out the validation of the certificate, which comes from the demo CA.
  // What counts here is that the signature is valid and covers the whole document.
  pdfsig.start(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), dentro});
  ASSERT_TRUE(pdfsig.waitForFinished(60000));
  const QString out = QString::fromUtf8(pdfsig.readAllStandardOutput());
  EXPECT_TRUE(out.contains(QStringLiteral("Signature is Valid."))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("Total document signed"))) << out.toStdString();
  EXPECT_EQ(PdfFirmadoDentro(QStringLiteral("/t/sin-extension")),
            QStringLiteral("/t/sin-extension.firmado.pdf"));
  EXPECT_EQ(PdfFirmadoDentro(QStringLiteral("/t/MAYUS.PDF")),
            QStringLiteral("/t/MAYUS.firmado.pdf"));
}

// ---- «Verificar documento» ----

TEST_F(Pipeline, VerificarDocumentoShowsTheGenerationOfARegisteredPdfAndRefusesAChangedOne) {
  Elegir(201);
  m_form->BitBtnAceptaClick();
  ASSERT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 1);
  const QByteArray registrado = Valor(QStringLiteral("SELECT DOC_GENE FROM ZS_GENE")).toByteArray();
  const QString transaccion = Valor(QStringLiteral("SELECT TXT_TRAN FROM ZS_GENE")).toString();
  QByteArray cambiado = registrado;
  // Flips the lowest bit of the middle byte: the length stays the same and one byte differs, the
  // smallest change that a byte comparison has to notice.
  cambiado[cambiado.size() / 2] = static_cast<char>(cambiado.at(cambiado.size() / 2) ^ 0x01);
  // Lineas holds lines that must be present; other lines in the message are allowed, since the
  // text is split and searched line by line.
  const struct {
    const char *Name;
    QByteArray Bytes;
    int Icono;
    QStringList Lineas;
  } cases[] = {
      {"registrado",
       registrado,
       ui::mb::ICONINFORMATION,
       {QStringLiteral("Plantilla: 201 Certificado laboral"),
        QStringLiteral("Transacción: ") + transaccion,
        QStringLiteral("Documento: idéntico byte a byte al registrado."),
        QStringLiteral("Resultado: el documento es auténtico.")}},
      {"cambiado",
       cambiado,
       ui::mb::ICONWARNING,
       {QStringLiteral("Resultado: el documento NO se pudo verificar."),
        QStringLiteral("Motivo: El documento no corresponde a ninguna generación registrada en "
                       "las empresas del usuario: fue modificado o no se registró.")}},
  };
  int icono = -1;
  // The icon is known only from the flags passed to the message box, so it is captured here and
  // compared after the click.
  m_interactor->MessageAnswer = [&](const QString &, const QString &, int pInFlags) {
    icono = pInFlags;
    return ui::mb::IDOK;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = m_dir.filePath(QString::fromLatin1(c.Name) + QStringLiteral(".pdf"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.Bytes);
    // Closed explicitly because the form reads the file by its name while this object is still in
    // scope.
    out.close();
    m_interactor->OpenAnswer = file;
    m_interactor->ClearShown();
    m_form->BtnVerificar->click();
    // Two steps are expected: the file chooser and the result. More than one message would already
    // fail here.
    ASSERT_EQ(m_interactor->Shown().size(), 2u);
    EXPECT_EQ(m_interactor->Shown()[0].Kind, QStringLiteral("file"));
    EXPECT_EQ(m_interactor->Shown()[0].Caption, QStringLiteral("Verificar documento"));
    const ui::TShownStep &shown = m_interactor->Shown()[1];
    EXPECT_EQ(shown.Caption, QStringLiteral("Verificar documento"));
    EXPECT_EQ(icono, c.Icono);
    const QStringList lines = shown.Texts.value(0).split(u'\n');
    for (const QString &line : c.Lineas)
      EXPECT_TRUE(lines.contains(line)) << line.toStdString() << shown.Texts.value(0).toStdString();
  }
  // A cancelled choice shows nothing more.
  m_interactor->OpenAnswer.clear();
  m_interactor->ClearShown();
  m_form->BtnVerificar->click();
  EXPECT_TRUE(Mensajes().empty());
  EXPECT_EQ(m_form->BtnVerificar->text(), QStringLiteral("Verificar documento"));
}

// ---- «Verificar plantilla» ----

TEST_F(Pipeline, VerificarPlantillaListsTheFindingsOfTheStoredDefinitionOrSaysItIsClean) {
  m_interactor->ClearShown();
  // No template has been selected yet in this session, so the button must ask for one and not fail
  // on a missing grant.
  m_form->BtnRevisar->click();
  ASSERT_EQ(Mensajes().size(), 1u);
  EXPECT_EQ(Mensajes()[0].Caption, QStringLiteral("Verificar plantilla"));
  EXPECT_EQ(Mensajes()[0].Texts.value(0),
            QStringLiteral("Seleccione en el árbol la plantilla que desea verificar."));

  Elegir(201);
  m_interactor->ClearShown();
  int icono = -1;
  m_interactor->MessageAnswer = [&](const QString &, const QString &, int pInFlags) {
    icono = pInFlags;
    return ui::mb::IDOK;
  };
  m_form->BtnRevisar->click();
  ASSERT_EQ(Mensajes().size(), 1u);
  // A definition without findings is reported in a plain message; the form with the list, handled
  // further below, is for the case where there are some.
  EXPECT_EQ(Mensajes()[0].Texts.value(0), QStringLiteral("La plantilla no tiene observaciones"));
  EXPECT_EQ(icono, ui::mb::ICONINFORMATION);

  // A stored definition whose statement the server refuses and that prints an unknown
  // variable: both are listed, with the object and the line.
  QByteArray mala = m_dtm->QryGnPepla->FieldByName(QStringLiteral("PLA_PPLA"))->AsBytes();
  // Both texts must occur in the definition, or the replacements would change nothing and no
  // finding could be expected.
  ASSERT_TRUE(mala.contains("FROM BI_EMPLE"));
  ASSERT_TRUE(mala.contains("CERTIFICA:\""));
  mala.replace("FROM BI_EMPLE", "FROM BI_EMPLE, ZS_USUA");
  // The angle brackets are written as character references because the text sits inside an XML
  // attribute; the report then reads [<gStNadie>], a reference to a variable that nobody defines.
  mala.replace("CERTIFICA:\"", "CERTIFICA: [&#60;gStNadie&#62;]\"");
  data::TParams p;
  p.Add(QStringLiteral("D"), data::TFieldType::ftBlob, mala);
  m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :D WHERE COD_PPLA = 201"), p);
  // Signs in again so that the form and its grant are rebuilt from the changed definition. The
  // handlers of the interactor stay in place.
  Abrir(1);
  Elegir(201);
  QStringList filas;
  QString resumen;
  m_interactor->OnDialog(QStringLiteral("FrmRevisionPlantilla"), [&](QDialog &pDialog) {
    EXPECT_EQ(pDialog.windowTitle(), QStringLiteral("Verificar plantilla"));
    if (auto *label = pDialog.findChild<QLabel *>(QStringLiteral("LblResumen")))
      resumen = label->text();
    auto *lista = pDialog.findChild<QTreeWidget *>(QStringLiteral("LstHallazgos"));
    // ASSERT macros return without a value and cannot be used in a lambda that returns int, so the
    // null case is checked and left by hand.
    EXPECT_NE(lista, nullptr);
    if (lista == nullptr)
      return static_cast<int>(QDialog::Accepted);
    QStringList columnas;
    for (int c = 0; c < lista->columnCount(); ++c)
      columnas << lista->headerItem()->text(c);
    EXPECT_EQ(columnas, (QStringList{QStringLiteral("Gravedad"), QStringLiteral("Objeto"),
                                     QStringLiteral("Línea"), QStringLiteral("Texto")}));
    for (int i = 0; i < lista->topLevelItemCount(); ++i) {
      const QTreeWidgetItem *item = lista->topLevelItem(i);
      // The four columns are joined with a vertical bar, so a finding can be compared as one line:
      // severity, object, line and text.
      filas << QStringList{item->text(0), item->text(1), item->text(2), item->text(3)}.join(
          QLatin1Char('|'));
    }
    return static_cast<int>(QDialog::Accepted);
  });
  m_interactor->ClearShown();
  m_form->BtnRevisar->click();
  EXPECT_TRUE(Mensajes().empty()) << Mensajes()[0].Texts.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(filas.size(), 2) << filas.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(filas.contains(QStringLiteral(
      "Error|QryCertificado|17|El servidor rechaza la sentencia: Sentencia no permitida: la tabla "
      "ZS_USUA no está disponible para consultas")))
      << filas.join(QLatin1Char('\n')).toStdString();
  // The object and the line of the warning are left open by the pattern, while the severity and
  // the start of the text are fixed. The count must be exactly 1.
  EXPECT_EQ(filas
                .filter(QRegularExpression(QStringLiteral(
                    "^Aviso\\|\\w+\\|\\d+\\|La variable 'gStNadie' no está definida")))
                .size(),
            1)
      << filas.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(resumen.startsWith(QStringLiteral("La plantilla 201 ")));
  // The summary must agree with the list: one error for the refused statement and one warning for
  // the unknown variable.
  EXPECT_TRUE(resumen.endsWith(QStringLiteral(" tiene 1 error y 1 aviso.")))
      << resumen.toStdString();
  // Checking ran nothing and left the form ready for the run.
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
  ExpectListaParaOtra(201);
}

} // namespace
} // namespace zplexar::execution
