// zplexar --help lists only commands that are there: each one answers its own
// --help.
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Estado = -1;
  QString Salida;
};

TSalida Zplexar(const QStringList &pArgs) {
  QProcess proceso;
  proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), pArgs);
  EXPECT_TRUE(proceso.waitForFinished(60000));
  return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput())};
}

TEST(CmdHelp, EveryListedCommandExists) {
  const TSalida ayuda = Zplexar({QStringLiteral("--help")});
  ASSERT_EQ(ayuda.Estado, 0);
  const QString ordenes = ayuda.Salida.section(QStringLiteral("Órdenes:\n"), 1);
  QStringList listadas;
  QRegularExpressionMatchIterator it =
      QRegularExpression(QStringLiteral("^  ([a-z]+) "), QRegularExpression::MultilineOption)
          .globalMatch(ordenes);
  while (it.hasNext())
    listadas << it.next().captured(1);
  for (const char *orden : {"words", "db", "tree", "render", "run", "verify", "check"})
    EXPECT_TRUE(listadas.contains(QLatin1String(orden))) << orden;
  for (const QString &orden : listadas) {
    SCOPED_TRACE(orden.toStdString());
    const TSalida propia = Zplexar({orden, QStringLiteral("--help")});
    EXPECT_EQ(propia.Estado, 0);
    EXPECT_TRUE(propia.Salida.startsWith(QStringLiteral("Uso: zplexar ") + orden))
        << propia.Salida.toStdString();
  }
}

} // namespace
