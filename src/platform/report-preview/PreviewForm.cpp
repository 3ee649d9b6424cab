/*
 * Shows a prepared report in a modal window and lets the clerk page, zoom, search, print, export,
 * save and load it. The form holds the state (the document m_pages, the 1-based page m_current,
 * the zoom m_zoom and the last match m_match), and the page view reads it back through the form
 * whenever it paints. Toolbar and menu handlers are connected through On, change that state and
 * end in Refresh, which brings the view, status line, page box and zoom box back into step. The
 * constructor has to create the widgets and the printer before it calls Refresh. At program start
 * the initialiser at the end registers the window as the report engine's default preview.
 */
#include "platform/report-preview/PreviewForm.h"

#include "platform/report-preview/MailDialog.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zplexar::report {

/// The page on screen: draws the current page at the preview's zoom.
class TfrxPageView : public QWidget {
public:
  // The form passes itself in while it is still being constructed, so the constructor only keeps
  // the reference and must not call into the form.
  explicit TfrxPageView(TfrxPreviewForm &pForm) : QWidget(nullptr), m_form(pForm) {
    setObjectName(QStringLiteral("frxPageView"));
    setAutoFillBackground(false);
  }
  // Size of the paper in pixels, without the grey border. Page units are multiplied by the zoom
  // and rounded: a page 794 units wide at zoom 1.5 gives 1191 pixels.
  QSize PageSize() const {
    if (m_form.PageCount() == 0) {
      return {};
    }
    // CurrentPage counts from 1, while Page() takes an index from 0.
    const TfrxPreparedPage &page = m_form.Pages().Page(m_form.CurrentPage() - 1);
    return QSize(static_cast<int>(std::lround(page.WidthUnits() * m_form.Zoom())),
                 static_cast<int>(std::lround(page.HeightUnits() * m_form.Zoom())));
  }
  // Adds the border on both sides, so the 1191 pixel page makes a view 1211 wide. The scroll area
  // takes its scroll range from this fixed size, so it has to be called after each change of page,
  // zoom or document; Refresh does that.
  void UpdateSize() { setFixedSize(PageSize() + QSize(2 * kMargin, 2 * kMargin)); }

protected:
  // Paints back to front: grey surround, white paper, page contents, then the search mark over the
  // text.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(128, 128, 128));
    if (m_form.PageCount() == 0) {
      return;
    }
    const QRect paper(QPoint(kMargin, kMargin), PageSize());
    p.fillRect(paper, Qt::white);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(paper.topLeft());
    // The renderer is given a resolution instead of a scaled painter, so zoom 2 simply asks for
    // twice the units per inch. Print uses the same call with the printer's resolution.
    TfrxRenderer::DrawPage(p, m_form.Pages(), m_form.CurrentPage() - 1,
                           kUnitsPerInch * m_form.Zoom());
    // FoundRect already includes the margin in its coordinates, so the shift to the paper's corner
    // must be undone first or the mark would be moved by it twice.
    p.resetTransform();
    if (const QRect mark = m_form.FoundRect(); !mark.isEmpty()) {
      // The match is marked the way a reader's marker would: see-through, so
      // the text stays legible.
      p.fillRect(mark, QColor(255, 210, 0, 110));
      p.setPen(QPen(QColor(230, 120, 0), 2));
      p.drawRect(mark.adjusted(-1, -1, 0, 0));
    }
  }

public:
  // Grey border around the paper in pixels. It is public because FoundRect adds it too; mark and
  // page would drift apart if the two used different values.
  static constexpr int kMargin = 10;

private:
  TfrxPreviewForm &m_form;
};

namespace {

// Limits applied by SetZoom, through which the buttons, the list, typed percentages and the fit
// commands all pass.
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;

// The find dialog: a text and a case switch.
class TSearchDialog : public QDialog {
public:
  // Only collects the input. OK closes the dialog with Accepted, and AskFind then reads the two
  // fields and runs the search itself.
  explicit TSearchDialog(QWidget *pParent) : QDialog(pParent) {
    setObjectName(QStringLiteral("frxSearchDialog"));
    setWindowTitle(QStringLiteral("Buscar texto"));
    Text = new QLineEdit(this);
    Text->setObjectName(QStringLiteral("edtTexto"));
    FromStart = new QCheckBox(QStringLiteral("Buscar desde el principio"), this);
    FromStart->setObjectName(QStringLiteral("chkDesdeInicio"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Texto a buscar:"), this));
    layout->addWidget(Text);
    layout->addWidget(FromStart);
    layout->addWidget(buttons);
  }
  QLineEdit *Text;      // Owned by the dialog.
  QCheckBox *FromStart; // Owned by the dialog.
};

// Shared by the save and open dialogs; Save appends the same .zfp ending when the name has none.
const QString kPreparedFilter = QStringLiteral("Reporte preparado (*.zfp)");

// The paper of a report page for the printer: its size, turned when it is
// wider than high; with the page's margins, or none (the renderer places
// everything from the paper's corner).
QPageLayout PageLayoutOf(const TfrxPageSetup &pSetup, bool pBoMargins) {
  // QPageSize describes the upright sheet and the orientation turns it, so a wide page has its
  // sides swapped here. A 297 x 210 mm page becomes a 210 x 297 sheet in Landscape; passing 297 x
  // 210 together with Landscape would turn it twice. A square page counts as Portrait.
  const bool wide = pSetup.PaperWidth > pSetup.PaperHeight;
  const QSizeF size = wide ? QSizeF(pSetup.PaperHeight, pSetup.PaperWidth)
                           : QSizeF(pSetup.PaperWidth, pSetup.PaperHeight);
  const QMarginsF margins = pBoMargins ? QMarginsF(pSetup.LeftMargin, pSetup.TopMargin,
                                                   pSetup.RightMargin, pSetup.BottomMargin)
                                       : QMarginsF();
  return QPageLayout(QPageSize(size, QPageSize::Millimeter),
                     wide ? QPageLayout::Landscape : QPageLayout::Portrait, margins,
                     QPageLayout::Millimeter);
}

} // namespace

namespace {
// A static inside a function is built on first use, so a look may be set even from another file's
// start-up code.
TfrxPreviewLook &PreviewLookStore() {
  static TfrxPreviewLook look;
  return look;
}
} // namespace

// Copies the look for forms created from now on. A preview that is already open keeps its icon and
// font, since they are read only in the constructor.
void SetPreviewLook(const TfrxPreviewLook &pLook) {
  PreviewLookStore() = pLook;
}

const TfrxPreviewLook &PreviewLook() {
  return PreviewLookStore();
}

TfrxPreviewForm::TfrxPreviewForm(const TfrxPreparedPages &pPages, TfrxPreviewButtons pButtons,
                                 std::vector<TfrxCustomExportFilter *> pFilters,
                                 TfrxCustomExportFilter *pQuickExport, QWidget *pParent)
    : QDialog(pParent), m_pages(&pPages), m_buttons(pButtons), m_filters(std::move(pFilters)),
      m_quickExport(pQuickExport) {
  setObjectName(QStringLiteral("frxPreviewForm"));
  // Must come before the first On call: On reads windowTitle() at the moment it connects, and that
  // text is what each guarded handler keeps.
  setWindowTitle(QStringLiteral("Vista previa"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  if (!PreviewLook().Icon.isNull())
    setWindowIcon(PreviewLook().Icon);
  if (PreviewLook().HasFont)
    setFont(PreviewLook().Font);
  // Callers may pass null entries. They are dropped once here because BuildExportMenu dereferences
  // each filter without a test.
  m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), nullptr), m_filters.end());

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_toolbar = new QToolBar(this);
  m_toolbar->setObjectName(QStringLiteral("frxToolbar"));
  layout->addWidget(m_toolbar);

  auto *splitter = new QSplitter(this);
  m_outline = new QTreeWidget(splitter);
  m_outline->setObjectName(QStringLiteral("tvOutline"));
  m_outline->setHeaderHidden(true);
  m_outline->hide();
  // Each outline item carries its page number, already counted from 1, as FillOutline stored it.
  On(m_outline, &QTreeWidget::itemClicked,
     [this](QTreeWidgetItem *item) { GoTo(item->data(0, Qt::UserRole).toInt()); });
  m_scroll = new QScrollArea(splitter);
  m_scroll->setObjectName(QStringLiteral("frxScroll"));
  m_scroll->setAlignment(Qt::AlignHCenter);
  m_scroll->setBackgroundRole(QPalette::Dark);
  m_view = new TfrxPageView(*this);
  // The scroll area takes ownership of the view, so the view is destroyed together with the form
  // it refers to.
  m_scroll->setWidget(m_view);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);

  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("lblPagina"));
  layout->addWidget(m_status);

  m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  BuildToolbar();
  resize(900, 700);
  // Gives the view its first size and fills the status line and the boxes, which BuildToolbar
  // leaves without current values.
  Refresh();
}

// Defined here because the header only forward-declares QPrinter, and the unique_ptr needs the
// complete type to delete it.
TfrxPreviewForm::~TfrxPreviewForm() = default;

int TfrxPreviewForm::ShowPreview(const TfrxPreparedPages &pPages, TfrxPreviewButtons pButtons,
                                 std::vector<TfrxCustomExportFilter *> pFilters,
                                 TfrxCustomExportFilter *pQuickExport, QWidget *pParent) {
  // The form lives on the stack for the length of the modal call, so the pages and filters need to
  // stay alive only until this returns.
  TfrxPreviewForm form(pPages, pButtons, std::move(pFilters), pQuickExport, pParent);
  return ui::Interactor().ShowModal(form);
}

// Adds the action at the toolbar's end and records it in m_actions, where ButtonAction looks it
// up. Entries added directly to the toolbar, such as the next-page arrow, are not recorded.
QAction *TfrxPreviewForm::AddButton(TfrxPreviewButton pButton, const QString &pStName,
                                    const QString &pStText, const QString &pStTip) {
  QAction *action = m_toolbar->addAction(pStText);
  action->setObjectName(pStName);
  action->setToolTip(pStTip);
  m_actions.emplace_back(pButton, action);
  return action;
}

template <class S, class Signal, class F>
void TfrxPreviewForm::On(S *pSender, Signal pSignal, F pSlot) {
  // Passing this as the context ties the connection to the form, so a handler that captured it
  // cannot run after the form is destroyed.
  connect(pSender, pSignal, this, ui::Guarded(std::move(pSlot), windowTitle()));
}

// The order of these blocks is the order on the toolbar, which ToolbarNames reports. A button left
// out of the options creates nothing, so m_zoomBox and m_pageBox may stay null and Refresh has to
// test them.
void TfrxPreviewForm::BuildToolbar() {
  using B = TfrxPreviewButton;
  // Every handler runs through ui::Guard (On): a failing export or print is
  // shown to the clerk and the preview stays open; the modal loop cannot carry it.
  if (Has(m_buttons, B::pbPrint)) {
    On(AddButton(B::pbPrint, QStringLiteral("tbPrint"), QStringLiteral("Imprimir"),
                 QStringLiteral("Imprimir el reporte")),
       &QAction::triggered, [this] { PrintWithDialog(); });
  }
  if (Has(m_buttons, B::pbLoad)) {
    On(AddButton(B::pbLoad, QStringLiteral("tbLoad"), QStringLiteral("Abrir"),
                 QStringLiteral("Abrir un reporte preparado")),
       &QAction::triggered, [this] { Load(); });
  }
  if (Has(m_buttons, B::pbSave)) {
    On(AddButton(B::pbSave, QStringLiteral("tbSave"), QStringLiteral("Guardar"),
                 QStringLiteral("Guardar el reporte preparado")),
       &QAction::triggered, [this] { Save(); });
  }
  if (Has(m_buttons, B::pbExport)) {
    BuildExportMenu(AddButton(B::pbExport, QStringLiteral("tbExport"), QStringLiteral("Exportar"),
                              QStringLiteral("Exportar a otro formato")));
  }
  if (Has(m_buttons, B::pbExportQuick)) {
    QAction *quick = AddButton(B::pbExportQuick, QStringLiteral("tbExportQuick"),
                               QStringLiteral("PDF"), QStringLiteral("Exportar a PDF"));
    // Without a quick-export filter the button stays visible but greyed.
    quick->setEnabled(m_quickExport != nullptr);
    On(quick, &QAction::triggered, [this] { QuickExport(); });
  }
  if (Has(m_buttons, B::pbZoom)) {
    m_toolbar->addSeparator();
    // Zoom moves by a factor, not by fixed points: from 100% one step in gives 125%, the next
    // 156%, and steps out divide by the same 1.25.
    On(AddButton(B::pbZoom, QStringLiteral("tbZoomOut"), QStringLiteral("-"),
                 QStringLiteral("Reducir")),
       &QAction::triggered, [this] { SetZoom(m_zoom / 1.25); });
    m_zoomBox = new QComboBox(m_toolbar);
    m_zoomBox->setObjectName(QStringLiteral("cbZoom"));
    // Each entry stores its factor as item data, 25% as 0.25. The two fit entries store -1 and -2,
    // which no real zoom can equal, and the activated handler tells them apart by these values.
    for (int percent : {25, 50, 75, 100, 150, 200, 400}) {
      m_zoomBox->addItem(QStringLiteral("%1%").arg(percent), percent / 100.0);
    }
    m_zoomBox->addItem(QStringLiteral("Ancho de página"), -1.0);
    m_zoomBox->addItem(QStringLiteral("Página completa"), -2.0);
    // Editable so that it shows the zoom in use and takes a typed percentage.
    m_zoomBox->setEditable(true);
    m_zoomBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_zoomBox->setMaximumWidth(140);
    // Keeps typed percentages from being added to the list, where they would have no factor stored
    // with them.
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    // Takes a typed value with or without the sign: "125 %" loses the %, is trimmed to 125 and
    // sets zoom 1.25. Zero, negative numbers and plain words are rejected.
    On(m_zoomBox->lineEdit(), &QLineEdit::editingFinished, [this] {
      QString text = m_zoomBox->currentText();
      text.remove(QLatin1Char('%'));
      bool ok = false;
      const double percent = text.trimmed().toDouble(&ok);
      if (ok && percent > 0) {
        SetZoom(percent / 100.0);
      } else {
        // Nothing usable was typed, so Refresh writes the zoom in use back over the text.
        Refresh();
      }
    });
    QAction *box = m_toolbar->addWidget(m_zoomBox);
    box->setObjectName(QStringLiteral("tbZoom"));
    On(m_zoomBox, &QComboBox::activated, [this](int index) {
      const double value = m_zoomBox->itemData(index).toDouble();
      if (value == -1.0) {
        ZoomToWidth();
      } else if (value == -2.0) {
        ZoomToPage();
      } else {
        SetZoom(value);
      }
    });
    On(m_toolbar->addAction(QStringLiteral("+")), &QAction::triggered,
       [this] { SetZoom(m_zoom * 1.25); });
    // addAction appends, so the last action is the one just added. This naming must directly
    // follow the addAction call; the navigator arrows below rely on the same.
    m_toolbar->actions().back()->setObjectName(QStringLiteral("tbZoomIn"));
  }
  if (Has(m_buttons, B::pbFind)) {
    On(AddButton(B::pbFind, QStringLiteral("tbFind"), QStringLiteral("Buscar"),
                 QStringLiteral("Buscar un texto")),
       &QAction::triggered, [this] { AskFind(); });
  }
  if (Has(m_buttons, B::pbOutline)) {
    QAction *outline = AddButton(B::pbOutline, QStringLiteral("tbOutline"),
                                 QStringLiteral("Esquema"), QStringLiteral("Mostrar el esquema"));
    // Being checkable, the button sends toggled with its new state, which ShowOutline takes
    // directly as show or hide.
    outline->setCheckable(true);
    On(outline, &QAction::toggled, [this](bool on) { ShowOutline(on); });
  }
  if (Has(m_buttons, B::pbPageSetup)) {
    On(AddButton(B::pbPageSetup, QStringLiteral("tbPageSetup"), QStringLiteral("Página"),
                 QStringLiteral("Configurar la página de impresión")),
       &QAction::triggered, [this] { PageSetup(); });
  }
  if (Has(m_buttons, B::pbTools)) {
    QAction *tools = AddButton(B::pbTools, QStringLiteral("tbTools"),
                               QStringLiteral("Herramientas"), QStringLiteral("Herramientas"));
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pmTools"));
    QAction *full = menu->addAction(QStringLiteral("Pantalla completa"));
    full->setObjectName(QStringLiteral("miFullScreen"));
    // pbNoFullScreen works in reverse to the other flags: when present it greys this entry instead
    // of adding something.
    full->setEnabled(!Has(m_buttons, B::pbNoFullScreen));
    On(full, &QAction::triggered, [this] { isFullScreen() ? showNormal() : showFullScreen(); });
    tools->setMenu(menu);
  }
  if (Has(m_buttons, B::pbEdit)) {
    // The button only explains that prepared pages cannot be edited; it changes nothing.
    On(AddButton(B::pbEdit, QStringLiteral("tbEdit"), QStringLiteral("Editar"),
                 QStringLiteral("Editar la página")),
       &QAction::triggered, [this] {
         ui::Interactor().MessageBox(
             QStringLiteral("El diseñador de reportes no forma parte de este producto: "
                            "las páginas preparadas no se pueden editar."),
             windowTitle(), ui::mb::ICONINFORMATION);
       });
  }
  if (Has(m_buttons, B::pbNavigator)) {
    m_toolbar->addSeparator();
    On(AddButton(B::pbNavigator, QStringLiteral("tbFirst"), QStringLiteral("|<"),
                 QStringLiteral("Primera página")),
       &QAction::triggered, [this] { First(); });
    On(m_toolbar->addAction(QStringLiteral("<")), &QAction::triggered, [this] { Prior(); });
    m_toolbar->actions().back()->setObjectName(QStringLiteral("tbPrior"));
    m_pageBox = new QSpinBox(m_toolbar);
    m_pageBox->setObjectName(QStringLiteral("edtPagina"));
    // Only the lower limit is fixed here. The upper one follows the document and is set by
    // Refresh.
    m_pageBox->setMinimum(1);
    m_toolbar->addWidget(m_pageBox)->setObjectName(QStringLiteral("tbPage"));
    // Waits until the entry is finished (Enter or loss of focus), so typing 12 does not jump to
    // page 1 on the way.
    On(m_pageBox, &QSpinBox::editingFinished, [this] { GoTo(m_pageBox->value()); });
    On(m_toolbar->addAction(QStringLiteral(">")), &QAction::triggered, [this] { Next(); });
    m_toolbar->actions().back()->setObjectName(QStringLiteral("tbNext"));
    On(m_toolbar->addAction(QStringLiteral(">|")), &QAction::triggered, [this] { Last(); });
    m_toolbar->actions().back()->setObjectName(QStringLiteral("tbLast"));
  }
  // Another reversed flag: the close button is present unless pbNoClose is set. It ends the dialog
  // with Accepted.
  if (!Has(m_buttons, B::pbNoClose)) {
    m_toolbar->addSeparator();
    QAction *close = m_toolbar->addAction(QStringLiteral("Cerrar"));
    close->setObjectName(QStringLiteral("tbClose"));
    On(close, &QAction::triggered, [this] { accept(); });
  }
}

// Builds one entry per filter in the order given. The handlers capture the raw filter pointers, so
// the filters must live as long as the form.
void TfrxPreviewForm::BuildExportMenu(QAction *pAction) {
  auto *menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("pmExport"));
  for (TfrxCustomExportFilter *filter : m_filters) {
    // A format this version does not write says so in its entry; choosing it
    // tells why instead of asking for a file.
    QAction *item = menu->addAction(
        filter->Description() +
        (filter->Available() ? QStringLiteral("...") : QStringLiteral(" (no disponible)")));
    item->setObjectName(QStringLiteral("mi") + filter->Name());
    On(item, &QAction::triggered, [this, filter] { Export(*filter); });
  }
  pAction->setMenu(menu);
  pAction->setEnabled(!m_filters.empty());
  // A click opens the menu at once. The export action has no handler of its own, so with the
  // default popup mode a short click would do nothing.
  if (auto *button = qobject_cast<QToolButton *>(m_toolbar->widgetForAction(pAction))) {
    button->setPopupMode(QToolButton::InstantPopup);
  }
}

// Returns the first action recorded for the button. For a group that is the one made through
// AddButton: the minus button for pbZoom and the first-page button for pbNavigator.
QAction *TfrxPreviewForm::ButtonAction(TfrxPreviewButton pButton) const {
  for (const auto &[button, action] : m_actions) {
    if (button == pButton) {
      return action;
    }
  }
  return nullptr;
}

// Separators and hidden actions are skipped. The zoom and page boxes appear under the names of the
// actions that wrap them, tbZoom and tbPage.
QStringList TfrxPreviewForm::ToolbarNames() const {
  QStringList names;
  for (QAction *action : m_toolbar->actions()) {
    if (!action->isSeparator() && action->isVisible()) {
      names << action->objectName();
    }
  }
  return names;
}

// --- navigation and zoom ------------------------------------------------------

void TfrxPreviewForm::keyPressEvent(QKeyEvent *pEvent) {
  switch (pEvent->key()) {
  case Qt::Key_PageDown:
    Next();
    return;
  case Qt::Key_PageUp:
    Prior();
    return;
  case Qt::Key_Home:
    First();
    return;
  case Qt::Key_End:
    Last();
    return;
  case Qt::Key_F3:
    // Key events do not come through On, so the guard is applied here by hand.
    ui::Guard([this] { FindNext(); }, windowTitle());
    return;
  default:
    // Leaves the remaining keys to QDialog, which among others closes the window on Escape.
    QDialog::keyPressEvent(pEvent);
  }
}

int TfrxPreviewForm::PageCount() const {
  return m_pages->Count();
}

void TfrxPreviewForm::GoTo(int pInPage) {
  // The upper bound is at least 1, so an empty document keeps page 1 and clamp gets a valid range.
  // With 5 pages, 9 becomes 5 and 0 becomes 1; Prior, Next and Last rely on this and make no
  // checks of their own.
  m_current = std::clamp(pInPage, 1, std::max(1, PageCount()));
  Refresh();
}
void TfrxPreviewForm::First() {
  GoTo(1);
}
void TfrxPreviewForm::Prior() {
  GoTo(m_current - 1);
}
void TfrxPreviewForm::Next() {
  GoTo(m_current + 1);
}
void TfrxPreviewForm::Last() {
  GoTo(PageCount());
}

void TfrxPreviewForm::SetZoom(double pDoZoom) {
  // A step up from 7.0 would give 8.75 and ends at 8.0.
  m_zoom = std::clamp(pDoZoom, kMinZoom, kMaxZoom);
  Refresh();
}

void TfrxPreviewForm::ZoomToWidth() {
  if (PageCount() == 0) {
    return;
  }
  const double width = m_pages->Page(m_current - 1).WidthUnits();
  // The 30 pixels cover the border on both sides (2 x 10) and leave 10 spare. A page 800 units
  // wide in a viewport of 830 pixels gets zoom 1.0.
  SetZoom((m_scroll->viewport()->width() - 30) / width);
}

void TfrxPreviewForm::ZoomToPage() {
  if (PageCount() == 0) {
    return;
  }
  const TfrxPreparedPage &page = m_pages->Page(m_current - 1);
  // The smaller of the two ratios wins, so the side that is tighter decides and the other one fits
  // as well.
  SetZoom(std::min((m_scroll->viewport()->width() - 30) / page.WidthUnits(),
                   (m_scroll->viewport()->height() - 30) / page.HeightUnits()));
}

// Brings everything visible into line with m_current, m_zoom and m_pages. Code that changes one of
// them must end here, directly or through GoTo or SetZoom.
void TfrxPreviewForm::Refresh() {
  // Keeps the page number inside the document: 7 becomes 5 when there are 5 pages, and 1 when
  // there are none.
  if (m_current > PageCount()) {
    m_current = std::max(1, PageCount());
  }
  m_view->UpdateSize();
  m_view->update();
  m_status->setText(PageCount() == 0
                        ? QStringLiteral("Sin páginas")
                        : QStringLiteral("Página %1 de %2").arg(m_current).arg(PageCount()));
  if (m_pageBox) {
    // The boxes are only being told the state here, so their signals are held back while they are
    // written.
    const QSignalBlocker block(m_pageBox);
    // The maximum has to be set before the value, because setValue clamps to the range in force at
    // that moment.
    m_pageBox->setMaximum(std::max(1, PageCount()));
    m_pageBox->setValue(m_current);
  }
  if (m_zoomBox) {
    const QSignalBlocker block(m_zoomBox);
    m_zoomBox->setEditText(QStringLiteral("%1%").arg(std::lround(m_zoom * 100)));
  }
}

int TfrxPreviewForm::Find(const QString &pStText, bool pBoFromStart) {
  // Leaves the remembered text and the current mark untouched.
  if (pStText.isEmpty() || PageCount() == 0) {
    return 0;
  }
  // Remembered even if the search fails, so that F3 repeats it and the find dialog offers it
  // again.
  m_findText = pStText;
  // Where the search starts: the document's start, just past the last match
  // while the clerk is still on its page, or the top of the page shown.
  TFindMatch start{1, 0, 0, 0};
  if (!pBoFromStart) {
    // Moving on by one character, not by the length of the match, also finds overlapping hits:
    // "ana" in "anana" is found at 0 and then at 2. With no match yet, m_match.Page is 0, which
    // never equals the current page.
    start = m_match.Page == m_current
                ? TFindMatch{m_match.Page, m_match.Item, m_match.Offset + 1, 0}
                : TFindMatch{m_current, 0, 0, 0};
  }
  const int count = PageCount();
  // Once round: from the start to the end, then from the first page back to
  // where it started.
  for (int step = 0; step <= count; ++step) {
    // Wraps around the document. With 3 pages and a start on page 2 the steps 0 to 3 visit 2, 3, 1
    // and 2 again; the second visit covers the part of the start page that was skipped the first
    // time.
    const int page = (start.Page - 1 + step) % count + 1;
    const std::vector<TfrxItem> &items = m_pages->Page(page - 1).Items;
    const bool first = step == 0;
    const bool last = step == count;
    const int from = first ? start.Item : 0;
    // The closing visit goes no further than the item where the search began. The bound by the
    // item count also makes the loop run zero times on a page without items.
    const int to = last ? std::min<int>(start.Item, static_cast<int>(items.size()) - 1)
                        : static_cast<int>(items.size()) - 1;
    for (int i = from; i <= to; ++i) {
      const TfrxItem &item = items[static_cast<std::size_t>(i)];
      if (item.Kind != TfrxItemKind::Text) {
        continue;
      }
      const bool startItem = i == start.Item;
      const QString text = m_pages->Text(item);
      const qsizetype at =
          text.indexOf(pStText, first && startItem ? start.Offset : 0, Qt::CaseInsensitive);
      // In the starting item the closing visit accepts only hits before the starting offset, since
      // the rest was searched in step 0. A sole match at offset 4 starts the next search at 5 and
      // is found again here, because 4 is less than 5.
      if (at < 0 || (last && startItem && at >= start.Offset)) {
        continue;
      }
      // Must be set before GoTo, whose repaint draws the mark, and GoTo must come before
      // FoundRect, which is empty unless the match is on the current page.
      m_match = {page, i, static_cast<int>(at), static_cast<int>(pStText.size())};
      GoTo(page);
      if (const QRect mark = FoundRect(); !mark.isEmpty()) {
        // The margins are half the mark plus 20 pixels around its centre, so the whole mark
        // scrolls into view with some space around it if the window is large enough.
        m_scroll->ensureVisible(mark.center().x(), mark.center().y(), mark.width() / 2 + 20,
                                mark.height() / 2 + 20);
      }
      return page;
    }
  }
  // Forgets the old match, so its mark disappears and the next search starts at the top of the
  // page shown.
  m_match = {};
  m_view->update();
  return 0;
}

int TfrxPreviewForm::FindNext() {
  return m_findText.isEmpty() ? 0 : Find(m_findText);
}

// Covers the whole text item that holds the match, not just the matched characters. It is computed
// anew from the current zoom on each call, so the mark follows zooming without being stored.
QRect TfrxPreviewForm::FoundRect() const {
  if (m_match.Page == 0 || m_match.Page != m_current || m_match.Page > PageCount()) {
    return {};
  }
  const std::vector<TfrxItem> &items = m_pages->Page(m_match.Page - 1).Items;
  // Guards the index into the page's items.
  if (m_match.Item < 0 || m_match.Item >= static_cast<int>(items.size())) {
    return {};
  }
  // Normalised because an item with negative width or height would otherwise count as empty and
  // get no mark.
  const QRectF r = items[static_cast<std::size_t>(m_match.Item)].Rect().normalized();
  const QRectF onScreen(r.left() * m_zoom, r.top() * m_zoom, r.width() * m_zoom,
                        r.height() * m_zoom);
  // Rounds outward to whole pixels, then adds the view's border. A left edge at 10.5 units with
  // zoom 1.5 lies at 15.75, becomes 15 and ends at 25.
  return onScreen.toAlignedRect().translated(TfrxPageView::kMargin, TfrxPageView::kMargin);
}

void TfrxPreviewForm::AskFind() {
  TSearchDialog dialog(this);
  // Offers the last text already selected, so typing replaces it and Enter repeats the search.
  dialog.Text->setText(m_findText);
  dialog.Text->selectAll();
  if (ui::Interactor().ShowModal(dialog) != QDialog::Accepted || dialog.Text->text().isEmpty()) {
    return;
  }
  // Empty text was turned away above, so 0 here means that the text was not found.
  if (Find(dialog.Text->text(), dialog.FromStart->isChecked()) == 0) {
    ui::Interactor().MessageBox(QStringLiteral("No se encontró el texto \"") + dialog.Text->text() +
                                    QStringLiteral("\"."),
                                windowTitle(), ui::mb::ICONINFORMATION);
  }
}

// --- export -------------------------------------------------------------------

bool TfrxPreviewForm::ExportTo(TfrxCustomExportFilter &pFilter, const QString &pStFileName) {
  // Switches the filter's own dialog off for this call only. FileName, unlike ShowDialog, keeps
  // its new value afterwards.
  const bool dialog = pFilter.ShowDialog;
  pFilter.ShowDialog = false;
  pFilter.FileName = pStFileName;
  // Restores the setting in a destructor because Export may throw. The filter belongs to the
  // caller, who would otherwise find its ShowDialog changed.
  struct Restore {
    TfrxCustomExportFilter &f;
    bool dialog;
    ~Restore() { f.ShowDialog = dialog; }
  } restore{pFilter, dialog};
  return pFilter.Export(*m_pages);
}

bool TfrxPreviewForm::Export(TfrxCustomExportFilter &pFilter) {
  // From the preview the clerk always picks the file.
  const bool dialog = pFilter.ShowDialog;
  pFilter.ShowDialog = true;
  // Same restoring as in ExportTo: the caller's setting returns on success, refusal and exception
  // alike.
  struct Restore {
    TfrxCustomExportFilter &f;
    bool dialog;
    ~Restore() { f.ShowDialog = dialog; }
  } restore{pFilter, dialog};
  return pFilter.Export(*m_pages);
}

bool TfrxPreviewForm::QuickExport() {
  return m_quickExport && Export(*m_quickExport);
}

// --- printing -----------------------------------------------------------------

void TfrxPreviewForm::Print(QPrinter &pPrinter) {
  // Returns before the painter begins, so an empty document starts no print job.
  if (PageCount() == 0) {
    return;
  }
  int first = 1;
  int last = PageCount();
  // Qt reports 0 for a page limit that was not set. A range of 2 to 9 in a 5-page report prints 2
  // to 5, and a missing end means the last page.
  if (pPrinter.printRange() == QPrinter::PageRange && pPrinter.fromPage() > 0) {
    first = std::max(1, pPrinter.fromPage());
    last = std::min(PageCount(), pPrinter.toPage() > 0 ? pPrinter.toPage() : PageCount());
  } else if (pPrinter.printRange() == QPrinter::CurrentPage) {
    first = last = m_current;
  }
  // A printer that cannot make copies itself (a PDF file) gets the range again
  // for each copy, collated.
  const int copies = pPrinter.supportsMultipleCopies() ? 1 : std::max(1, pPrinter.copyCount());
  // Puts the painter's origin at the paper's corner instead of the printable area's, which is
  // where the renderer measures from. The layouts below have no margins for the same reason.
  pPrinter.setFullPage(true);
  auto layoutOf = [this](int page) { return PageLayoutOf(m_pages->Page(page - 1).Setup, false); };
  // The first page is opened by painter.begin, so its layout has to be in place before that.
  pPrinter.setPageLayout(layoutOf(first));
  QPainter painter;
  if (!painter.begin(&pPrinter)) {
    throw rtl::Exception(QStringLiteral("No se pudo iniciar la impresión."));
  }
  bool started = false;
  for (int copy = 0; copy < copies; ++copy) {
    for (int page = first; page <= last; ++page) {
      // begin has already opened the first sheet, so newPage is called only from the second one
      // on. The layout is set before newPage because it takes effect with the next page; this lets
      // portrait and landscape pages mix in one job.
      if (started) {
        pPrinter.setPageLayout(layoutOf(page));
        pPrinter.newPage();
      }
      started = true;
      // A landscape layout turns the device, so the painter's origin is the
      // paper's top left corner as laid out.
      TfrxRenderer::DrawPage(painter, *m_pages, page - 1, pPrinter.resolution());
    }
  }
  painter.end();
}

bool TfrxPreviewForm::PrintWithDialog() {
  // A dot-matrix report goes to its printer as characters, not as a picture.
  if (m_pages->DotMatrix) {
    // If no dot-matrix filter was supplied, the report goes on to the ordinary print dialog below.
    for (TfrxCustomExportFilter *filter : m_filters) {
      if (auto *matrix = dynamic_cast<TfrxDotMatrixExport *>(filter)) {
        return Export(*matrix);
      }
    }
  }
  if (!m_pageSetupChosen && PageCount() > 0) {
    m_printer->setPageLayout(PageLayoutOf(m_pages->Page(m_current - 1).Setup, true));
  }
  QPrintDialog dialog(m_printer.get(), this);
  dialog.setObjectName(QStringLiteral("frxPrintDialog"));
  // Limits the page range the clerk can enter; the maximum stays at 1 for an empty document so
  // that the range remains valid.
  dialog.setMinMax(1, std::max(1, PageCount()));
  if (ui::Interactor().ShowModal(dialog) != QDialog::Accepted) {
    return false;
  }
  Print(*m_printer);
  return true;
}

bool TfrxPreviewForm::PageSetup() {
  // Until the clerk chooses otherwise the dialog offers the report's own
  // paper, not the printer's default.
  if (!m_pageSetupChosen && PageCount() > 0) {
    m_printer->setPageLayout(PageLayoutOf(m_pages->Page(m_current - 1).Setup, true));
  }
  // Qt's page setup serves system printers only; without one the button would
  // do nothing at all.
  if (m_printer->outputFormat() != QPrinter::NativeFormat) {
    ui::Interactor().MessageBox(QStringLiteral("No hay una impresora instalada en este equipo: la "
                                               "configuración de página no está disponible."),
                                windowTitle(), ui::mb::ICONINFORMATION);
    return false;
  }
  QPageSetupDialog dialog(m_printer.get(), this);
  dialog.setObjectName(QStringLiteral("frxPageSetupDialog"));
  const bool accepted = ui::Interactor().ShowModal(dialog) == QDialog::Accepted;
  // Once set, the flag survives a later cancelled dialog. Only LoadFrom clears it, because a new
  // document brings its own paper.
  m_pageSetupChosen = m_pageSetupChosen || accepted;
  return accepted;
}

// --- save and load ------------------------------------------------------------

void TfrxPreviewForm::SaveTo(const QString &pStFileName) const {
  m_pages->SaveToFile(pStFileName);
}

void TfrxPreviewForm::LoadFrom(const QString &pStFileName) {
  // Reads into a separate object first. If LoadFromFile throws, no member has been touched yet.
  auto loaded = std::make_unique<TfrxPreparedPages>();
  loaded->LoadFromFile(pStFileName);
  // This destroys the document loaded before, to which m_pages may still point, so m_pages must be
  // redirected before anything reads it.
  m_loaded = std::move(loaded);
  m_pages = m_loaded.get();
  m_current = 1;
  // The match refers to items of the old document. m_findText is kept, so F3 searches the new one
  // for the same text.
  m_match = {};
  m_pageSetupChosen = false;
  // Needed even while the outline is hidden: ShowOutline fills it only when it is empty and would
  // otherwise show the old document's entries.
  FillOutline();
  Refresh();
}

bool TfrxPreviewForm::Save() {
  QString name = ui::Interactor().SaveFileName(this, QStringLiteral("Guardar reporte preparado"),
                                               QString(), kPreparedFilter);
  if (name.isEmpty()) {
    return false;
  }
  // "ventas" becomes "ventas.zfp". A name that already has an ending keeps it: "ventas.v2" stays
  // as typed.
  if (QFileInfo(name).suffix().isEmpty()) {
    name += QStringLiteral(".zfp");
  }
  SaveTo(name);
  return true;
}

bool TfrxPreviewForm::Load() {
  QFileDialog dialog(this, QStringLiteral("Abrir reporte preparado"), QString(), kPreparedFilter);
  dialog.setObjectName(QStringLiteral("frxOpenDialog"));
  // Uses Qt's own file dialog widget instead of the system's, so the Interactor is handed an
  // ordinary QDialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (ui::Interactor().ShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return false;
  }
  LoadFrom(dialog.selectedFiles().first());
  return true;
}

// --- outline ------------------------------------------------------------------

void TfrxPreviewForm::FillOutline() {
  m_outline->clear();
  // The chain of open ancestors, one item per depth, with the latest item at the back.
  std::vector<QTreeWidgetItem *> parents;
  for (const TfrxOutlineEntry &entry : m_pages->Outline) {
    const int level = std::max(0, entry.Level);
    // Cuts the chain back to the entry's level, so its back is the parent. Levels 0, 1, 1, 0 give
    // a root, two children of it and a second root. A jump from 0 to 3 leaves the chain as it is,
    // and the entry becomes a child of the one before it.
    parents.resize(std::min<std::size_t>(parents.size(), static_cast<std::size_t>(level)));
    // Creating the item with its parent inserts it into the tree, which owns it; clear() deletes
    // it later.
    auto *item =
        parents.empty() ? new QTreeWidgetItem(m_outline) : new QTreeWidgetItem(parents.back());
    item->setText(0, entry.Text);
    // Entries count pages from 0 and GoTo from 1, so the number is converted here.
    item->setData(0, Qt::UserRole, entry.Page + 1);
    parents.push_back(item);
  }
}

void TfrxPreviewForm::ShowOutline(bool pBoShow) {
  // Filled when first shown, so a preview whose outline is never opened does not build it.
  if (pBoShow && m_outline->topLevelItemCount() == 0) {
    FillOutline();
  }
  m_outline->setVisible(pBoShow);
}

} // namespace zplexar::report

// Linking the preview gives every report of the program its window and the mail
// export its dialog; the build keeps this object in each program that links the
// preview (see CMakeLists.txt).
extern "C" const bool zplexar_report_preview_installed;
// The extern declaration above gives the constant external linkage; a const at this level is
// otherwise local to its file and could not be referred to by name when linking. The lambda runs
// once, while the program's static objects are initialised.
const bool zplexar_report_preview_installed = [] {
  // The window shows the report's own pages and filters by reference, so the report must stay
  // alive until the preview is closed. The dialog's result is not passed on.
  zplexar::report::SetDefaultPreviewWindow([](zplexar::report::TfrxReport &pReport) {
    zplexar::report::TfrxPreviewForm::ShowPreview(pReport.PreparedPages,
                                                  pReport.PreviewOptions.Buttons,
                                                  pReport.ExportFilters, pReport.QuickExportFilter);
  });
  zplexar::report::InstallMailDialog();
  return true;
}();
