// Module creation: the one place where the option's data module and main form
// are made and wired.
//
// The load entry points and `zplexar run` both build the option through
// TModuloPlexar::Crear, after putting the session in the session globals
// (protocol, alias, user, password, company). Destroying it unloads the option.
#pragma once

#include <QPointer>

#include <memory>

namespace zplexar::catalogue {
class TDtmPlexar;
}

namespace zplexar::execution {
class TFrmPlexar;
}

namespace zplexar::module {

class TModuloPlexar {
public:
  struct TOpciones {
    /// A company that must be usable by the signed-in user: it becomes
    /// gStParEmp, and is signed in and made current before the form is created,
    /// so that a company the user may not use is refused with the server's
    /// EDatabaseError. 0 (the host's way):
    /// gStParEmp chooses, and an unknown company is reported and replaced by
    /// the first one.
    int EmpresaExigida = 0;
  };

  /// Creates the data module (with its report functions registered), the main
  /// form over it (which signs in with the session globals and loads the tree)
  /// and returns both. The password in gStParPas is kept while the option is
  /// loaded: the connection signs in again with it. Whatever the sign-in or the
  /// form's creation throws propagates, and nothing of the option is left.
  static std::unique_ptr<TModuloPlexar> Crear(const TOpciones &pOpciones);
  static std::unique_ptr<TModuloPlexar> Crear() { return Crear(TOpciones{}); }

  /// Closes the form, frees it, then frees the data module, and forgets the
  /// password. A form or data module someone else already freed is skipped.
  ~TModuloPlexar();
  TModuloPlexar(const TModuloPlexar &) = delete;
  TModuloPlexar &operator=(const TModuloPlexar &) = delete;

  catalogue::TDtmPlexar &DtmPlexar() const;
  execution::TFrmPlexar &FrmPlexar() const;

private:
  TModuloPlexar() = default;

  // Owned; QPointer because the host may reparent the form into its window.
  QPointer<catalogue::TDtmPlexar> m_dtmPlexar;
  QPointer<execution::TFrmPlexar> m_frmPlexar;
};

} // namespace zplexar::module
