// Template execution: "Aceptar" runs the template whose grant row is loaded,
// stage by stage (EjecucionPlantilla.h), and whatever happens ends the run so
// that the form is ready for the next one.
#include "execution/UPlexar.h"

#include "execution/EjecucionPlantilla.h"

#include <QScopeGuard>

namespace zplexar::execution {

void TFrmPlexar::BitBtnAceptaClick() {
  m_documentoFirmado.clear();
  // The run's own failure is the one the clerk must see; a failure of the
  // repeated click would hide it.
  auto terminar = qScopeGuard([this] {
    try {
      TEjecucionPlantilla::Terminar(*this);
    } catch (...) {
    }
  });
  {
    TEjecucionPlantilla corrida(*this);
    corrida.Reescribir();
    if (corrida.Preparar() && corrida.Entregar() && corrida.Registrar()) {
      corrida.RegistrarDetalle();
      corrida.RegistrarContexto();
      corrida.Concluir();
    }
    m_documentoFirmado = corrida.DocumentoFirmado();
  }
  terminar.dismiss();
  TEjecucionPlantilla::Terminar(*this);
}

} // namespace zplexar::execution
