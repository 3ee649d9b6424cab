// This program links the engine without the preview (platform/report-preview):
// preparing and exporting need nothing more, and showing is a clear error.
#include "fixtures/ExpectThrow.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Report.h"
#include "platform/report/ReportOutputFixtures.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace zplexar::report {
namespace {

// Installs a scripted interactor for the whole process before each test and removes it afterwards,
// so answers set by one test do not reach the next.
class EngineAlone : public ::testing::Test {
protected:
  void SetUp() override {
    auto scripted = std::make_unique<ui::TScriptedInteractor>();
    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
    m_interactor = scripted.get();
    ui::SetInteractor(std::move(scripted));
    ASSERT_TRUE(m_dir.isValid());
  }
  void TearDown() override { ui::SetInteractor(nullptr); }

  ui::TScriptedInteractor *m_interactor = nullptr; // Not owned.
  QTemporaryDir m_dir;
};

// Prepares a one-page report, asks for the preview in both ways, and then exports the same pages
// to prove that the failed calls did not discard them.
TEST_F(EngineAlone, ShowingWithoutThePreviewIsAClearErrorThatKeepsThePages) {
  TfrxReport report;
  QBuffer xml;
  // QBuffer accepts new data only while it is closed, so setData() comes before open().
  xml.setData(QByteArrayLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
<TfrxReportTitle Name="Title" Height="40"><TfrxMemoView Name="Memo" Width="200" Height="20"
 Text="Hola"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
  report.LoadFromStream(xml);
  report.ShowProgress = false;
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(report.PreparedPages.Count(), 1);

  EXPECT_THROW_MSG(report.ShowPreparedReport(), rtl::Exception,
                   "Este programa no tiene la vista previa del reporte.");
  EXPECT_THROW_MSG(report.ShowReport(), rtl::Exception,
                   "Este programa no tiene la vista previa del reporte.");
  // The error reaches the caller as an exception; no message box was shown on the way.
  EXPECT_TRUE(m_interactor->Shown().empty());

  // What was prepared is still there to export.
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.FileName = m_dir.filePath(QStringLiteral("hola.pdf"));
  EXPECT_TRUE(report.Export(pdf));
  EXPECT_GT(QFileInfo(pdf.FileName).size(), 0);
}

TEST_F(EngineAlone, AnExportShowsItsProgressThroughTheInteractor) {
  // 90 rows at 40 a page make pages of 40, 40 and 10 rows, hence the three progress texts expected
  // below.
  const TfrxPreparedPages doc = fixtures::Listing({.Rows = 90, .RowsPerPage = 40});
  ASSERT_EQ(doc.Count(), 3);
  QStringList seen;
  // Caption and text are joined into one string, so a single list comparison checks both, their
  // order and their number.
  m_interactor->ProgressAnswer = [&](const QString &pStCaption, const QString &pStText) {
    seen << pStCaption + QStringLiteral(" | ") + pStText;
    return true;
  };
  TfrxBMPExport bmp;
  bmp.ShowDialog = false;
  bmp.FileName = m_dir.filePath(QStringLiteral("listado.bmp"));
  ASSERT_TRUE(bmp.Export(doc));
  const QString caption = bmp.Description() + QStringLiteral(" | ");
  EXPECT_EQ(seen, (QStringList{caption + QStringLiteral("Exportando: página 1 de 3"),
                               caption + QStringLiteral("Exportando: página 2 de 3"),
                               caption + QStringLiteral("Exportando: página 3 de 3")}));

  // Without ShowProgress nobody is asked.
  seen.clear();
  // The same filter and file are used again, so the setting is the only thing that differs from
  // the run above.
  bmp.ShowProgress = false;
  ASSERT_TRUE(bmp.Export(doc));
  EXPECT_TRUE(seen.isEmpty());
}

// Opening the written document is the Interactor's business, not the filter's.
TEST_F(EngineAlone, AnExportAsksTheInteractorToOpenTheDocumentOnlyWhenTold) {
  const TfrxPreparedPages doc = fixtures::Listing({});
  TfrxCSVExport csv;
  csv.ShowDialog = false;
  csv.FileName = m_dir.filePath(QStringLiteral("tabla"));
  ASSERT_TRUE(csv.Export(doc));
  EXPECT_TRUE(m_interactor->Opened().isEmpty());
  csv.OpenAfterExport = true;
  // The first export already replaced FileName by the full name with its extension. The second run
  // therefore starts from "tabla.csv" and must not add the extension again.
  ASSERT_TRUE(csv.Export(doc));
  // The name as written, extension added.
  EXPECT_EQ(m_interactor->Opened(), QStringList{csv.FileName});
  EXPECT_TRUE(csv.FileName.endsWith(QLatin1String("tabla.csv")));
  EXPECT_TRUE(m_interactor->Shown().empty());
}

// The missing dialog must be reported before any connection is tried. The dialog setting is left
// at its default, and the address points to this machine, so even a wrong attempt would send
// nothing out.
TEST_F(EngineAlone, AMailWithItsDialogIsAClearErrorAndSendsNothing) {
  const TfrxPreparedPages doc = fixtures::Listing({});
  TfrxCSVExport csv;
  TfrxMailExport mail;
  mail.Formats = {&csv};
  mail.UseIniFile = false;
  mail.SmtpHost = QStringLiteral("127.0.0.1");
  mail.SmtpPort = 1; // nothing listens: a send would fail with another message
  mail.Address = QStringLiteral("nomina@example.com");
  EXPECT_THROW_MSG(mail.Export(doc), rtl::Exception,
                   "Este programa no tiene la ventana del correo: envíe sin ella.");
  EXPECT_TRUE(m_interactor->Shown().empty());
}

} // namespace
} // namespace zplexar::report
