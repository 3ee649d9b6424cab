// Report engine: export filters.
//
// A filter is a component with its settings that writes prepared pages to a
// file of one format. The preview lists the filters it is given; the pipeline
// sets FileName, DefaultPath and the switches and calls Export. Formats: PDF,
// XLSX, spreadsheet XML, DOCX, CSV, HTML, BMP, JPEG and the dot-matrix
// printer; the mail filter sends one of them as an attachment.
#pragma once

#include "platform/report/PreparedPages.h"

#include <QString>

#include <functional>
#include <memory>

namespace zplexar::ui {
class TProgress;
}

namespace zplexar::report {

class TfrxCustomExportFilter {
public:
  explicit TfrxCustomExportFilter(QString pStName);
  virtual ~TfrxCustomExportFilter();
  TfrxCustomExportFilter(const TfrxCustomExportFilter &) = delete;
  TfrxCustomExportFilter &operator=(const TfrxCustomExportFilter &) = delete;

  /// Component name ("frxPDFExport").
  const QString &Name() const { return m_name; }
  /// Renames the component, as a form names its second filter of a kind
  /// ("frxXLSXExport1"); the preview's export menu entry takes the new name.
  void SetName(const QString &pStName) { m_name = pStName; }
  /// Menu text of the preview's export menu ("Archivo PDF").
  virtual QString Description() const = 0;
  /// Extension with its dot (".pdf").
  virtual QString DefaultExt() const = 0;
  /// Save-dialog filter ("Archivo PDF (*.pdf)").
  QString FilterText() const;
  /// False for a format this version does not write: Export then refuses
  /// before asking for a file, and the preview's menu entry says so.
  virtual bool Available() const { return true; }

  // Settings every filter has.
  bool UseFileCache = true;
  bool ShowProgress = true;
  bool OverwritePrompt = false;
  bool DataOnly = false;
  /// Target file; after a successful Export it names the (first) written file,
  /// absolute. A relative name is taken inside DefaultPath when that is set.
  QString FileName;
  QString DefaultPath;
  /// Ask for the file through Interactor().SaveFileName before writing.
  bool ShowDialog = true;
  /// Open the written file with the desktop's application afterwards (not on
  /// the offscreen platform).
  bool OpenAfterExport = false;
  /// A device the filter writes to instead of a file (a printer); when it is
  /// not empty Export neither asks for nor resolves a file name.
  virtual QString TargetDevice() const { return {}; }
  /// Called after each page is written (1-based page, page count); may be empty.
  std::function<void(int, int)> OnProgress;

  /// Writes pPages. Returns false, writing nothing, when the user cancels the
  /// save dialog or refuses to overwrite; throws rtl::Exception when there is no
  /// file name, rtl::EInOutError when the file cannot be written (an existing
  /// file of that name is then left as it was), rtl::Exception "La exportación
  /// a FORMAT no está disponible todavía." from a filter that is not
  /// Available(), before any dialog.
  virtual bool Export(const TfrxPreparedPages &pPages);

protected:
  /// Writes the document to pStFileName; returns the name of the first file
  /// written (pStFileName unless the filter writes several).
  virtual QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) = 0;
  /// Reports page pInPage (1-based) done to OnProgress and the progress window.
  void Progress(int pInPage, int pInCount);

private:
  QString ResolveFileName() const;
  QString m_name;
  std::unique_ptr<ui::TProgress> m_progress; // only while exporting with ShowProgress
};

// --- working filters ----------------------------------------------------------

/// PDF/A-1b written by our own PDF writer (TPdfWriter): one text operation per
/// line of a cell, fonts embedded as subsets, the document information and its
/// XMP metadata in the same pass. UseQtWriter draws the pages through QPdfWriter
/// instead, as the preview paints them.
class TfrxPDFExport : public TfrxCustomExportFilter {
public:
  TfrxPDFExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".pdf"); }

  bool PrintOptimized = false;
  bool Outline = false;
  bool Background = false;
  bool HTMLTags = true;
  int Quality = 95;
  bool Transparency = false;
  QString Title;
  QString Author;
  QString Subject;
  QString Creator;
  QString Producer;
  QString Keywords;
  /// Protection flags (print, modify, copy, annotate); they only bind an
  /// encrypted document, and a PDF/A document is never encrypted.
  bool ProtectPrint = true, ProtectModify = true, ProtectCopy = true, ProtectAnnotate = true;
  bool HideToolbar = false, HideMenubar = false, HideWindowUI = false;
  bool FitWindow = false, CenterWindow = false, PrintScaling = false;
  bool EmbeddedFonts = true;
  bool PDFA = true;
  /// Resolution the pages are drawn at by Qt's writer.
  int Resolution = 1200;
  /// Pages through QPdfWriter, with author, subject and keywords completed by
  /// a second pass with qpdf: many times slower, kept for comparison and for a
  /// page our writer would draw wrong. On when the setting ZPLEXAR_PDF_QT is "1".
  bool UseQtWriter = false;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// How the workbook lays the report out.
enum class TXlsxLayout {
  /// Continuous for a listing (column headings, or several rows of data on a
  /// page), the page picture otherwise.
  Automatic,
  /// One table to work with: the page header once at the top, the page footer
  /// once at the end, headings printed again on later pages left out (they are
  /// the sheet's print titles instead), no page breaks, columns where the
  /// data's columns are, merged cells only where a text needs them.
  Continuous,
  /// Each page below the previous one with a page break, cells on a grid made
  /// of all the views' edges.
  PagePicture,
};

/// Excel workbook through libxlsxwriter, one worksheet. Numbers (totals with
/// their labels too) are numbers with their display format; the sheet prints
/// on the report's paper, orientation and margins, one page wide.
class TfrxXLSXExport : public TfrxCustomExportFilter {
public:
  TfrxXLSXExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".xlsx"); }

  TXlsxLayout Layout = TXlsxLayout::Automatic;
  /// Above this many draw items the workbook is written in the library's
  /// constant-memory mode: rows go to disk as they are done, and no cell is
  /// merged. Negative: never.
  int ConstantMemoryItems = 400000;

  /// Rows per worksheet before a new one starts; 0 = all rows in one.
  int ChunkSize = 0;
  /// Pictures are always written as PNG.
  bool PicturesAsPng = true;
  bool ExportPageBreaks = true;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// Comma-separated text: the same grid as the workbook, texts only.
class TfrxCSVExport : public TfrxCustomExportFilter {
public:
  TfrxCSVExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".csv"); }

  QString Separator = QStringLiteral(";");
  /// OEM code page (850); not available: Export refuses it.
  bool OEMCodepage = false;
  /// UTF-8 with a byte-order mark; off writes Windows-1252 (characters it lacks become "?").
  bool UTF8 = false;
  bool NoSysSymbols = true;
  /// Quote every field; off quotes only fields that hold the separator, a quote or a line break.
  bool ForcedQuotes = false;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// One HTML file with the pages as fixed-size boxes and the views placed
/// absolutely; pictures as PNG files beside it (NAME_1.png, ...).
class TfrxHTMLExport : public TfrxCustomExportFilter {
public:
  TfrxHTMLExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".html"); }

  bool FixedWidth = true;
  bool Background = false;
  bool Centered = false;
  bool EmptyLines = true;
  bool Print = false;
  bool PicturesAsPng = true;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// Pages drawn into images, one file per page: the first under the file name,
/// the next ones as NAME.2.ext, NAME.3.ext...
class TfrxCustomImageExport : public TfrxCustomExportFilter {
public:
  using TfrxCustomExportFilter::TfrxCustomExportFilter;
  int Resolution = 96;
  bool Monochrome = false;
  bool CropImages = false;
  bool SeparateFiles = true;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
  virtual const char *ImageFormat() const = 0;
  virtual int ImageQuality() const { return -1; }
};

class TfrxBMPExport : public TfrxCustomImageExport {
public:
  TfrxBMPExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".bmp"); }

protected:
  const char *ImageFormat() const override { return "BMP"; }
};

class TfrxJPEGExport : public TfrxCustomImageExport {
public:
  TfrxJPEGExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".jpg"); }
  int JPEGQuality = 90;

protected:
  const char *ImageFormat() const override { return "JPEG"; }
  int ImageQuality() const override { return JPEGQuality; }
};

/// Spreadsheet XML, the one-file workbook format of older office suites ("Tabla
/// de Excel (XML)"): the XLSX filter's grid, numbers as numbers with their
/// format, styles, merged cells and print setup; the format holds no pictures.
class TfrxXMLExport : public TfrxCustomExportFilter {
public:
  TfrxXMLExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".xls"); }
  /// Cell fills.
  bool Background = true;
  /// Author of the workbook.
  QString Creator = QStringLiteral("FastReport");
  /// Keep rows that hold nothing (off: the next row takes their place).
  bool EmptyLines = true;
  /// Leave page headers and footers out.
  bool SuppressPageHeadersFooters = false;
  /// Rows per worksheet before a new one starts; 0 = all rows in one.
  int RowsCount = 0;
  /// Each page on its own worksheet (the page picture then).
  bool Split = false;
  TXlsxLayout Layout = TXlsxLayout::Automatic;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// Word document (DOCX, written with libzip): each prepared page a page of the
/// document, a section with the page's paper and margins; each view a frame at
/// its place: texts with their fonts, alignment, fills and frames, pictures,
/// lines and rectangles.
class TfrxDOCXExport : public TfrxCustomExportFilter {
public:
  TfrxDOCXExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".docx"); }
  /// Pictures are always written as PNG.
  bool PicturesAsPng = true;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// Dot-matrix printer: the pages as a text grid of the printer's characters
/// (10 per inch, 17 condensed; 6 lines per inch) in its code page (850), with
/// the printer's control codes for bold, condensed and form feed, written to a
/// file or straight to the printer's device.
class TfrxDotMatrixExport : public TfrxCustomExportFilter {
public:
  TfrxDotMatrixExport();
  QString Description() const override;
  QString DefaultExt() const override { return QStringLiteral(".prn"); }
  /// Control codes: 0 Epson ESC/P (reset, bold, condensed, form feed), 1 plain
  /// text (form feed only).
  int EscModel = 0;
  /// Lines and frames with the code page's box-drawing characters; off draws
  /// lines with "-" and "|" and leaves frames out.
  bool GraphicFrames = false;
  /// Write to FileName; off writes to the printer device when one is set.
  bool SaveToFile = false;
  /// Take the device from the setting ZPLEXAR_MATRIZ_DISPOSITIVO when
  /// PrinterDevice is empty.
  bool UseIniSettings = true;
  /// The printer's device ("/dev/usb/lp0"); empty: write to FileName.
  QString PrinterDevice;
  /// Characters a line of the carriage holds at 10 per inch; wider pages print condensed.
  int Columns = 80;

  /// The device Export writes to without asking for a file, or empty.
  QString TargetDevice() const override;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// How the connection to the mail server is protected.
enum class TSmtpSecurity {
  None,     ///< plain SMTP
  StartTls, ///< SMTP upgraded with STARTTLS, refused when the server cannot
  Tls,      ///< SMTP over TLS from the start (smtps)
};

/// E-mail: the report exported in the chosen format (PDF unless told) and sent
/// as the attachment of a message over SMTP with libcurl. The server, port,
/// sender and credentials come from the settings (ZPLEXAR_SMTP_*) when
/// UseIniFile is on; the password from ZPLEXAR_SMTP_PASSWORD_FILE (its first
/// line) or ZPLEXAR_SMTP_PASSWORD, never shown or logged.
class TfrxMailExport : public TfrxCustomExportFilter {
public:
  TfrxMailExport();
  QString Description() const override;
  QString DefaultExt() const override { return QString(); }
  /// Asks for the addresses, subject, text and format in a dialog ("Enviar por
  /// correo electrónico") through the Interactor; cancelling sends nothing.
  bool ShowExportDialog = true;
  QString SmtpHost;
  int SmtpPort = 25;
  TSmtpSecurity Security = TSmtpSecurity::StartTls;
  QString FromAddress;
  QString FromName;
  QString Login;
  /// File whose first line is the password; takes precedence over Password.
  QString PasswordFile;
  QString Password;
  /// Certificates that vouch for the server (PEM); empty: the system's.
  QString CaFile;
  /// Read the settings above from the environment (ZPLEXAR_SMTP_SERVIDOR,
  /// _PUERTO, _SEGURIDAD "ninguna"/"starttls"/"tls", _REMITENTE, _USUARIO,
  /// _PASSWORD_FILE, _PASSWORD, _CA) where they are set.
  bool UseIniFile = true;
  int TimeOut = 60; ///< seconds
  bool ConfirmReading = false;
  bool UseMAPI = false; ///< off: sent through SMTP

  /// The message: addresses separated by "," or ";".
  QString Address;
  QString Subject;
  QString Lines;
  /// The formats the dialog offers (not owned); the attachment is exported
  /// through Format (not owned), or the first of Formats when it is null.
  std::vector<TfrxCustomExportFilter *> Formats;
  TfrxCustomExportFilter *Format = nullptr;

  /// Exports the attachment and sends the message. Returns false when the
  /// dialog was cancelled. Throws rtl::Exception (Spanish) for a missing
  /// server, sender or address, an invalid address, or a failed send (the
  /// server's refusal named); nothing is left on disk either way.
  bool Export(const TfrxPreparedPages &pPages) override;

protected:
  QString DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) override;
};

/// The address dialog of a mail export ("Enviar por correo electrónico"): fills
/// Address, Subject and Lines, sets pFormat to the chosen attachment format and
/// returns false when the clerk cancelled. The dialog is a widget, so the
/// preview (platform/report-preview) installs it as the default
/// (SetDefaultMailDialog, at start-up); without it a mail is sent only with
/// ShowExportDialog off.
using TfrxMailDialog = std::function<bool(TfrxMailExport &pMail, TfrxCustomExportFilter *&pFormat)>;
/// Replaces the dialog for the process; an empty one puts the default back,
/// which is also the reset tests call.
void SetMailDialog(TfrxMailDialog pDialog);
void SetDefaultMailDialog(TfrxMailDialog pDialog);

} // namespace zplexar::report
