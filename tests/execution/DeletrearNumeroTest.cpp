#include "execution/DeletrearNumero.h"

#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

namespace zplexar::execution {
namespace {

struct TCaso {
  const char *Valor;
  const char *Separador;
  const char *Esperado; // nullptr: refused
};

constexpr TCaso kCasos[] = {
    {"1234", " ", "UNO DOS TRES CUATRO"},
    {"12,5", "-", "UNO-DOS-COMA-CINCO"},
    {"0.50", "", "CEROPUNTOCINCOCERO"},
    {"7", " / ", "SIETE"},
    {"", " ", ""},
    {"-5", " ", nullptr},
    {"1 000", " ", nullptr},
    {"0123456789", ",", "CERO,UNO,DOS,TRES,CUATRO,CINCO,SEIS,SIETE,OCHO,NUEVE"},
    {"1.234,5", " y ", "UNO y PUNTO y DOS y TRES y CUATRO y COMA y CINCO"},
    {"+5", " ", nullptr},
    {"5/", " ", nullptr},
    {"12a", " ", nullptr},
    {"$1", " ", nullptr},
    {"٣", " ", nullptr}, // a digit of another script is not in the table
};

TEST(DeletrearNumero, SpellsEachCharacter) {
  for (const TCaso &caso : kCasos) {
    SCOPED_TRACE(caso.Valor);
    const QString valor = QString::fromUtf8(caso.Valor);
    const QString separador = QString::fromUtf8(caso.Separador);
    if (caso.Esperado) {
      EXPECT_EQ(DeletrearNumero(valor, separador).toStdString(), caso.Esperado);
      continue;
    }
    try {
      DeletrearNumero(valor, separador);
      ADD_FAILURE() << "no error";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Caractér no permitido"));
    }
  }
}

} // namespace
} // namespace zplexar::execution
