#include "module/ParamParser.h"

#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/SysUtils.h"

#include <memory>

namespace zplexar::module::ParamParser {

namespace {

void QuitarPrimera(QString &pStTexto, const QString &pStToken) {
  if (pStToken.isEmpty())
    return;
  const qsizetype p = pStTexto.indexOf(pStToken, 0, Qt::CaseSensitive);
  if (p >= 0)
    pStTexto.remove(p, pStToken.size());
}

// Takes the next token off the front of pStTexto and adds it to pSlLista.
// The scan covers the whole text: the host's 16-bit count would skip texts of
// 65536 characters or more and never take a token off them.
void TomarToken(QString &pStTexto, QStringList &pSlLista) {
  QString token;
  const qsizetype n = pStTexto.size();
  const QString completo = rtl::Trim(pStTexto);
  // Trimming never lengthens, so a shorter token cannot be the whole text yet.
  const auto esTodo = [&] {
    return token.size() >= completo.size() && rtl::Trim(token) == completo;
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = pStTexto.at(i);
    const bool blanco = c == QLatin1Char(' ');
    const bool comilla = c == QLatin1Char('"');
    if (!blanco && !comilla)
      token += c;
    if (blanco || esTodo()) {
      pSlLista << rtl::Trim(token);
      QuitarPrimera(pStTexto, token);
      pStTexto = rtl::Trim(pStTexto);
      return;
    }
    if (comilla) {
      pStTexto.remove(0, 1);
      const qsizetype cierre = pStTexto.indexOf(QLatin1Char('"'));
      pSlLista << rtl::Trim(cierre < 0 ? QString() : pStTexto.left(cierre));
      if (cierre >= 0)
        pStTexto.remove(0, cierre + 1);
      pStTexto = rtl::Trim(pStTexto);
      return;
    }
  }
  // Not reached while the text holds a non-blank character; trimming keeps the
  // caller's loop finite all the same.
  pStTexto = rtl::Trim(pStTexto);
}

} // namespace

void Parse(QString &pStTexto) {
  framework::gSlParams = std::make_unique<QStringList>();
  QStringList &lista = *framework::gSlParams;
  while (!rtl::Trim(pStTexto).isEmpty())
    TomarToken(pStTexto, lista);
  for (qsizetype i = lista.size() - 1; i >= 0; --i) {
    if (lista.at(i).toUpper().startsWith(QLatin1String("AND"))) {
      pStTexto = lista.at(i);
      lista.removeAt(i);
    }
  }
}

} // namespace zplexar::module::ParamParser
