/*
 * Builds the window where a user picks a template in a tree and runs it. The constructor creates
 * the widgets, routes their signals through m_enlaces and lends the data module the parts it works
 * with; FormCreate() must follow, and Crear() does both. A click on a template loads its row into
 * QryGnPepla, prepares QBE if the row asks for it, and enables BitBtnAcepta last. The focused
 * node, that row and the button's enabled state together form the selection, and a double click
 * runs nothing unless the three agree. Handlers that can throw are entered through ui::Guard,
 * since they are called from the event loop.
 */
#include "execution/UPlexar.h"

#include "catalogue/DPlexar.h"
#include "execution/DeletrearNumero.h"
#include "platform/data/SClientDataSet.h"
#include "platform/data/SDataSource.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZNotas.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

#include <memory>

namespace zplexar::execution {

namespace {

// A name that is not among the resources gives an icon that draws nothing, not an error.
QIcon Imagen(const char *pName) {
  return QIcon(QStringLiteral(":/zplexar/execution/") + QLatin1String(pName));
}

} // namespace

TFrmPlexar::TFrmPlexar(catalogue::TDtmPlexar *pDtmPlexar, QWidget *pParent)
    : TFrmFormaProcesos(pParent), m_dtmPlexar(pDtmPlexar) {
  // A precondition checked only in builds with assertions enabled; the rest of the constructor
  // dereferences the pointer.
  Q_ASSERT_X(pDtmPlexar, "TFrmPlexar", "the data module is created before the form");
  setObjectName(QStringLiteral("FrmPlexar"));
  setWindowTitle(QStringLiteral("GESTIÓN GENERAL - Ejecución de Plantillas Dinámicas"));
  resize(914, 607);

  // The order of these additions fixes the indexes: 0 is the closed folder, 1 the open folder, 2
  // the template. VirtualStringTreeCollapsed() and VirtualStringTreeExpanded() write 0 and 1
  // literally, so a new image belongs at the end.
  ImageListArbol.SetSize(16, 16);
  ImageListArbol.Add(Imagen("carpeta-cerrada.png"));
  ImageListArbol.Add(Imagen("carpeta-abierta.png"));
  ImageListArbol.Add(Imagen("plantilla.png"));

  GroupBox1 = new QGroupBox(QStringLiteral(" Árbol de Menú Plantillas  "), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(17, 3, 870, 424);

  VirtualStringTree = new tree::VirtualStringTree(GroupBox1);
  VirtualStringTree->setObjectName(QStringLiteral("VirtualStringTree"));
  VirtualStringTree->setGeometry(17, 23, 586, 398);
  VirtualStringTree->SetColumnText(QStringLiteral("Plantillas"));
  VirtualStringTree->SetColumnWidth(500);
  QFont cabecera(QStringLiteral("Tahoma"));
  cabecera.setPixelSize(11);
  VirtualStringTree->SetHeaderFont(cabecera);
  // The tree receives the address of a member of this form, which is why the destructor takes it
  // back.
  VirtualStringTree->SetImages(&ImageListArbol);
  // Every GetNodeData call in these handlers asks for this same type; changing one means changing
  // all of them.
  VirtualStringTree->SetNodeDataType<catalogue::TDatosNodo>();
  // The base widget hides and repaints the tree while it destroys this form;
  // connected through m_enlaces, the tree stops reaching this form first.
  connect(VirtualStringTree, &tree::VirtualStringTree::GetText, &m_enlaces,
          [this](tree::VirtualStringTree &s, tree::PVirtualNode n, int c, QString &t) {
            VirtualStringTreeGetText(s, n, c, t);
          });
  connect(VirtualStringTree, &tree::VirtualStringTree::GetImageIndex, &m_enlaces,
          [this](tree::VirtualStringTree &s, tree::PVirtualNode n, tree::TImageKind k, int c,
                 bool &g, int &i) { VirtualStringTreeGetImageIndex(s, n, k, c, g, i); });
  connect(VirtualStringTree, &tree::VirtualStringTree::PaintText, &m_enlaces,
          [this](tree::VirtualStringTree &s, tree::PVirtualNode n, int c, QFont &f) {
            VirtualStringTreePaintText(s, n, c, f);
          });
  // Both objects live in one thread, so this connection is direct and the click's work is complete
  // when the signal returns. The queued double click can then test the row and the button state it
  // left behind.
  connect(VirtualStringTree, &tree::VirtualStringTree::Click, &m_enlaces,
          [this] { ClickDesdeArbol(); });
  // Queued: the run opens modal windows, and the key or mouse event that asked
  // for it has ended by then.
  connect(
      VirtualStringTree, &tree::VirtualStringTree::DblClick, &m_enlaces,
      [this] { EjecutarDesdeArbol(); }, Qt::QueuedConnection);
  connect(VirtualStringTree, &tree::VirtualStringTree::Expanded, &m_enlaces,
          [this](tree::PVirtualNode n) { VirtualStringTreeExpanded(n); });
  connect(VirtualStringTree, &tree::VirtualStringTree::Collapsed, &m_enlaces,
          [this](tree::PVirtualNode n) { VirtualStringTreeCollapsed(n); });

  Image1 = new QLabel(GroupBox1);
  Image1->setObjectName(QStringLiteral("Image1"));
  // Coordinates are relative to GroupBox1: the tree ends at 17 + 586 = 603, which leaves a gap of
  // 6 before the picture.
  Image1->setGeometry(609, 23, 244, 398);
  Image1->setScaledContents(true);
  Image1->setPixmap(QPixmap(QStringLiteral(":/zplexar/execution/decorado.png")));

  ChckBxExcel = new QCheckBox(QStringLiteral("Exportar Reporte a Excel en linea"), this);
  ChckBxExcel->setObjectName(QStringLiteral("ChckBxExcel"));
  ChckBxExcel->setGeometry(18, 468, 216, 17);
  QFont excel(QStringLiteral("Arial"));
  excel.setPixelSize(11);
  excel.setBold(true);
  ChckBxExcel->setFont(excel);
  QPalette negro = ChckBxExcel->palette();
  negro.setColor(QPalette::WindowText, Qt::black);
  ChckBxExcel->setPalette(negro);
  ChckBxExcel->setChecked(false);

  BtnVerificar = new QPushButton(QStringLiteral("Verificar documento"), this);
  BtnVerificar->setObjectName(QStringLiteral("BtnVerificar"));
  // The three actions stack right under the picture, clear of the notes panel.
  BtnVerificar->setGeometry(730, 450, 140, 22);
  BtnVerificar->setToolTip(
      QStringLiteral("Busca la generación de un PDF o .p7z y comprueba su firma"));
  // This handler needs no ui::Guard because it turns its own failures into messages; the two
  // buttons below call handlers that let theirs propagate.
  connect(BtnVerificar, &QPushButton::clicked, &m_enlaces, [this] { VerificarDocumentoClick(); });

  BtnRevisar = new QPushButton(QStringLiteral("Verificar plantilla"), this);
  BtnRevisar->setObjectName(QStringLiteral("BtnRevisar"));
  BtnRevisar->setGeometry(730, 428, 140, 22);
  BtnRevisar->setToolTip(QStringLiteral(
      "Revisa la plantilla elegida sin ejecutarla: consultas, expresiones, guion, fuentes"));
  connect(BtnRevisar, &QPushButton::clicked, &m_enlaces, [this] {
    ui::Guard([this] { VerificarPlantillaClick(); }, QStringLiteral("Verificar plantilla"));
  });

  BtnLote = new QPushButton(QStringLiteral("Generar por registro"), this);
  // The object name differs from the member name, so a lookup by name must use this text.
  BtnLote->setObjectName(QStringLiteral("BtnGenerarPorRegistro"));
  BtnLote->setGeometry(730, 472, 140, 22);
  BtnLote->setToolTip(QStringLiteral(
      "Genera un documento por cada registro de la plantilla, cada uno registrado o firmado"));
  // Set by hand because the event filter that mirrors "Aceptar" onto this button is installed
  // further down, after "Aceptar" has already been disabled.
  BtnLote->setEnabled(false);
  connect(BtnLote, &QPushButton::clicked, &m_enlaces, [this] {
    ui::Guard([this] { GenerarPorRegistroClick(); }, framework::Application().Title());
  });

  ZSDBDQbe = new framework::TZSDBQbe(PnlOkCancel);
  ZSDBDQbe->setObjectName(QStringLiteral("ZSDBDQbe"));
  ZSDBDQbe->setGeometry(125, 9, 89, 31);
  ZSDBDQbe->setToolTip(QStringLiteral("Query By Example"));
  ZSDBDQbe->setText(QStringLiteral("Se&lección"));
  ZSDBDQbe->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  ZSDBDQbe->setIconSize(QSize(12, 12));
  ZSDBDQbe->setFlat(true);
  ZSDBDQbe->SetFiltrar(false);
  // Hidden and disabled is the resting state, the same one ReiniciarBotones() restores before each
  // selection.
  ZSDBDQbe->setEnabled(false);
  ZSDBDQbe->setVisible(false);
  // x = 24 is the place of "Aceptar" when the QBE button at 125 is in use; without QBE,
  // ReiniciarBotones() centres it instead.
  BitBtnAcepta->move(24, BitBtnAcepta->y());
  BitBtnAcepta->setFixedHeight(31);
  BitBtnAcepta->setEnabled(false);
  // From here on each change of the button's enabled state passes through eventFilter(), whoever
  // causes it.
  BitBtnAcepta->installEventFilter(this);
  connect(BitBtnAcepta, &QPushButton::clicked, &m_enlaces, [this] { AceptarDesdeBoton(); });
  // Cancel sits one gap to the right of the QBE button (125 + 89), so that the
  // three buttons never overlap; the panel is widened to hold it.
  BitBtnCancela->move(226, 13);

  // Only the vertical position and the size last: FormResize() recomputes x from the form's width.
  PnlOkCancel->setGeometry(273, 436, 340, 50);
  // ZSDBQbe1 is inherited from the process form and is not the ZSDBDQbe created above, though both
  // sit at x = 125. This one is bound to QryPlexar here, while ZSDBDQbe is handed to the data
  // module below.
  ZSDBQbe1->SetTag(1);
  ZSDBQbe1->move(125, ZSDBQbe1->y());
  ZSDBQbe1->setFixedHeight(31);
  ZSDBQbe1->SetDataset(m_dtmPlexar->QryPlexar);
  DtsFrm->SetDataSet(m_dtmPlexar->QryPlexar);
  NotasZelmar->SetTitulo(QStringLiteral("Ejecución de Plantillas Dinámicas"));
  NotasZelmar->SetNombreForma(QStringLiteral("FrmPlexar"));
  NotasZelmar->SetNota(QStringLiteral(
      "Seleccione en el árbol la plantilla que desea ejecutar y presione «Aceptar»."));

  Anclar(GroupBox1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
  Anclar(VirtualStringTree, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
  Anclar(Image1, Qt::TopEdge | Qt::RightEdge);
  Anclar(ChckBxExcel, Qt::LeftEdge | Qt::BottomEdge);
  Anclar(BtnVerificar, Qt::RightEdge | Qt::BottomEdge);
  Anclar(BtnRevisar, Qt::RightEdge | Qt::BottomEdge);
  Anclar(BtnLote, Qt::RightEdge | Qt::BottomEdge);

  // What the data module reaches on this form ends with the form: the
  // connection, tree, QBE button and datasets unbind themselves when they go,
  // and the two functions are tied to m_enlaces, which goes first.
  m_dtmPlexar->SetConnection(DCOMCnction);
  m_dtmPlexar->SetTree(VirtualStringTree);
  m_dtmPlexar->SetQbeButton(ZSDBDQbe);
  // What the report functions reach on this form: its remote calls, its digit
  // speller and the two company datasets the converters re-point.
  m_dtmPlexar->OnExecRemoteFunction.Conectar(
      &m_enlaces, [this](const QString &pStNombre, const QVariantList &pVaParams,
                         QVariant &pVaResultado, QString &pStError) {
        return ExecRemoteFunction(pStNombre, pVaParams, pVaResultado, pStError);
      });
  m_dtmPlexar->OnDeletrearNumero.Conectar(
      &m_enlaces, [this](const QString &pStValor, const QString &pStSeparador) {
        return DeletrearNumero(pStValor, pStSeparador);
      });
  m_dtmPlexar->DtsEmpresa = SClntDtStEmpresa;
  m_dtmPlexar->DtsMoneda = SClntDtStMoneda;
}

TFrmPlexar::~TFrmPlexar() {
  // The image list is a member: it goes before the child widgets do.
  VirtualStringTree->SetImages(nullptr);
}

// FormCreate() can throw, so the form is held by a unique_ptr until it returns. It runs after
// construction because selecting the company leads to cmbEmpresaChange(), which needs the tree and
// the data module in place.
TFrmPlexar *TFrmPlexar::Crear(catalogue::TDtmPlexar *pDtmPlexar, QWidget *pParent) {
  auto form = std::make_unique<TFrmPlexar>(pDtmPlexar, pParent);
  form->FormCreate();
  return form.release();
}

void TFrmPlexar::FormCreate() {
  // A session global, set before the base creation so that whatever runs inside it already sees
  // this program name.
  framework::gStNombProg = QStringLiteral("ZPlexar");
  TFrmFormaProcesos::FormCreate();
  // Only the preview step is covered. Despite the wording of the message, a failure to load the
  // tree comes out of the base call above with its own text.
  try {
    QnAsignarRptPreview(m_dtmPlexar, 0);
  } catch (const rtl::Exception &e) {
    throw rtl::Exception(
        QStringLiteral("Se generó un error al momento de Generar Arbol de plantillas ") +
        e.Message());
  }
}

void TFrmPlexar::FormResize() {
  TFrmFormaProcesos::FormResize();
  // Placed after the base resize so that this x is the final one. With a width of 914 and a panel
  // of 340, 457 - 170 puts it at 287.
  PnlOkCancel->move(width() / 2 - PnlOkCancel->width() / 2, PnlOkCancel->y());
}

// The base handler goes first because the tree is loaded for the company it settles. The reload
// leaves no template chosen, so the buttons go back to their resting state.
void TFrmPlexar::cmbEmpresaChange() {
  TFrmFormaProcesos::cmbEmpresaChange();
  VirtualStringTree->SetNodeDataType<catalogue::TDatosNodo>();
  m_dtmPlexar->CargarArbol();
  ReiniciarBotones();
}

// Qt sends EnabledChange once the new state is in force, so isEnabled() can be copied directly.
// The event also arrives when a parent widget is disabled, and it still goes on to the base class
// afterwards.
bool TFrmPlexar::eventFilter(QObject *pWatched, QEvent *pEvent) {
  // Whoever enables or disables "Aceptar" (the tree click, a run, its end).
  if (pWatched == BitBtnAcepta && pEvent->type() == QEvent::EnabledChange)
    BtnLote->setEnabled(BitBtnAcepta->isEnabled());
  return TFrmFormaProcesos::eventFilter(pWatched, pEvent);
}

// Disabling "Aceptar" also disables BtnLote through eventFilter(), so it needs no line here. The
// centring uses the panel's own width: in a panel of 340, a button 90 wide would start at 125.
void TFrmPlexar::ReiniciarBotones() {
  BitBtnAcepta->setEnabled(false);
  BitBtnAcepta->move((PnlOkCancel->width() - BitBtnAcepta->width()) / 2, BitBtnAcepta->y());
  ZSDBDQbe->setVisible(false);
  ZSDBDQbe->setEnabled(false);
}

// The buttons are reset before anything is read and "Aceptar" is enabled on the last line, so an
// early return or an exception in between leaves nothing that can be run. Without a focused node
// the previous selection stays as it was.
void TFrmPlexar::VirtualStringTreeClick() {
  tree::PVirtualNode nodo = VirtualStringTree->FocusedNode();
  if (!nodo)
    return;
  ReiniciarBotones();
  const auto *datos = VirtualStringTree->GetNodeData<catalogue::TDatosNodo>(nodo);
  Q_ASSERT_X(datos, "VirtualStringTreeClick", "every node holds a TDatosNodo");
  data::SClientDataSet *pepla = m_dtmPlexar->QryGnPepla;
  // Only nodes marked "P" can run. For others the row is closed, so the test in
  // EjecutarDesdeArbol() cannot match a template chosen earlier.
  if (datos->TipApla != QLatin1String("P")) {
    pepla->Close();
    return;
  }
  // Active() is tested first because a closed dataset has no current row to read. A second click
  // on template 12 by the same user finds 12 already loaded and skips the query; another user or
  // template forces a new one.
  const bool cargado =
      pepla->Active() &&
      pepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger() == datos->CodPpla &&
      pepla->FieldByName(QStringLiteral("COD_USUA"))->AsString() == CodUsua();
  if (!cargado) {
    // Closed before the parameters change, so that Open() runs the query again with the new
    // values.
    pepla->Close();
    pepla->ParamByName(QStringLiteral("PSM_COD_EMPR")).Value = framework::Application().Tag();
    pepla->ParamByName(QStringLiteral("PIN_COD_PPLA")).Value = datos->CodPpla;
    pepla->ParamByName(QStringLiteral("PST_COD_USUA")).Value = CodUsua();
    pepla->Open();
  }
  // The flag comes from the row just loaded or reused, so this test must follow the load.
  // "Aceptar" moves from the centre to 24 to leave the QBE button its place at 125.
  if (pepla->FieldByName(QStringLiteral("USA_DQBE"))->AsString() == QLatin1String("S")) {
    m_dtmPlexar->AjustarQBE(datos->CodPpla);
    BitBtnAcepta->move(24, BitBtnAcepta->y());
  }
  BitBtnAcepta->setEnabled(true);
}

void TFrmPlexar::ClickDesdeArbol() {
  // The event loop cannot carry an exception: the click's failure is shown here.
  ui::Guard([this] { VirtualStringTreeClick(); }, framework::Application().Title());
}

void TFrmPlexar::AceptarDesdeBoton() {
  // As with the tree click: a run's failure ends at the event loop, so it is
  // shown here, where the host would have shown it.
  ui::Guard([this] { BitBtnAceptaClick(); }, framework::Application().Title());
}

void TFrmPlexar::EjecutarDesdeArbol() {
  // Only what "Aceptar" would run now: the focused template, its grant row
  // loaded by the click and the button enabled. A folder runs nothing.
  tree::PVirtualNode nodo = VirtualStringTree->FocusedNode();
  const auto *datos = VirtualStringTree->GetNodeData<catalogue::TDatosNodo>(nodo);
  data::SClientDataSet *pepla = m_dtmPlexar->QryGnPepla;
  // The comparison covers a focus that moved after the event was queued: with template 7 focused
  // and the row of 5 loaded, nothing runs. The order matters, since datos is read only after the
  // null test and the field only after Active().
  if (!datos || datos->TipApla != QLatin1String("P") || !BitBtnAcepta->isEnabled() ||
      !pepla->Active() ||
      pepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger() != datos->CodPpla)
    return;
  AceptarDesdeBoton();
}

// The index is kept in the node's data, where VirtualStringTreeGetImageIndex() reads it at the
// next paint; InvalidateNode() requests that paint.
void TFrmPlexar::VirtualStringTreeCollapsed(tree::PVirtualNode pNode) {
  if (auto *datos = VirtualStringTree->GetNodeData<catalogue::TDatosNodo>(pNode)) {
    datos->ImageIndex = 0;
    VirtualStringTree->InvalidateNode(pNode);
  }
}

void TFrmPlexar::VirtualStringTreeExpanded(tree::PVirtualNode pNode) {
  if (auto *datos = VirtualStringTree->GetNodeData<catalogue::TDatosNodo>(pNode)) {
    datos->ImageIndex = 1;
    VirtualStringTree->InvalidateNode(pNode);
  }
}

// Answers through the reference parameter. For another column, or a node without data,
// pInImageIndex keeps the value the tree passed in.
void TFrmPlexar::VirtualStringTreeGetImageIndex(tree::VirtualStringTree &pSender,
                                                tree::PVirtualNode pNode, tree::TImageKind pKind,
                                                int pInColumn, bool &pBoGhosted,
                                                int &pInImageIndex) {
  Q_UNUSED(pKind);
  Q_UNUSED(pBoGhosted);
  if (pInColumn != 0)
    return;
  if (const auto *datos = pSender.GetNodeData<catalogue::TDatosNodo>(pNode))
    pInImageIndex = datos->ImageIndex;
}

// As with the image, pStText is replaced only for column 0 and a node that has data.
void TFrmPlexar::VirtualStringTreeGetText(tree::VirtualStringTree &pSender,
                                          tree::PVirtualNode pNode, int pInColumn,
                                          QString &pStText) {
  if (pInColumn != 0)
    return;
  if (const auto *datos = pSender.GetNodeData<catalogue::TDatosNodo>(pNode))
    pStText = datos->NomApla;
}

void TFrmPlexar::VirtualStringTreePaintText(tree::VirtualStringTree &pSender,
                                            tree::PVirtualNode pNode, int pInColumn, QFont &pFont) {
  Q_UNUSED(pSender);
  Q_UNUSED(pNode);
  if (pInColumn != 0)
    return;
  pFont.setFamily(QStringLiteral("Arial"));
  // This size is in points, unlike the header's 11 pixels; at 96 dpi, 8 points are about 10.7
  // pixels, so the two look alike.
  pFont.setPointSize(8);
}

// Read from the session global at each call and not cached, so the grant check in
// VirtualStringTreeClick() notices a change of user.
QString TFrmPlexar::CodUsua() const {
  return framework::gStCodiUsua;
}
QString TFrmPlexar::NomProg() const {
  return framework::gStNombProg;
}
bool TFrmPlexar::UsuaAudi() const {
  return framework::gBoUsuaAudi;
}

QString TFrmPlexar::DeletrearNumero(const QString &pStValor, const QString &pStSeparador) const {
  // The namespace qualifier is required: the bare name would find this member and call itself
  // without end.
  return execution::DeletrearNumero(pStValor, pStSeparador);
}

} // namespace zplexar::execution
