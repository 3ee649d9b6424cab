// Report engine: the preview window of a prepared report.
//
// Shows the pages drawn by the renderer with a toolbar of exactly the buttons
// the report's preview options name; prints through Qt's printer support,
// exports through the filters it is given, saves and loads prepared reports in
// our own format. Every modal step goes through the Interactor, and the same
// actions are offered as functions for the scripted interactor and the tests.
#pragma once

#include "platform/report/PreparedPages.h"

#include <QDialog>
#include <QFont>
#include <QIcon>

#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QKeyEvent;
class QLabel;
class QPrinter;
class QScrollArea;
class QSpinBox;
class QToolBar;
class QTreeWidget;

namespace zplexar::report {

class TfrxCustomExportFilter;
class TfrxPageView;

/// How every preview of the process looks: the host's window icon and font
/// (a null icon or an unset font keep Qt's own). The host framework sets it;
/// the preview's title stays its own. SetPreviewLook({}) is its reset.
struct TfrxPreviewLook {
  QIcon Icon;
  QFont Font;
  bool HasFont = false;
};
void SetPreviewLook(const TfrxPreviewLook &pLook);
const TfrxPreviewLook &PreviewLook();

class TfrxPreviewForm : public QDialog {
  Q_OBJECT
public:
  /// pPages must outlive the form unless a prepared report is loaded into it
  /// (Load/LoadFrom), which the form then owns. pFilters are the export menu's
  /// entries, in order; pQuickExport (the PDF filter) serves the quick-export
  /// button; none of them is owned and each may be nullptr / empty.
  TfrxPreviewForm(const TfrxPreparedPages &pPages, TfrxPreviewButtons pButtons,
                  std::vector<TfrxCustomExportFilter *> pFilters,
                  TfrxCustomExportFilter *pQuickExport, QWidget *pParent = nullptr);
  ~TfrxPreviewForm() override;

  /// Creates the form, shows it modally through Interactor().ShowModal and
  /// returns the dialog's result.
  static int ShowPreview(const TfrxPreparedPages &pPages, TfrxPreviewButtons pButtons,
                         std::vector<TfrxCustomExportFilter *> pFilters,
                         TfrxCustomExportFilter *pQuickExport, QWidget *pParent = nullptr);

  /// The document shown (the one given, or the one loaded last).
  const TfrxPreparedPages &Pages() const { return *m_pages; }
  TfrxPreviewButtons Buttons() const { return m_buttons; }

  // Navigation: pages are numbered from 1; GoTo clamps to the first and last page.
  int PageCount() const;
  int CurrentPage() const { return m_current; }
  void GoTo(int pInPage);
  void First();
  void Prior();
  void Next();
  void Last();

  /// Zoom factor (1.0 = paper size at 96 dpi); clamped to 0.1 .. 8.
  double Zoom() const { return m_zoom; }
  void SetZoom(double pDoZoom);
  /// Zooms so that the page's width or whole page fits the view.
  void ZoomToWidth();
  void ZoomToPage();

  /// Finds pStText (ignoring case) in the texts of the whole document: from
  /// the start when pBoFromStart, else just after the last match when it is on
  /// the current page, else from the top of the current page; past the last
  /// page it goes on from the first, once round. Goes to the match's page,
  /// marks it and returns the page's number; 0 (and no mark) only when the
  /// document holds the text nowhere.
  int Find(const QString &pStText, bool pBoFromStart = false);
  /// Find again with the last text (F3); 0 when there was none or no match.
  int FindNext();
  /// Where the last Find matched: page (1-based, 0 = none), the text item on
  /// it, and the character range within that item's text.
  struct TFindMatch {
    int Page = 0;
    int Item = -1;
    int Offset = -1;
    int Length = 0;
  };
  const TFindMatch &FoundMatch() const { return m_match; }
  /// The marked match on the page view, in the view's pixels; empty when none
  /// is on the current page.
  QRect FoundRect() const;

  /// What the clerk does from the export menu, without the save dialog: the
  /// filter writes pStFileName and its FileName names the written file.
  /// Returns false when the filter's overwrite prompt was refused; filter
  /// errors propagate (rtl::Exception).
  bool ExportTo(TfrxCustomExportFilter &pFilter, const QString &pStFileName);
  /// The export menu's action: the filter asks for its file as its settings say.
  bool Export(TfrxCustomExportFilter &pFilter);
  /// The quick-export button; false when there is no quick-export filter or the
  /// clerk cancelled.
  bool QuickExport();
  /// The filters of the export menu, in order.
  const std::vector<TfrxCustomExportFilter *> &Filters() const { return m_filters; }

  /// Prints the pages in the printer's page range (all when none) on pPrinter.
  void Print(QPrinter &pPrinter);
  /// The print button: the print dialog through the Interactor, then Print.
  bool PrintWithDialog();
  /// The page-setup button: printer paper and orientation for printing; it
  /// offers the current page's paper, margins and orientation until the clerk
  /// has accepted a setup of his own. Without a system printer it says that
  /// there is none and returns false.
  bool PageSetup();
  /// The printer the print and page-setup buttons use.
  const QPrinter &Printer() const { return *m_printer; }

  /// Writes the shown document in our prepared-report format.
  void SaveTo(const QString &pStFileName) const;
  /// Shows a prepared report read from a file instead of the current one. A bad
  /// file raises rtl::Exception and leaves the preview as it was.
  void LoadFrom(const QString &pStFileName);
  /// The save and load buttons (file dialogs through the Interactor).
  bool Save();
  bool Load();

  /// The toolbar action of a button, or nullptr when the options leave it out.
  QAction *ButtonAction(TfrxPreviewButton pButton) const;
  /// Object names of the visible toolbar entries, in toolbar order.
  QStringList ToolbarNames() const;

protected:
  /// Page Up / Page Down / Home / End move between pages; F3 finds the next
  /// match; Escape closes.
  void keyPressEvent(QKeyEvent *pEvent) override;

private:
  void BuildToolbar();
  void BuildExportMenu(QAction *pAction);
  void AskFind();
  /// Connects pSignal of pSender to pSlot run through ui::Guard, so that no
  /// failure of a clerk's action leaves the event handler.
  template <class S, class Signal, class F> void On(S *pSender, Signal pSignal, F pSlot);
  void Refresh();
  void ShowOutline(bool pBoShow);
  void FillOutline();
  QAction *AddButton(TfrxPreviewButton pButton, const QString &pStName, const QString &pStText,
                     const QString &pStTip);

  const TfrxPreparedPages *m_pages; // Not owned unless it is m_loaded.
  std::unique_ptr<TfrxPreparedPages> m_loaded;
  TfrxPreviewButtons m_buttons;
  std::vector<TfrxCustomExportFilter *> m_filters; // Not owned.
  TfrxCustomExportFilter *m_quickExport;           // Not owned.
  std::unique_ptr<QPrinter> m_printer;
  std::vector<std::pair<TfrxPreviewButton, QAction *>> m_actions;
  int m_current = 1;
  double m_zoom = 1.0;
  TFindMatch m_match;
  QString m_findText;             // the last text searched
  bool m_pageSetupChosen = false; // the clerk accepted a page setup of his own
  QToolBar *m_toolbar = nullptr;
  QScrollArea *m_scroll = nullptr;
  TfrxPageView *m_view = nullptr;
  QTreeWidget *m_outline = nullptr;
  QLabel *m_status = nullptr;
  QSpinBox *m_pageBox = nullptr;
  QComboBox *m_zoomBox = nullptr;
};

} // namespace zplexar::report
