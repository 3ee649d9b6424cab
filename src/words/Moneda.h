// Amounts in words: the currency words of a company.
#pragma once

#include <QString>

namespace zplexar::words {

/// Empty until a first successful load.
struct TMoneda {
  QString Unidad;         ///< singular unit (UNI_DADE, "unidad", default "PESO")
  QString Unidades;       ///< plural unit (UNI_DADS, "unidades", default "PESOS")
  QString Centavos;       ///< cents word (CEN_TAVO, "Centavos", default "CENTAVOS")
  QString Terminal;       ///< closing word (TER_MINA, "terminal", default "MCTE")
  QString FormatoCentavo; ///< cents format (FOR_CTVO, "formato_centavo", default "$U")
};

} // namespace zplexar::words
