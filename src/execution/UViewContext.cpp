#include "execution/UViewContext.h"

#include "platform/data/DataSet.h"
#include "platform/data/SDataSource.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZNavegador.h"
#include "platform/ui/Interactor.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

namespace zplexar::execution {

TDBMemo::TDBMemo(data::SDataSource *pSource, QString pStField, QWidget *pParent)
    : QPlainTextEdit(pParent), m_source(pSource), m_field(std::move(pStField)) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  if (m_source) {
    connect(m_source, &data::SDataSource::DataChange, this, &TDBMemo::Refrescar);
    connect(m_source, &data::SDataSource::StateChange, this, &TDBMemo::Refrescar);
    connect(m_source, &data::SDataSource::DataSetChanged, this, &TDBMemo::Refrescar);
  }
  connect(this, &QPlainTextEdit::textChanged, this,
          ui::Guarded([this] { TextoEditado(); }, framework::Application().Title()));
  Refrescar();
}

void TDBMemo::Refrescar() {
  if (m_cargando)
    return;
  QString texto;
  data::TDataSet *ds = m_source ? m_source->DataSet() : nullptr;
  const bool activo = ds && m_source->State() != data::TDataSetState::dsInactive;
  if (activo && !ds->IsEmpty())
    if (const data::TField *campo = ds->FindField(m_field))
      texto = campo->IsNull() ? QString() : campo->AsString();
  setReadOnly(!activo);
  if (texto == toPlainText())
    return;
  m_cargando = true;
  setPlainText(texto);
  m_cargando = false;
}

void TDBMemo::TextoEditado() {
  if (m_cargando || !m_source || !m_source->DataSet())
    return;
  // Writing the field raises DataChange, which must not put the text back
  // while the clerk is typing (the cursor would jump).
  m_cargando = true;
  if (m_source->Edit())
    if (data::TField *campo = m_source->DataSet()->FindField(m_field))
      campo->SetAsString(toPlainText());
  m_cargando = false;
}

TFrmViewContext::TFrmViewContext(data::SDataSource *pSource, QWidget *pOwner) : QDialog(pOwner) {
  setObjectName(QStringLiteral("FrmViewContext"));
  setWindowTitle(QStringLiteral("Contextos Documentales"));
  setFixedSize(733, 217);

  PgCntrlContextos = new QTabWidget(this);
  PgCntrlContextos->setObjectName(QStringLiteral("PgCntrlContextos"));
  PgCntrlContextos->setGeometry(0, 0, 733, 185);

  struct TPestana {
    const char *Nombre;
    const char *Titulo;
    const char *Memo;
    const char *Campo;
    QWidget **Hoja;
    TDBMemo **Control;
  };
  const TPestana pestanas[] = {
      {"Juridico", "Jurídico", "DBMemo", "CON_JUAD", &Juridico, &DBMemo},
      {"Documental", "Documental", "DBMemoCON_DOCU", "CON_DOCU", &Documental, &DBMemoCON_DOCU},
      {"TabSheet3", "Procedencia", "DBMemoCON_PROC", "CON_PROC", &TabSheet3, &DBMemoCON_PROC},
      {"TabSheet4", "Procedimental", "DBMemoCON_PROT", "CON_PROT", &TabSheet4, &DBMemoCON_PROT},
      {"TabSheet5", "Tecnologico", "DBMemoCON_TECN", "CON_TECN", &TabSheet5, &DBMemoCON_TECN},
      {"TbStAdministrativo", "Administrativo", "DBMemoCON_ADMO", "CON_ADMO", &TbStAdministrativo,
       &DBMemoCON_ADMO},
  };
  for (const TPestana &p : pestanas) {
    auto *hoja = new QWidget(PgCntrlContextos);
    hoja->setObjectName(QString::fromLatin1(p.Nombre));
    auto *memo = new TDBMemo(pSource, QString::fromLatin1(p.Campo), hoja);
    memo->setObjectName(QString::fromLatin1(p.Memo));
    memo->setGeometry(4, 4, 720, 149);
    PgCntrlContextos->addTab(hoja, QString::fromUtf8(p.Titulo));
    *p.Hoja = hoja;
    *p.Control = memo;
  }
  PgCntrlContextos->setCurrentIndex(0);

  ZNvgdrContexto = new framework::TZNavegador(this);
  ZNvgdrContexto->setObjectName(QStringLiteral("ZNvgdrContexto"));
  ZNvgdrContexto->setGeometry(8, 185, 165, 32);
  ZNvgdrContexto->SetVisibleButtons(framework::NavBit(framework::TNavigateBtn::nbEdit) |
                                    framework::NavBit(framework::TNavigateBtn::nbPost) |
                                    framework::NavBit(framework::TNavigateBtn::nbCancel));
  ZNvgdrContexto->SetDataSource(pSource);

  BttonContext = new QPushButton(QStringLiteral("Cerrar"), this);
  BttonContext->setObjectName(QStringLiteral("BttonContext"));
  BttonContext->setGeometry(590, 185, 135, 32);
  connect(BttonContext, &QPushButton::clicked, this, &QDialog::accept);

  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TFrmViewContext::~TFrmViewContext() = default;

} // namespace zplexar::execution
