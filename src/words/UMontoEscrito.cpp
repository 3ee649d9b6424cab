#include "words/UMontoEscrito.h"

#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"
#include "words/ConversorMonto.h"

#include <cmath>

namespace zplexar::words::UMontoEscrito {

namespace {

TConversorMonto &Conversor() {
  static TConversorMonto conversor;
  return conversor;
}

void Quitar(QString &pStTexto, const QString &pStPalabra) {
  if (!pStPalabra.isEmpty())
    pStTexto.remove(pStPalabra, Qt::CaseSensitive);
}

// FloatToStr of a whole number below 10^15 is its plain digits: those skip the general
// float formatting, which is most of a ConvertirNumero call.
QString TextoNumero(long double pExValor) {
  if (pExValor == std::trunc(pExValor) && std::fabs(pExValor) < 1e15L)
    return QString::number(static_cast<qint64>(pExValor));
  return rtl::FloatToStr(pExValor);
}

// The amount words of pExValor without the currency words and the closing mark.
QString SoloPalabras(int pInCodEmpr, data::TDataSet *pDataSet, long double pExValor) {
  QString texto = ConvertirMonto(pInCodEmpr, pDataSet, pExValor);
  const TMoneda &moneda = Conversor().Moneda();
  // The plural goes first so that "PESOS" leaves whole rather than as "PESO" + "S".
  Quitar(texto, moneda.Unidades);
  Quitar(texto, moneda.Unidad);
  Quitar(texto, moneda.Centavos);
  Quitar(texto, moneda.Terminal);
  Quitar(texto, QStringLiteral("*"));
  return rtl::Trim(texto);
}

} // namespace

void CargarMoneda(int pInCodEmpr, data::TDataSet *pDataSet) {
  Conversor().CargarMoneda(pInCodEmpr, pDataSet);
}

QString ConvertirMonto(int pInCodEmpr, data::TDataSet *pDataSet, long double pExValor) {
  return Conversor().ConvertirMonto(pInCodEmpr, pDataSet, false, pExValor);
}

QString ConvertirNumero(int pInCodEmpr, data::TDataSet *pDataSet, long double pExValor) {
  CargarMoneda(pInCodEmpr, pDataSet);
  const double entero = std::trunc(static_cast<double>(pExValor));
  const QString palabrasEntero = SoloPalabras(pInCodEmpr, pDataSet, entero);

  const QString textoValor = rtl::FloatToStr(pExValor);
  const QChar separador = rtl::FormatSettings().DecimalSeparator;
  long double fraccion = 0;
  QString palabrasFraccion;
  const qsizetype posicion = textoValor.indexOf(separador);
  if (posicion >= 0) {
    fraccion = rtl::StrToFloat(textoValor.mid(posicion + 1));
    palabrasFraccion = SoloPalabras(pInCodEmpr, pDataSet, fraccion);
  }

  QString resto = textoValor;
  Quitar(resto, TextoNumero(entero));
  Quitar(resto, TextoNumero(fraccion));
  resto = rtl::Trim(resto);
  QString palabraSeparador = QStringLiteral(" ");
  if (resto == QLatin1String("."))
    palabraSeparador = QStringLiteral(" PUNTO ");
  else if (resto == QLatin1String(","))
    palabraSeparador = QStringLiteral(" COMA ");
  return palabrasEntero + palabraSeparador + palabrasFraccion;
}

const TMoneda &Moneda() {
  return Conversor().Moneda();
}

void Reiniciar() {
  Conversor() = TConversorMonto();
}

} // namespace zplexar::words::UMontoEscrito
