// Amounts in words: the second converter, behind the report function
// NumeroEscrito. Its amount converter writes the cents only when they are above
// 0; ConvertirNumero writes a number with decimals in words, e.g. 12.25 gives
// "DOCE COMA VEINTICINCO" with "," as the process decimal separator.
//
// The unit keeps its own currency words, apart from MontoEscrito's. Not
// reentrant: the user-interface thread only.
#pragma once

#include "words/Moneda.h"

#include <QString>

namespace zplexar::data {
class TDataSet;
}

namespace zplexar::words::UMontoEscrito {

/// As MontoEscrito::CargarMoneda, filling this unit's words.
void CargarMoneda(int pInCodEmpr, data::TDataSet *pDataSet);

/// As MontoEscrito::ConvertirMonto without the include-cents flag: the cents
/// part appears only when the rounded cents are above 0.
QString ConvertirMonto(int pInCodEmpr, data::TDataSet *pDataSet, long double pExValor);

/// The integer part in words, a separator word (" COMA ", " PUNTO " or a single
/// blank) and the digits after the decimal separator read as a whole number in
/// words; the currency words and "*" are removed from both word parts. Reads
/// the process decimal separator at each call. Queries GN_EMPRE up to three
/// times. Throws EConvertError when the integer part or the fraction number has
/// 16 or more digits.
QString ConvertirNumero(int pInCodEmpr, data::TDataSet *pDataSet, long double pExValor);

/// The words the last load left (empty before any successful load).
const TMoneda &Moneda();

/// Forgets the loaded words and the last currency statement: the unit is as in
/// a fresh process (for tests; the texts file's path is SetRutaTextos's).
void Reiniciar();

} // namespace zplexar::words::UMontoEscrito
