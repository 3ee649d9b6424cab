// zplexar check: one line per finding and the exit status by severity.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Estado = -1;
  QString Salida;
};

TSalida Check(const QStringList &pArgs) {
  QProcess proceso;
  proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), QStringList{QStringLiteral("check")} + pArgs);
  EXPECT_TRUE(proceso.waitForFinished(60000));
  return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput())};
}

QByteArray Template(const QByteArray &pMemoText) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<TfrxReport Version=\"5.6.1\">\n"
         "<TfrxReportPage Name=\"Page1\">\n"
         "<TfrxReportTitle Name=\"Titulo\" Height=\"20\">\n"
         "<TfrxMemoView Name=\"Memo1\" Text=\"" +
         pMemoText +
         "\"/>\n"
         "</TfrxReportTitle>\n"
         "</TfrxReportPage>\n"
         "</TfrxReport>\n";
}

struct TCase {
  const char *Name;
  QByteArray MemoText;
  int Estado;
  const char *Salida;
};

TEST(CmdCheck, PrintsEachFindingAndEndsBySeverity) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const TCase cases[] = {
      {"limpia", "[ValorEscrito(1)] [&#60;gSmCodEmpr&#62;]", 0, ""},
      {"aviso", "[&#60;gStNadie&#62;]",
       1, "aviso: Memo1 (línea 5): La variable 'gStNadie' no está definida; se imprime vacía.\n"},
      {"error", "[Deletrear(1)] [&#60;gStNadie&#62;]", 2,
       "error: Memo1 (línea 5): Error en la expresión"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString archivo = dir.filePath(QString::fromLatin1(c.Name) + QStringLiteral(".fr3"));
    QFile file(archivo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Template(c.MemoText));
    file.close();
    const TSalida salida = Check({archivo});
    EXPECT_EQ(salida.Estado, c.Estado);
    if (c.Estado == 0) {
      EXPECT_TRUE(salida.Salida.isEmpty()) << salida.Salida.toStdString();
    } else {
      EXPECT_TRUE(salida.Salida.startsWith(QString::fromUtf8(c.Salida)))
          << salida.Salida.toStdString();
    }
  }
  EXPECT_EQ(Check({dir.filePath(QStringLiteral("no-existe.fr3"))}).Estado, 3);
  EXPECT_EQ(Check({}).Estado, 3);
}

TEST(CmdCheck, DemoTemplateFilesAreClean) {
  for (const char *cod : {"101", "102", "201", "202", "203"}) {
    SCOPED_TRACE(cod);
    const TSalida salida = Check({QStringLiteral(ZPLEXAR_TEMPLATES "/") + QLatin1String(cod) +
                                  QStringLiteral(".fr3")});
    EXPECT_EQ(salida.Estado, 0) << salida.Salida.toStdString();
  }
}

} // namespace
