// Checking a document someone holds against what the server registered: which
// generation produced it, whether it is the registered one byte for byte, and
// whether its signature (".p7z" or inside the PDF) holds and who signed it.
#pragma once

#include <QString>
#include <QStringList>

namespace zplexar::framework {
class SDCOMConnection;
} // namespace zplexar::framework

namespace zplexar::execution {

/// What the check found.
struct TVerificacionDocumento {
  bool Valido = false; ///< registered, identical, and any signature valid and trusted
  QStringList Hechos;  ///< what was found, one line each
  QStringList Motivos; ///< why it does not hold (empty when Valido)
  /// The facts, then "Resultado: ..." and the reasons, one line each.
  QString Texto() const;
};

/// Checks the file pStArchivo (a PDF, signed inside or not, or a ".p7z") through
/// pConexion's server, which answers only for the companies of its user. The
/// signer's certificate must chain to a certificate of the PEM file pStCaPem,
/// or when it is empty of the one the setting ZPLEXAR_FIRMA_CA names. Never
/// throws for the document's faults: they are reasons; a server that cannot be
/// reached throws as the connection does.
TVerificacionDocumento VerificarDocumento(framework::SDCOMConnection &pConexion,
                                          const QString &pStArchivo, const QString &pStCaPem);

} // namespace zplexar::execution
