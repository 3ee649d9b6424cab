// The mail export's address dialog ("Enviar por correo electrónico"): a widget,
// so it lives with the preview and is handed to the engine at start-up.
#pragma once

namespace zplexar::report {

/// Makes the dialog the engine's default (SetDefaultMailDialog), at the preview's start-up.
void InstallMailDialog();

} // namespace zplexar::report
