#include "platform/framework/TZNavegador.h"

#include "platform/data/SDataSource.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/ui/Interactor.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace zplexar::framework {

namespace {

struct TBotonInfo {
  const char16_t *Hint;
  QStyle::StandardPixmap Icon;
};

constexpr TBotonInfo kBotones[kNavigateBtnCount] = {
    {u"Primer registro", QStyle::SP_MediaSkipBackward},
    {u"Registro anterior", QStyle::SP_MediaSeekBackward},
    {u"Registro siguiente", QStyle::SP_MediaSeekForward},
    {u"Último registro", QStyle::SP_MediaSkipForward},
    {u"Insertar registro", QStyle::SP_FileIcon},
    {u"Borrar registro", QStyle::SP_TrashIcon},
    {u"Editar registro", QStyle::SP_FileDialogDetailedView},
    {u"Grabar cambios", QStyle::SP_DialogSaveButton},
    {u"Cancelar cambios", QStyle::SP_DialogCancelButton},
    {u"Refrescar datos", QStyle::SP_BrowserReload},
};

} // namespace

TZNavegador::TZNavegador(QWidget *pParent) : QWidget(pParent) {
  auto *fila = new QHBoxLayout(this);
  fila->setContentsMargins(0, 0, 0, 0);
  fila->setSpacing(1);
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    auto *boton = new QToolButton(this);
    boton->setToolTip(QString::fromUtf16(kBotones[i].Hint));
    boton->setIcon(style()->standardIcon(kBotones[i].Icon));
    boton->setAutoRaise(false);
    connect(
        boton, &QToolButton::clicked, this,
        ui::Guarded([this, i] { BtnClick(static_cast<TNavigateBtn>(i)); }, Application().Title()));
    fila->addWidget(boton);
    m_buttons[static_cast<size_t>(i)] = boton;
  }
  fila->addStretch();
  UpdateButtons();
}

TZNavegador::~TZNavegador() = default;

void TZNavegador::SetDataSource(data::SDataSource *pSource) {
  m_source = pSource;
  Rewire();
  UpdateButtons();
}

void TZNavegador::SetVisibleButtons(TNavButtonSet pSet) {
  m_visible = pSet & kTodosLosBotones;
  UpdateButtons();
}

QToolButton *TZNavegador::Button(TNavigateBtn pBtn) const {
  return m_buttons[static_cast<size_t>(pBtn)];
}

bool TZNavegador::BtnClick(TNavigateBtn pBtn) {
  QToolButton *boton = Button(pBtn);
  if (!(m_visible & NavBit(pBtn)) || !boton->isEnabled())
    return false;
  data::TDataSet *ds = m_source ? m_source->DataSet() : nullptr;
  if (!ds)
    return false;
  switch (pBtn) {
  case TNavigateBtn::nbFirst:
    ds->First();
    break;
  case TNavigateBtn::nbPrior:
    ds->Prior();
    break;
  case TNavigateBtn::nbNext:
    ds->Next();
    break;
  case TNavigateBtn::nbLast:
    ds->Last();
    break;
  case TNavigateBtn::nbInsert:
    ds->Insert();
    break;
  case TNavigateBtn::nbDelete:
    ds->Delete();
    break;
  case TNavigateBtn::nbEdit:
    ds->Edit();
    break;
  case TNavigateBtn::nbPost:
    ds->Post();
    break;
  case TNavigateBtn::nbCancel:
    ds->Cancel();
    break;
  case TNavigateBtn::nbRefresh:
    ds->Close();
    ds->Open();
    break;
  }
  UpdateButtons();
  return true;
}

void TZNavegador::UpdateButtons() {
  data::TDataSet *ds = (m_source && m_source->Enabled()) ? m_source->DataSet() : nullptr;
  const data::TDataSetState estado = m_source ? m_source->State() : data::TDataSetState::dsInactive;
  const bool activo = ds && estado != data::TDataSetState::dsInactive;
  const bool editando =
      estado == data::TDataSetState::dsEdit || estado == data::TDataSetState::dsInsert;
  const bool navegando = activo && !editando;
  const bool hayFilas = activo && !ds->IsEmpty();
  const bool enPrimera = !hayFilas || ds->Bof() || ds->RecNo() <= 0;
  const bool enUltima = !hayFilas || ds->Eof() || ds->RecNo() >= ds->RecordCount() - 1;

  const bool habilitado[kNavigateBtnCount] = {navegando && !enPrimera,
                                              navegando && !enPrimera,
                                              navegando && !enUltima,
                                              navegando && !enUltima,
                                              navegando,
                                              navegando && hayFilas,
                                              navegando && hayFilas,
                                              editando,
                                              editando,
                                              navegando};
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    QToolButton *boton = m_buttons[static_cast<size_t>(i)];
    boton->setVisible(m_visible & (1u << i));
    boton->setEnabled(habilitado[i]);
  }
}

void TZNavegador::Rewire() {
  disconnect(m_stateConnection);
  disconnect(m_dataConnection);
  disconnect(m_setConnection);
  if (!m_source)
    return;
  m_stateConnection =
      connect(m_source, &data::SDataSource::StateChange, this, &TZNavegador::UpdateButtons);
  m_dataConnection =
      connect(m_source, &data::SDataSource::DataChange, this, &TZNavegador::UpdateButtons);
  m_setConnection =
      connect(m_source, &data::SDataSource::DataSetChanged, this, &TZNavegador::UpdateButtons);
}

} // namespace zplexar::framework
