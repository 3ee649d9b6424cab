// Amounts in words: the converter behind the report function
// ValorEscritoAlterno. It writes an amount in upper-case Spanish words followed
// by the company's currency words, e.g. 2500000.50 gives
// "DOS MILLONES QUINIENTOS MIL PESOS CON CINCUENTA CENTAVOS  MCTE *****".
//
// The unit keeps its own currency words between calls (UMontoEscrito keeps
// others). Not reentrant: the user-interface thread only.
#pragma once

#include "words/Moneda.h"

#include <QString>

namespace zplexar::data {
class TDataSet;
}

namespace zplexar::words::MontoEscrito {

/// Loads this unit's currency words for company pInCodEmpr: closes pDataSet,
/// sets its query on GN_EMPRE (the command text of a client dataset, else its
/// "SQL" property if it has one), opens it and reads the five columns, a null
/// one giving the built-in default. When anything fails (no dataset, a failing
/// open, a missing column) nothing is raised: the words come from section
/// MONTO0 of the texts file if it exists, else they keep their last values.
/// The dataset is left open.
void CargarMoneda(int pInCodEmpr, data::TDataSet *pDataSet);

/// The amount in words. The cents part is written when pBoIncluye is set or the
/// cents (rounded half to even) are above 0. Zero gives "CERO " + plural unit +
/// " " + closing word. Throws EConvertError when the integer part has 16 or
/// more digits and EFormatError when a cents format other than "$U" holds a
/// "%" directive that needs an argument.
QString ConvertirMonto(int pInCodEmpr, data::TDataSet *pDataSet, bool pBoIncluye,
                       long double pExValor);

/// The words the last load left (empty before any successful load).
const TMoneda &Moneda();

/// Forgets the loaded words and the last currency statement: the unit is as in
/// a fresh process (for tests; the texts file's path is SetRutaTextos's).
void Reiniciar();

} // namespace zplexar::words::MontoEscrito
