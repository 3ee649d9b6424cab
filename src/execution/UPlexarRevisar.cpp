// "Verificar plantilla" of the main form: the command line's check over the
// stored definition of the template chosen in the tree.
#include "execution/UPlexar.h"

#include "catalogue/DPlexar.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/report/Check.h"
#include "platform/ui/Interactor.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zplexar::execution {

namespace {

const QString kCaption = QStringLiteral("Verificar plantilla");

QString Resumen(const QString &pStPlantilla,
                const std::vector<report::TfrxCheckFinding> &pFindings) {
  qsizetype errores = 0;
  for (const report::TfrxCheckFinding &f : pFindings)
    if (f.Severity == report::TfrxCheckSeverity::Error)
      ++errores;
  const qsizetype avisos = static_cast<qsizetype>(pFindings.size()) - errores;
  const auto cuenta = [](qsizetype pInN, const char *pUno, const char *pVarios) {
    return QStringLiteral("%1 %2").arg(pInN).arg(QLatin1String(pInN == 1 ? pUno : pVarios));
  };
  return QStringLiteral("La plantilla %1 tiene %2 y %3.")
      .arg(pStPlantilla, cuenta(errores, "error", "errores"), cuenta(avisos, "aviso", "avisos"));
}

} // namespace

void TFrmPlexar::VerificarPlantillaClick() {
  // The template "Aceptar" would run: the focused one, its grant row loaded by the click.
  tree::PVirtualNode nodo = VirtualStringTree->FocusedNode();
  const auto *datos = VirtualStringTree->GetNodeData<catalogue::TDatosNodo>(nodo);
  data::SClientDataSet *pepla = m_dtmPlexar->QryGnPepla;
  if (!datos || datos->TipApla != QLatin1String("P") || !pepla->Active() ||
      pepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger() != datos->CodPpla) {
    ui::Interactor().MessageBox(
        QStringLiteral("Seleccione en el árbol la plantilla que desea verificar."), kCaption,
        ui::mb::ICONWARNING);
    return;
  }
  const QString plantilla =
      QStringLiteral("%1 %2").arg(datos->CodPpla).arg(datos->NomApla.trimmed());
  const QByteArray definicion = pepla->FieldByName(QStringLiteral("PLA_PPLA"))->AsBytes();
  // Statements go to this session's server, prepared under the clerk's own limits.
  const std::vector<report::TfrxCheckFinding> findings =
      report::CheckTemplate(definicion, catalogue::OpcionesRevisionPlantilla(*DCOMCnction));
  if (findings.empty()) {
    ui::Interactor().MessageBox(QStringLiteral("La plantilla no tiene observaciones"), kCaption,
                                ui::mb::ICONINFORMATION);
    return;
  }

  QDialog dialogo(this);
  dialogo.setObjectName(QStringLiteral("FrmRevisionPlantilla"));
  dialogo.setWindowTitle(kCaption);
  dialogo.resize(900, 360);
  auto *layout = new QVBoxLayout(&dialogo);
  auto *resumen = new QLabel(Resumen(plantilla, findings), &dialogo);
  resumen->setObjectName(QStringLiteral("LblResumen"));
  resumen->setWordWrap(true);
  layout->addWidget(resumen);
  auto *lista = new QTreeWidget(&dialogo);
  lista->setObjectName(QStringLiteral("LstHallazgos"));
  lista->setRootIsDecorated(false);
  lista->setAlternatingRowColors(true);
  lista->setWordWrap(true);
  lista->setHeaderLabels({QStringLiteral("Gravedad"), QStringLiteral("Objeto"),
                          QStringLiteral("Línea"), QStringLiteral("Texto")});
  for (const report::TfrxCheckFinding &f : findings) {
    const bool error = f.Severity == report::TfrxCheckSeverity::Error;
    auto *item = new QTreeWidgetItem(
        lista, {error ? QStringLiteral("Error") : QStringLiteral("Aviso"), f.Object,
                f.Line > 0 ? QString::number(f.Line) : QString(), f.Text});
    item->setToolTip(3, f.Text);
    item->setIcon(0, style()->standardIcon(error ? QStyle::SP_MessageBoxCritical
                                                 : QStyle::SP_MessageBoxWarning));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  lista->header()->setStretchLastSection(true);
  for (int c = 0; c < 3; ++c)
    lista->resizeColumnToContents(c);
  layout->addWidget(lista, 1);
  auto *botones = new QDialogButtonBox(&dialogo);
  QPushButton *cerrar = botones->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::AcceptRole);
  cerrar->setDefault(true);
  connect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
  layout->addWidget(botones);
  ui::Interactor().ShowModal(dialogo);
}

} // namespace zplexar::execution
