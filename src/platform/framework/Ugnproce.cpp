#include "platform/framework/Ugnproce.h"

#include "platform/data/SClientDataSet.h"
#include "platform/data/SDataSource.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZNotas.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/report-preview/PreviewForm.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>

namespace zplexar::framework {

namespace {

TPreviewLook &PreviewLookStore() {
  static TPreviewLook look;
  return look;
}

// The size every process form is designed at; derived forms place their
// controls against it.
constexpr int kAnchoDiseno = 914;
constexpr int kAltoDiseno = 607;

} // namespace

const TPreviewLook &PreviewLook() {
  return PreviewLookStore();
}

TFrmFormaProcesos::TFrmFormaProcesos(QWidget *pParent) : QWidget(pParent) {
  resize(kAnchoDiseno, kAltoDiseno);

  DCOMCnction = new SDCOMConnection(this);
  DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));

  m_lblEmpresa = new QLabel(QStringLiteral("Empresa:"), this);
  m_lblEmpresa->setGeometry(18, 440, 58, 22);
  m_cmbEmpresa = new QComboBox(this);
  m_cmbEmpresa->setObjectName(QStringLiteral("cmbEmpresa"));
  m_cmbEmpresa->setGeometry(78, 438, 200, 24);
  connect(
      m_cmbEmpresa, &QComboBox::currentIndexChanged, this,
      ui::Guarded([this](int pInIndex) { EmpresaSeleccionada(pInIndex); }, Application().Title()));

  PnlOkCancel = new QFrame(this);
  PnlOkCancel->setObjectName(QStringLiteral("PnlOkCancel"));
  PnlOkCancel->setFrameShape(QFrame::StyledPanel);
  PnlOkCancel->setGeometry(273, 436, 300, 50);

  BitBtnAcepta = new QPushButton(QStringLiteral("Aceptar"), PnlOkCancel);
  BitBtnAcepta->setObjectName(QStringLiteral("BitBtnAcepta"));
  BitBtnAcepta->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  BitBtnAcepta->setGeometry(24, 13, 89, 31);
  BitBtnCancela = new QPushButton(QStringLiteral("Cancelar"), PnlOkCancel);
  BitBtnCancela->setObjectName(QStringLiteral("BitBtnCancela"));
  BitBtnCancela->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  BitBtnCancela->setGeometry(202, 13, 89, 31);
  connect(BitBtnCancela, &QPushButton::clicked, this, &QWidget::close);

  ZSDBQbe1 = new TZSDBQbe(PnlOkCancel);
  ZSDBQbe1->setObjectName(QStringLiteral("ZSDBQbe1"));
  ZSDBQbe1->SetTag(1);
  ZSDBQbe1->setGeometry(125, 9, 89, 31);
  ZSDBQbe1->setVisible(false);

  NotasZelmar = new TZNotas(this);
  NotasZelmar->setObjectName(QStringLiteral("NotasZelmar"));
  NotasZelmar->setGeometry(17, 494, 870, 56);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(17, 558, 870, 16);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setValue(0);

  PnlStatus = new QLabel(this);
  PnlStatus->setObjectName(QStringLiteral("PnlStatus"));
  PnlStatus->setFrameShape(QFrame::Panel);
  PnlStatus->setFrameShadow(QFrame::Sunken);
  PnlStatus->setGeometry(0, 582, kAnchoDiseno, 25);

  CdsTemporal = new data::SClientDataSet(this);
  CdsTemporal->setObjectName(QStringLiteral("CdsTemporal"));
  CdsTemporal->SetProviderName(QStringLiteral("SQL"));
  CdsTemporal->SetRemoteServer(DCOMCnction);
  CdsTemporal->SetCommandText(QStringLiteral("Select * from gn_emprr where 1 = 0"));

  DtsFrm = new data::SDataSource(this);
  DtsFrm->setObjectName(QStringLiteral("DtsFrm"));

  SClntDtStEmpresa = new data::SClientDataSet(this);
  SClntDtStEmpresa->setObjectName(QStringLiteral("SClntDtStEmpresa"));
  SClntDtStEmpresa->SetProviderName(QStringLiteral("SQL"));
  SClntDtStEmpresa->SetRemoteServer(DCOMCnction);
  SClntDtStMoneda = new data::SClientDataSet(this);
  SClntDtStMoneda->setObjectName(QStringLiteral("SClntDtStMoneda"));
  SClntDtStMoneda->SetProviderName(QStringLiteral("SQL"));
  SClntDtStMoneda->SetRemoteServer(DCOMCnction);

  Anclar(NotasZelmar, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
  Anclar(ProgressBar1, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
  Anclar(PnlStatus, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
  Anclar(m_lblEmpresa, Qt::LeftEdge | Qt::BottomEdge);
  Anclar(m_cmbEmpresa, Qt::LeftEdge | Qt::BottomEdge);
  Anclar(PnlOkCancel, Qt::BottomEdge);
}

TFrmFormaProcesos::~TFrmFormaProcesos() = default;

void TFrmFormaProcesos::FormCreate() {
  DCOMCnction->Open();
  const QList<QPair<int, QString>> empresas = DCOMCnction->Companies();
  if (empresas.isEmpty())
    throw rtl::Exception(
        QStringLiteral("El usuario %1 no tiene empresas habilitadas.").arg(gStCodiUsua));
  {
    const QSignalBlocker blocker(m_cmbEmpresa);
    m_cmbEmpresa->clear();
    for (const auto &[codigo, nombre] : empresas)
      m_cmbEmpresa->addItem(QStringLiteral("%1 - %2").arg(codigo).arg(nombre), codigo);
  }

  const QString pedida = gStParEmp.trimmed();
  bool esNumero = false;
  const int codigo = pedida.toInt(&esNumero);
  int index = esNumero ? m_cmbEmpresa->findData(codigo) : -1;
  if (index < 0) {
    index = 0;
    // No company asked for is not a mistake: the first one is the default.
    if (!pedida.isEmpty())
      ui::Interactor().MessageBox(
          QStringLiteral("La empresa %1 no está habilitada para el usuario %2; se usa la "
                         "empresa %3.")
              .arg(pedida, gStCodiUsua, QString::number(empresas.first().first)),
          Application().Title(), ui::mb::ICONWARNING);
  }
  {
    const QSignalBlocker blocker(m_cmbEmpresa);
    m_cmbEmpresa->setCurrentIndex(index);
  }
  cmbEmpresaChange();
  m_empresaActual = index;
  m_creado = true;
}

void TFrmFormaProcesos::FormResize() {
  AplicarAnclas();
}

void TFrmFormaProcesos::cmbEmpresaChange() {
  const int codigo = m_cmbEmpresa->currentData().toInt();
  DCOMCnction->SetCompany(codigo);
  Application().SetTag(codigo);
  for (data::SClientDataSet *ds : {CdsTemporal, SClntDtStEmpresa, SClntDtStMoneda})
    ds->SetCompany(codigo);
  MostrarEstado();
}

void TFrmFormaProcesos::CambiarTamano(int pInAncho, int pInAlto) {
  resize(pInAncho, pInAlto);
  // A hidden widget gets its resize event only when shown; the host may ask
  // for the size before it shows the form.
  if (!isVisible())
    FormResize();
}

void TFrmFormaProcesos::CambiarAltura(int pInAlto) {
  CambiarTamano(width(), pInAlto);
}

void TFrmFormaProcesos::QnAsignarRptPreview(QObject *pReport, int pInIndex) {
  if (!pReport)
    throw rtl::Exception(QStringLiteral("No hay un reporte asignado para la vista previa."));
  TPreviewLook &look = PreviewLookStore();
  look.Caption = windowTitle().isEmpty()
                     ? Application().Title()
                     : Application().Title() + QStringLiteral(" - ") + windowTitle();
  look.Icon = windowIcon();
  look.Font = font();
  look.Index = pInIndex;
  report::SetPreviewLook({look.Icon, look.Font, true});
}

int TFrmFormaProcesos::ExecRemoteFunction(const QString &pStNombre, const QVariantList &pVaParams,
                                          QVariant &pVaResult, QString &pStError) {
  pStError.clear();
  QVariantList argumentos = pVaParams;
  QVariant respuesta;
  try {
    respuesta = DCOMCnction->AppServer().CallMethod(pStNombre, argumentos);
  } catch (const rtl::Exception &e) {
    pStError = e.Message();
    throw;
  }
  pVaResult =
      respuesta.typeId() == QMetaType::QVariantList ? respuesta : QVariant(QVariantList{respuesta});
  return 0;
}

void TFrmFormaProcesos::LeerEmpresa() {
  SClntDtStEmpresa->Close();
  SClntDtStEmpresa->SQL().clear();
  SClntDtStEmpresa->SetCommandText(QStringLiteral(
      "SELECT COD_EMPR, NOM_EMPR, BMP_REPO FROM GN_EMPRE WHERE COD_EMPR = :PSM_COD_EMPR"));
  SClntDtStEmpresa->Params().Clear();
  SClntDtStEmpresa->Params().Add(QStringLiteral("PSM_COD_EMPR"), data::TFieldType::ftSmallint,
                                 Application().Tag());
  SClntDtStEmpresa->Open();
  // The converters put their own statements on this dataset; a parameter left
  // behind would be sent with them.
  SClntDtStEmpresa->Params().Clear();
}

bool TFrmFormaProcesos::SeleccionarEmpresa(int pInCodEmpr) {
  const int index = m_cmbEmpresa->findData(pInCodEmpr);
  if (index < 0)
    return false;
  m_cmbEmpresa->setCurrentIndex(index);
  return true;
}

void TFrmFormaProcesos::Anclar(QWidget *pWidget, Qt::Edges pEdges) {
  Q_ASSERT_X(pWidget && pWidget->parentWidget(), "Anclar", "an anchored widget needs a parent");
  const QSize padre = pWidget->parentWidget()->size();
  const QRect r = pWidget->geometry();
  m_anclas.push_back({pWidget, pEdges, padre.width() - (r.x() + r.width()),
                      padre.height() - (r.y() + r.height())});
}

void TFrmFormaProcesos::resizeEvent(QResizeEvent *pEvent) {
  QWidget::resizeEvent(pEvent);
  ui::Guard([this] { FormResize(); }, Application().Title());
}

void TFrmFormaProcesos::AplicarAnclas() {
  // Only what an anchor names is touched: the form may move or size a control
  // along an edge it is not anchored to (FormResize of the derived form).
  for (const TAncla &ancla : m_anclas) {
    if (!ancla.Control)
      continue;
    const QSize padre = ancla.Control->parentWidget()->size();
    QRect r = ancla.Control->geometry();
    const bool izquierda = ancla.Bordes.testFlag(Qt::LeftEdge);
    const bool derecha = ancla.Bordes.testFlag(Qt::RightEdge);
    const bool arriba = ancla.Bordes.testFlag(Qt::TopEdge);
    const bool abajo = ancla.Bordes.testFlag(Qt::BottomEdge);
    // Anchored on both sides it stretches; on the far side only, it moves.
    if (izquierda && derecha)
      r.setWidth(qMax(0, padre.width() - ancla.MargenDerecho - r.x()));
    else if (derecha)
      r.moveLeft(padre.width() - ancla.MargenDerecho - r.width());
    if (arriba && abajo)
      r.setHeight(qMax(0, padre.height() - ancla.MargenInferior - r.y()));
    else if (abajo)
      r.moveTop(padre.height() - ancla.MargenInferior - r.height());
    ancla.Control->setGeometry(r);
  }
}

void TFrmFormaProcesos::EmpresaSeleccionada(int pInIndex) {
  if (!m_creado || pInIndex < 0)
    return;
  // A selector change arrives from the event loop: its failure can only be
  // shown here. When the server refused the company the selector goes back.
  try {
    cmbEmpresaChange();
    m_empresaActual = pInIndex;
  } catch (const rtl::Exception &e) {
    if (Application().Tag() != m_cmbEmpresa->itemData(pInIndex).toInt()) {
      const QSignalBlocker blocker(m_cmbEmpresa);
      m_cmbEmpresa->setCurrentIndex(m_empresaActual);
    } else {
      m_empresaActual = pInIndex;
    }
    ui::Interactor().MessageBox(e.Message(), Application().Title(), ui::mb::ICONERROR);
  }
}

void TFrmFormaProcesos::MostrarEstado() {
  PnlStatus->setText(QStringLiteral("  Empresa: %1      Usuario: %2")
                         .arg(m_cmbEmpresa->currentText(), gStCodiUsua));
}

} // namespace zplexar::framework
