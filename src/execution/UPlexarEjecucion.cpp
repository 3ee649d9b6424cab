// Template execution: "Aceptar" runs the template whose grant row is loaded,
// stage by stage (EjecucionPlantilla.h), and "Generar por registro" runs it
// once per record (LotePlantilla.h); whatever happens ends the run so that the
// form is ready for the next one.
#include "execution/UPlexar.h"

#include "catalogue/DPlexar.h"
#include "execution/EjecucionPlantilla.h"
#include "execution/LotePlantilla.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/ui/Interactor.h"

#include <QPushButton>
#include <QScopeGuard>

namespace zplexar::execution {

void TFrmPlexar::BitBtnAceptaClick() {
  TEjecucionPlantilla::Correr(*this, [](TEjecucionPlantilla &pCorrida) {
    pCorrida.Reescribir();
    if (pCorrida.Preparar() && pCorrida.Entregar() && pCorrida.Registrar()) {
      pCorrida.RegistrarDetalle();
      pCorrida.RegistrarContexto();
      pCorrida.Concluir();
    }
  });
}

TResumenLote
TFrmPlexar::GenerarPorRegistro(const QString &pStCarpeta,
                               const std::function<void(const TResultadoLote &)> &pOnRegistro) {
  m_documentoFirmado.clear();
  // As for "Aceptar": the batch's own failure is the one to see.
  auto terminar = qScopeGuard([this] {
    try {
      TEjecucionPlantilla::Terminar(*this);
    } catch (...) {
    }
  });
  // The progress window lets events through: no second run may start meanwhile.
  BitBtnAcepta->setEnabled(false);
  TResumenLote resumen = EjecutarLote(*this, pStCarpeta, pOnRegistro);
  terminar.dismiss();
  TEjecucionPlantilla::Terminar(*this);
  return resumen;
}

void TFrmPlexar::GenerarPorRegistroClick() {
  const QString titulo = QStringLiteral("Generar por registro");
  const data::TField *onli = DtmPlexar()->QryGnPepla->FindField(QStringLiteral("MAN_ONLI"));
  QString carpeta;
  if (DtmPlexar()->QryGnPepla->Active() && onli && !onli->IsNull() &&
      onli->AsString() == QLatin1String("S")) {
    carpeta = ui::Interactor().ExistingDirectory(
        this, QStringLiteral("Carpeta de los documentos firmados"));
    if (carpeta.isEmpty())
      return;
  }
  const TResumenLote resumen = GenerarPorRegistro(carpeta, {});
  ui::Interactor().MessageBox(resumen.Texto(), titulo,
                              resumen.Cuenta(TResultadoLote::TEstado::Fallido) > 0 ||
                                      resumen.Cancelado
                                  ? ui::mb::ICONWARNING
                                  : ui::mb::ICONINFORMATION);
}

} // namespace zplexar::execution
