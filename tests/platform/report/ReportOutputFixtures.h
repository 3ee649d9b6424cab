// Prepared pages built by hand for the output tests, and helpers that read
// exported files back with the system's tools (pdftotext, pdfinfo, unzip).
#pragma once

#include "platform/report/PreparedPages.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace zplexar::report::fixtures {

/// A listing as the layout makes it: on each page a title, column headings, up
/// to pInRowsPerPage rows (code as a number, name, amount as a number with a
/// picture) and a footer "Página N"; the company logo on every page.
struct TListingShape {
  int Rows = 10;
  int RowsPerPage = 40;
  QString Title = QStringLiteral("Listado de empleados");
  /// Record the bands as the layout does (title and logo a page header, the
  /// headings titles on the first page and repeated after, the footer a page footer).
  bool Bands = false;
  /// The document's spool threshold (0: every page in memory).
  std::size_t SpoolThreshold = TfrxPreparedPages::kDefaultSpoolThreshold;
};

inline QImage Logo() {
  QImage img(40, 20, QImage::Format_ARGB32);
  img.fill(QColor(0, 0, 200));
  QPainter p(&img);
  p.fillRect(0, 0, 20, 20, QColor(200, 0, 0));
  return img;
}

inline QString RowName(int pInRow) {
  return QStringLiteral("Empleado %1").arg(pInRow);
}
inline double RowAmount(int pInRow) {
  return pInRow * 1000.5;
}

inline TfrxPreparedPages Listing(const TListingShape &pShape) {
  TfrxPreparedPages doc;
  doc.SetSpoolThreshold(pShape.SpoolThreshold);
  TfrxTextStyle title;
  title.Font.Height = 16;
  title.Font.Style = fs::Bold;
  title.HAlign = THAlign::Center;
  TfrxTextStyle head;
  head.Font.Style = fs::Bold;
  head.Frame.Lines = fl::Bottom;
  TfrxTextStyle cell;
  TfrxTextStyle number = cell;
  number.HAlign = THAlign::Right;
  const std::uint32_t amountFormat = doc.InternString(QStringLiteral("#,##0.00"));
  const std::uint32_t codeView = doc.InternString(QStringLiteral("MemoCodigo"));
  const std::uint32_t amountView = doc.InternString(QStringLiteral("MemoValor"));
  const QImage logo = Logo();
  const double left = MmToUnits(10);
  int page = -1;
  double y = 0;
  auto band = [&](TfrxBandRole pRole, std::size_t pFirst, double pDoTop, double pDoHeight) {
    if (!pShape.Bands) {
      return;
    }
    auto &p = doc.Page(page);
    p.Bands.push_back(TfrxBandSpan{pRole, static_cast<std::uint32_t>(pFirst),
                                   static_cast<std::uint32_t>(p.Items.size() - pFirst),
                                   static_cast<float>(pDoTop), static_cast<float>(pDoHeight)});
  };
  for (int row = 1; row <= pShape.Rows || (pShape.Rows == 0 && page < 0); ++row) {
    if (page < 0 || (row - 1) % pShape.RowsPerPage == 0) {
      page = doc.AddPage(TfrxPageSetup{});
      doc.AddPicture(page, QRectF(left, MmToUnits(10), 80, 40), logo, TfrxPictureStyle{});
      doc.AddText(page, QRectF(left + 100, MmToUnits(10), 500, 40), pShape.Title, title);
      band(TfrxBandRole::PageHeader, 0, MmToUnits(10), 50);
      y = MmToUnits(10) + 50;
      std::size_t first = doc.Page(page).Items.size();
      doc.AddText(page, QRectF(left, y, 80, 18), QStringLiteral("Código"), head);
      doc.AddText(page, QRectF(left + 80, y, 300, 18), QStringLiteral("Nombre"), head);
      doc.AddText(page, QRectF(left + 380, y, 120, 18), QStringLiteral("Valor"), head);
      band(page == 0 ? TfrxBandRole::Titles : TfrxBandRole::Repeated, first, y, 18);
      first = doc.Page(page).Items.size();
      doc.AddText(page, QRectF(left, MmToUnits(280), 600, 18),
                  QStringLiteral("Página %1").arg(page + 1), cell);
      band(TfrxBandRole::PageFooter, first, MmToUnits(280), 18);
      y += 18;
    }
    if (row > pShape.Rows) {
      break;
    }
    const std::size_t first = doc.Page(page).Items.size();
    TfrxCellHint code;
    code.Kind = TfrxCellKind::Number;
    code.Value = row;
    code.ViewName = codeView;
    doc.AddText(page, QRectF(left, y, 80, 16), QString::number(row), number, code);
    doc.AddText(page, QRectF(left + 80, y, 300, 16), RowName(row), cell);
    TfrxCellHint amount;
    amount.Kind = TfrxCellKind::Number;
    amount.Value = RowAmount(row);
    amount.ViewName = amountView;
    amount.NumberFormat = amountFormat;
    doc.AddText(page, QRectF(left + 380, y, 120, 16), QString::number(RowAmount(row), 'f', 2),
                number, amount);
    band(TfrxBandRole::Data, first, y, 16);
    y += 16;
  }
  return doc;
}

struct TToolResult {
  int ExitCode = -1;
  QByteArray Out;
  QByteArray Err;
};

/// Runs a program and waits for it (no time limit of ours: ctest's applies).
inline TToolResult Run(const QString &pStProgram, const QStringList &pArgs) {
  QProcess process;
  process.start(pStProgram, pArgs);
  process.waitForFinished(-1);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

/// The text pdftotext finds on pages pInFirst..pInLast (1-based; 0 = all).
inline QString PdfText(const QString &pStFile, int pInFirst = 0, int pInLast = 0) {
  QStringList args{QStringLiteral("-layout")};
  if (pInFirst > 0) {
    args << QStringLiteral("-f") << QString::number(pInFirst) << QStringLiteral("-l")
         << QString::number(pInLast > 0 ? pInLast : pInFirst);
  }
  args << pStFile << QStringLiteral("-");
  return QString::fromUtf8(Run(QStringLiteral("pdftotext"), args).Out);
}

/// The value of one line "Key:   value" of pdfinfo's output.
inline QString PdfInfo(const QString &pStFile, const QString &pStKey,
                       const QStringList &pExtra = {}) {
  const QString out =
      QString::fromUtf8(Run(QStringLiteral("pdfinfo"), pExtra + QStringList{pStFile}).Out);
  for (const QString &line : out.split(QLatin1Char('\n'))) {
    if (line.startsWith(pStKey + QLatin1Char(':'))) {
      return line.mid(pStKey.size() + 1).trimmed();
    }
  }
  return {};
}

/// LibreOffice's program, or empty when it is not installed (it is too large
/// for the machines that run the tests every time).
inline QString LibreOffice() {
  return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

/// Converts pStFile to PDF with LibreOffice, headless, into pStDir; returns the
/// PDF's name (empty when the conversion failed).
inline QString ConvertToPdf(const QString &pStFile, const QString &pStDir) {
  const TToolResult r = Run(LibreOffice(), {QStringLiteral("--headless"),
                                            QStringLiteral("-env:UserInstallation=file://") +
                                                pStDir + QStringLiteral("/perfil"),
                                            QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                            QStringLiteral("--outdir"), pStDir, pStFile});
  const QString pdf =
      pStDir + QLatin1Char('/') + QFileInfo(pStFile).completeBaseName() + QStringLiteral(".pdf");
  return r.ExitCode == 0 && QFileInfo::exists(pdf) ? pdf : QString();
}

/// One member of a zip archive (a workbook), as bytes.
inline QByteArray Unzip(const QString &pStArchive, const QString &pStMember) {
  return Run(QStringLiteral("unzip"), {QStringLiteral("-p"), pStArchive, pStMember}).Out;
}

} // namespace zplexar::report::fixtures
