#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Estado = -1;
  QByteArray Salida;
  QByteArray Errores;
};

// The program with a clean locale and no texts-file variable unless given.
TSalida Correr(const QStringList &pArgs, const QString &pStTextosEnv = {}) {
  QProcess proceso;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ZELMAR_TEXTOS_INI"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  if (!pStTextosEnv.isEmpty())
    env.insert(QStringLiteral("ZELMAR_TEXTOS_INI"), pStTextosEnv);
  proceso.setProcessEnvironment(env);
  // The historical texts path is relative on this platform: run where it cannot exist.
  QTemporaryDir trabajo;
  proceso.setWorkingDirectory(trabajo.path());
  proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), QStringList{QStringLiteral("words")} + pArgs);
  EXPECT_TRUE(proceso.waitForFinished(-1));
  return {proceso.exitCode(), proceso.readAllStandardOutput(), proceso.readAllStandardError()};
}

struct TCaso {
  QStringList Args;
  int Estado;
  const char *Salida;  // exact standard output
  const char *Errores; // exact standard error
};

TEST(CmdWords, PrintsTheConvertersText) {
  const TCaso casos[] = {
      {{"monto", "2500000.50"},
       0,
       "DOS MILLONES QUINIENTOS MIL PESOS CON CINCUENTA CENTAVOS  MCTE *****\n",
       ""},
      {{"monto", "1", "--incluye"}, 0, "UN PESOS CON CENTAVOS  MCTE *****\n", ""},
      {{"monto", "0"}, 0, "CERO PESOS MCTE\n", ""},
      {{"monto", "-1500"}, 0, "MENOS UN MIL QUINIENTOS PESOS  MCTE *****\n", ""},
      {{"monto", "1000005000000"}, 0, "UN BILLON CINCO MILLONES DE PESOS  MCTE *****\n", ""},
      {{"numero", "12.25"}, 0, "DOCE PUNTO VEINTICINCO\n", ""},
      {{"--separador-decimal", ",", "numero", "12.25"}, 0, "DOCE COMA VEINTICINCO\n", ""},
      {{"numero", "5"}, 0, "CINCO \n", ""},
      {{"deletrear", "12,5", "-"}, 0, "UNO-DOS-COMA-CINCO\n", ""},
      {{"deletrear", "0.50", ""}, 0, "CEROPUNTOCINCOCERO\n", ""},
      {{"deletrear", "", " "}, 0, "\n", ""},
      {{"deletrear", "--", "7", "--"}, 0, "SIETE\n", ""},
      {{"monto", "1e15"},
       1,
       "",
       "El monto 1E15 está fuera del rango permitido: la parte entera admite hasta 15 dígitos\n"},
      {{"deletrear", "-5", " "}, 1, "", "Caractér no permitido\n"},
      {{"monto", "12,5"},
       2,
       "",
       "zplexar words: '12,5' no es un número válido (use el punto como separador decimal)\n"
       "(zplexar words --help describe las órdenes)\n"},
      {{"monto"},
       2,
       "",
       "zplexar words: Uso: zplexar words monto MONTO [--incluye]\n"
       "(zplexar words --help describe las órdenes)\n"},
      {{"numero", "1", "--incluye"},
       2,
       "",
       "zplexar words: La opción --incluye es solo de la orden monto\n"
       "(zplexar words --help describe las órdenes)\n"},
      {{"monto", "1", "--separador-decimal", ",,"},
       2,
       "",
       "zplexar words: El separador decimal debe ser un solo carácter: ',,'\n"
       "(zplexar words --help describe las órdenes)\n"},
      {{"monto", "1", "--textos"},
       2,
       "",
       "zplexar words: Falta el valor de la opción --textos\n"
       "(zplexar words --help describe las órdenes)\n"},
      {{"sumar", "1"},
       2,
       "",
       "zplexar words: Orden desconocida: sumar\n(zplexar words --help describe las órdenes)\n"},
      {{"monto", "1", "--doble"},
       2,
       "",
       "zplexar words: Opción desconocida: --doble\n(zplexar words --help describe las órdenes)\n"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Args.join(QLatin1Char(' ')).toStdString());
    const TSalida salida = Correr(caso.Args);
    EXPECT_EQ(salida.Estado, caso.Estado);
    EXPECT_EQ(salida.Salida.toStdString(), caso.Salida);
    EXPECT_EQ(salida.Errores.toStdString(), caso.Errores);
  }
}

TEST(CmdWords, TakesTheWordsFromTheTextsFile) {
  QTemporaryDir dir;
  const QString ruta = dir.filePath(QStringLiteral("textos.ini"));
  QFile file(ruta);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[MONTO0]\nunidad=EURO\nunidades=EUROS\ncentavos=CÉNTIMOS\nterminal=EUR\n");
  file.close();
  const char kEsperado[] = "DOS EUROS CON CINCO CÉNTIMOS  EUR *****\n";
  EXPECT_EQ(
      Correr({QStringLiteral("monto"), QStringLiteral("2.05"), QStringLiteral("--textos"), ruta})
          .Salida.toStdString(),
      kEsperado);
  EXPECT_EQ(Correr({QStringLiteral("monto"), QStringLiteral("2.05")}, ruta).Salida.toStdString(),
            kEsperado);
  EXPECT_EQ(Correr({QStringLiteral("numero"), QStringLiteral("3.5")}, ruta).Salida.toStdString(),
            "TRES PUNTO CINCO\n");
  // A variable naming a file that is not there leaves the built-in words.
  EXPECT_EQ(Correr({QStringLiteral("monto"), QStringLiteral("1")}, dir.filePath("otro.ini"))
                .Salida.toStdString(),
            "UN PESOS  MCTE *****\n");
  const QString falta = dir.filePath(QStringLiteral("falta.ini"));
  const TSalida error =
      Correr({QStringLiteral("monto"), QStringLiteral("1"), QStringLiteral("--textos"), falta});
  EXPECT_EQ(error.Estado, 1);
  EXPECT_EQ(error.Errores,
            (QStringLiteral("No existe el archivo de textos '%1'\n").arg(falta)).toUtf8());
}

TEST(CmdWords, HelpDescribesEveryOrder) {
  for (const char *pedido : {"--help", "-h"}) {
    SCOPED_TRACE(pedido);
    const TSalida salida = Correr({QString::fromLatin1(pedido)});
    EXPECT_EQ(salida.Estado, 0);
    const QString texto = QString::fromUtf8(salida.Salida);
    for (const char *parte :
         {"monto MONTO [--incluye]", "numero VALOR", "deletrear TEXTO SEPARADOR",
          "--separador-decimal C", "--textos ARCHIVO", "ZELMAR_TEXTOS_INI"})
      EXPECT_TRUE(texto.contains(QString::fromUtf8(parte))) << parte;
  }
}

// The separator word follows the user's locale; the numbers on the command
// line are written with "." in every locale.
TEST(CmdWords, NumeroNamesTheSeparatorOfTheUsersLocale) {
  struct TCaso {
    const char *Locale;
    const char *Valor;
    const char *Salida;
  };
  constexpr TCaso casos[] = {
      {"C.UTF-8", "12.25", "DOCE PUNTO VEINTICINCO\n"},
      {"es_CO.UTF-8", "12.25", "DOCE COMA VEINTICINCO\n"},
      {"es_CO.UTF-8", "1300000", "UN MILLON TRESCIENTOS MIL \n"},
      {"es_CO.UTF-8", "5000", "CINCO MIL \n"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(std::string(caso.Locale) + " " + caso.Valor);
    QProcess proceso;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZELMAR_TEXTOS_INI"));
    env.insert(QStringLiteral("LC_ALL"), QLatin1String(caso.Locale));
    proceso.setProcessEnvironment(env);
    QTemporaryDir trabajo;
    proceso.setWorkingDirectory(trabajo.path());
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM),
                  {QStringLiteral("words"), QStringLiteral("numero"), QLatin1String(caso.Valor)});
    ASSERT_TRUE(proceso.waitForFinished(-1));
    EXPECT_EQ(proceso.exitCode(), 0);
    EXPECT_EQ(proceso.readAllStandardOutput().toStdString(), std::string(caso.Salida));
  }
}

} // namespace
