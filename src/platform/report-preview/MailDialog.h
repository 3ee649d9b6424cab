// The mail export's address dialog ("Enviar por correo electrónico"): a widget,
// so it lives with the preview and is handed to the engine at start-up.
#pragma once

namespace zplexar::report {

/// Installs the dialog as the engine's default (SetDefaultMailDialog); the preview's start-up does
/// it.
void InstallMailDialog();

} // namespace zplexar::report
