// The engine's process-wide state: what one case sets is gone after
// ResetEngineState, so the next case starts where a fresh program does.
#include "fixtures/ExpectThrow.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Expression.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <memory>

namespace zplexar::report {
namespace {

class EngineState : public ::testing::Test {
protected:
  void TearDown() override {
    rtl::ResetFormatSettings();
    ResetEngineState();
  }
};

void Load(TfrxReport &pReport, const QByteArray &pXml) {
  QBuffer xml;
  xml.setData(pXml);
  ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
  pReport.LoadFromStream(xml);
}

const QByteArray kOneMemo = QByteArrayLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
<TfrxReportTitle Name="Title" Height="40"><TfrxMemoView Name="Memo" Width="200" Height="20"
 Text="[P_VALOR]"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)");

TEST_F(EngineState, WhatOneCaseSetsDoesNotReachTheNextAfterTheReset) {
  // The first case: a global variable, a class of its own in place of an engine class,
  // a class added, other separators, a preview window and a mail dialog.
  const TfrxFormatSettings initial = frxFormatSettings();
  frxGlobalVariables().Add(QStringLiteral("P_VALOR"), QStringLiteral("de otro caso"));
  auto &registry = TfrxClassRegistry::Instance();
  registry.UnregisterClass(QStringLiteral("TfrxMemoView"));
  registry.RegisterClass(QStringLiteral("TClaseDePrueba"),
                         [](const QString &) { return std::unique_ptr<TfrxComponent>(); });
  frxFormatSettings().DecimalSeparator = QLatin1Char('#');
  frxFormatSettings().ShortDateFormat = QStringLiteral("yyyy!mm!dd");
  int shown = 0;
  SetPreviewWindow([&shown](TfrxReport &) { ++shown; });
  int asked = 0;
  // The clerk cancels: nothing is sent.
  SetMailDialog([&asked](TfrxMailExport &, TfrxCustomExportFilter *&) {
    ++asked;
    return false;
  });
  {
    TfrxReport report;
    Load(report, kOneMemo);
    report.ShowProgress = false;
    ASSERT_TRUE(report.PrepareReport());
    report.ShowPreparedReport();
    EXPECT_EQ(shown, 1);
    TfrxMailExport mail;
    mail.ShowExportDialog = true;
    EXPECT_FALSE(mail.Export(report.PreparedPages));
    EXPECT_EQ(asked, 1);
  }

  ResetEngineState();

  // The next case sees the start again.
  EXPECT_EQ(frxGlobalVariables().Count(), 0);
  EXPECT_FALSE(frxGlobalVariables().Lookup(QStringLiteral("P_VALOR")).isValid());
  EXPECT_TRUE(registry.IsRegistered(QStringLiteral("TfrxMemoView")));
  EXPECT_FALSE(registry.IsRegistered(QStringLiteral("TClaseDePrueba")));
  EXPECT_EQ(frxFormatSettings().DecimalSeparator, initial.DecimalSeparator);
  EXPECT_EQ(frxFormatSettings().ShortDateFormat, initial.ShortDateFormat);
  TfrxReport report;
  Load(report, kOneMemo);
  report.ShowProgress = false;
  ASSERT_TRUE(report.PrepareReport());
  // This program has no preview of its own: the window of the first case is gone.
  EXPECT_THROW_MSG(report.ShowPreparedReport(), rtl::Exception,
                   "Este programa no tiene la vista previa del reporte.");
  EXPECT_EQ(shown, 1);
  // Nor has it a mail window.
  TfrxMailExport mail;
  mail.ShowExportDialog = true;
  EXPECT_THROW_MSG(mail.Export(report.PreparedPages), rtl::Exception,
                   "Este programa no tiene la ventana del correo: envíe sin ella.");
  EXPECT_EQ(asked, 1);
}

TEST_F(EngineState, TheEnginesFormatsAreTakenAgainFromTheRunTimeLibrarys) {
  rtl::FormatSettings().DecimalSeparator = QLatin1Char(',');
  rtl::FormatSettings().ThousandSeparator = QLatin1Char('.');
  rtl::FormatSettings().ShortDateFormat = QStringLiteral("dd.MM.yy");
  ResetEngineState();
  EXPECT_EQ(frxFormatSettings().DecimalSeparator, QLatin1Char(','));
  EXPECT_EQ(frxFormatSettings().ThousandSeparator, QLatin1Char('.'));
  EXPECT_EQ(frxFormatSettings().ShortDateFormat, QStringLiteral("dd.mm.yy"));
}

} // namespace
} // namespace zplexar::report
