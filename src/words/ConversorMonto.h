// Amounts in words: the converter both units share. Each unit owns one
// TConversorMonto, so each keeps its own currency words, word table and flag.
// Private to the words layer.
#pragma once

#include "words/Moneda.h"

#include <QString>

#include <string_view>

namespace zplexar::data {
class TDataSet;
}

namespace zplexar::words {

class TConversorMonto {
public:
  /// Loads the currency words of company pInCodEmpr from pDataSet; when that
  /// fails in any way, from the texts file if it exists; else they stay.
  void CargarMoneda(int pInCodEmpr, data::TDataSet *pDataSet);
  /// The amount in words with the currency words. pBoIncluye forces the cents
  /// part. Throws EConvertError for an integer part of 10^15 or more and
  /// EFormatError for a bad cents format.
  QString ConvertirMonto(int pInCodEmpr, data::TDataSet *pDataSet, bool pBoIncluye,
                         long double pExValor);
  const TMoneda &Moneda() const { return m_moneda; }

  struct rStUnidades {
    std::u16string_view lStUnidad;
    std::u16string_view lStDecena;
    std::u16string_view lStcentena;
  };
  class TPalabras;

private:
  void LlenarUnidades();
  // Each appends its words to pPalabras.
  void AgregarGrupo(TPalabras &pPalabras, int pInGrupo) const;
  // The group rules themselves, behind the table AgregarGrupo reads.
  void EscribirGrupo(TPalabras &pPalabras, int pInGrupo) const;
  void AgregarEntero(TPalabras &pPalabras, qulonglong pUlValor) const;

  TMoneda m_moneda;
  const rStUnidades *m_unidades = nullptr; // 1 to 9 used; the shared table
  bool m_boIncluye = false;
  QString m_stConsulta; // the currency statement of company m_inCodConsulta
  int m_inCodConsulta = 0;
  // The dataset's DataVersion when m_moneda was read from it whole; 0 = not read from it.
  quint64 m_versionLeida = 0;
  qint16 m_smSeccion = 0; // no operation changes it: the texts file is read from MONTO0
};

} // namespace zplexar::words
