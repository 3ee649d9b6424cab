#include "execution/DeletrearNumero.h"

#include "platform/rtl/Exception.h"

namespace zplexar::execution {

namespace {

const char16_t *const kDigitos[] = {u"CERO",  u"UNO",  u"DOS",   u"TRES", u"CUATRO",
                                    u"CINCO", u"SEIS", u"SIETE", u"OCHO", u"NUEVE"};

QString Palabra(QChar pChCaracter) {
  const char16_t c = pChCaracter.unicode();
  if (c >= u'0' && c <= u'9')
    return QString::fromUtf16(kDigitos[c - u'0']);
  if (c == u',')
    return QStringLiteral("COMA");
  if (c == u'.')
    return QStringLiteral("PUNTO");
  throw rtl::Exception(QStringLiteral("Caractér no permitido"));
}

} // namespace

QString DeletrearNumero(const QString &pStValor, const QString &pStSeparador) {
  QString resultado;
  for (qsizetype i = 0; i < pStValor.size(); ++i) {
    if (i > 0)
      resultado += pStSeparador;
    resultado += Palabra(pStValor.at(i));
  }
  return resultado;
}

} // namespace zplexar::execution
