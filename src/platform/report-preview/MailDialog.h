// The mail export's address dialog ("Enviar por correo electrónico"): a widget,
// so it lives with the preview and is handed to the engine at start-up.
#pragma once

namespace zplexar::report {

/// Installs the dialog into the engine (SetMailDialog); the preview's start-up does it.
void InstallMailDialog();

} // namespace zplexar::report
