// Its own program: the currency words start empty only in a fresh process.
#include "words/MontoEscrito.h"
#include "words/TextosIni.h"
#include "words/UMontoEscrito.h"

#include "GnEmpreDataSets.h"
#include "platform/rtl/FormatSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zplexar::words::test {
namespace {

TEST(PrimeraCarga, WordsAreEmptyUntilALoadSucceeds) {
  QTemporaryDir dir;
  SetRutaTextos(dir.filePath(QStringLiteral("no-existe.ini")));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, nullptr, false, 1), QStringLiteral("UN    *****"));
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, nullptr, false, 0), QStringLiteral("CERO  "));
  TClienteGnEmpre dataSet;
  EXPECT_EQ(MontoEscrito::ConvertirMonto(1, &dataSet, false, 1),
            QStringLiteral("UN PESOS  MCTE *****"));
  // The other unit has loaded nothing yet.
  EXPECT_EQ(UMontoEscrito::ConvertirMonto(1, nullptr, 1), QStringLiteral("UN    *****"));
  rtl::FormatSettings().DecimalSeparator = QLatin1Char('.');
  EXPECT_EQ(UMontoEscrito::ConvertirNumero(1, nullptr, 2.5L), QStringLiteral("DOS PUNTO CINCO"));
  SetRutaTextos({});
}

} // namespace
} // namespace zplexar::words::test
