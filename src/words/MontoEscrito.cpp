#include "words/MontoEscrito.h"

#include "words/ConversorMonto.h"

namespace zplexar::words::MontoEscrito {

namespace {
TConversorMonto &Conversor() {
  static TConversorMonto conversor;
  return conversor;
}
} // namespace

void CargarMoneda(int pInCodEmpr, data::TDataSet *pDataSet) {
  Conversor().CargarMoneda(pInCodEmpr, pDataSet);
}

QString ConvertirMonto(int pInCodEmpr, data::TDataSet *pDataSet, bool pBoIncluye,
                       long double pExValor) {
  return Conversor().ConvertirMonto(pInCodEmpr, pDataSet, pBoIncluye, pExValor);
}

const TMoneda &Moneda() {
  return Conversor().Moneda();
}

void Reiniciar() {
  Conversor() = TConversorMonto();
}

} // namespace zplexar::words::MontoEscrito
