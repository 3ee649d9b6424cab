#include "words/TextosIni.h"

#include <QtGlobal>

namespace zplexar::words {

namespace {
QString &RutaFijada() {
  static QString ruta;
  return ruta;
}
} // namespace

QString RutaTextos() {
  if (!RutaFijada().isEmpty())
    return RutaFijada();
  const QString env = qEnvironmentVariable("ZELMAR_TEXTOS_INI");
  if (!env.isEmpty())
    return env;
  return QString::fromUtf16(kRutaTextosPorDefecto);
}

void SetRutaTextos(const QString &pStRuta) {
  RutaFijada() = pStRuta;
}

QString SeccionTextos(qint16 pSmSeccion) {
  if (pSmSeccion == 1)
    return QStringLiteral("MONTO");
  return QStringLiteral("MONTO") + QString::number(pSmSeccion);
}

} // namespace zplexar::words
