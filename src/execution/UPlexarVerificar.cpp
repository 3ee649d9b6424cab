// "Verificar documento" of the main form (the command line's verify, in the
// window), and where the online branch puts the PDF it signs inside.
#include "execution/UPlexar.h"
#include "execution/UVerificarDocumento.h"

#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

namespace zplexar::execution {

QString PdfFirmadoDentro(const QString &pStPdf) {
  if (pStPdf.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
    return pStPdf.left(pStPdf.size() - 4) + QStringLiteral(".firmado.pdf");
  return pStPdf + QStringLiteral(".firmado.pdf");
}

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
