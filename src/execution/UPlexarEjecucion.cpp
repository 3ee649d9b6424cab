#include "execution/UPlexar.h"

#include "platform/framework/SessionGlobals.h"
#include "platform/ui/Interactor.h"

namespace zplexar::execution {

void TFrmPlexar::BitBtnAceptaClick() {
  ui::Interactor().MessageBox(QStringLiteral("Ejecución no disponible todavía"),
                              framework::Application().Title(), ui::mb::ICONINFORMATION);
}

} // namespace zplexar::execution
