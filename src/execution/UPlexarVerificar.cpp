// "Verificar documento" of the main form: the command line's verify, in the window.
#include "execution/UPlexar.h"
#include "execution/UVerificarDocumento.h"

#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

namespace zplexar::execution {

void TFrmPlexar::VerificarDocumentoClick() {
  const QString caption = QStringLiteral("Verificar documento");
  const QString file = ui::Interactor().OpenFileName(
      this, caption, QStringLiteral("Documentos (*.pdf *.p7z);;Todos los archivos (*)"));
  if (file.isEmpty())
    return;
  try {
    const TVerificacionDocumento result = VerificarDocumento(*DCOMCnction, file, QString());
    ui::Interactor().MessageBox(result.Texto(), caption,
                                result.Valido ? ui::mb::ICONINFORMATION : ui::mb::ICONWARNING);
  } catch (const rtl::Exception &e) {
    ui::Interactor().MessageBox(e.Message(), caption, ui::mb::ICONERROR);
  }
}

} // namespace zplexar::execution
