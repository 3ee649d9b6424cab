#include "platform/rtl/IniFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zplexar::rtl {
namespace {

class IniFileTest : public ::testing::Test {
protected:
  QString Escribir(const QByteArray &pContenido) {
    const QString ruta = m_dir.filePath(QStringLiteral("prueba.ini"));
    QFile file(ruta);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(pContenido);
    return ruta;
  }
  QTemporaryDir m_dir;
};

const QByteArray kIni = "\xEF\xBB\xBF"
                        "clave=fuera de seccion\r\n"
                        "[MONTO0]\r\n"
                        "; comentario=no\r\n"
                        "# tampoco=no\r\n"
                        "  Unidades =  PESOS  \r\n"
                        "unidades=segunda\r\n"
                        "vacia=\r\n"
                        "sin igual\r\n"
                        "con=igual=dentro\r\n"
                        "[ otra ]\r\n"
                        "texto=Año\r\n"
                        "[monto0]\r\n"
                        "extra=de la repetida\r\n";

TEST_F(IniFileTest, ReadsKeysOfSections) {
  const TIniFile ini(Escribir(kIni));
  struct TCaso {
    const char *Seccion;
    const char *Clave;
    const char *Esperado;
  };
  const TCaso casos[] = {
      {"MONTO0", "unidades", "PESOS"},
      {"monto0", "UNIDADES", "PESOS"},
      {"MONTO0", "vacia", ""},
      {"MONTO0", "con", "igual=dentro"},
      {"MONTO0", "comentario", "<def>"},
      {"MONTO0", "# tampoco", "<def>"},
      {"MONTO0", "sin igual", "<def>"},
      {"OTRA", "texto", "Año"},
      {"MONTO0", "extra", "de la repetida"},
      {"", "clave", "<def>"},
      {"MONTO", "unidades", "<def>"},
      {"MONTO0", "texto", "<def>"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(std::string(caso.Seccion) + "/" + caso.Clave);
    EXPECT_EQ(ini.ReadString(QString::fromUtf8(caso.Seccion), QString::fromUtf8(caso.Clave),
                             QStringLiteral("<def>"))
                  .toStdString(),
              caso.Esperado);
  }
  EXPECT_EQ(ini.Sections(), (QStringList{QStringLiteral("MONTO0"), QStringLiteral("otra"),
                                         QStringLiteral("monto0")}));
  EXPECT_TRUE(ini.SectionExists(QStringLiteral("Monto0")));
  EXPECT_TRUE(ini.ValueExists(QStringLiteral("MONTO0"), QStringLiteral("VACIA")));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("MONTO0"), QStringLiteral("nada")));
}

TEST_F(IniFileTest, Latin1FileIsDecoded) {
  const TIniFile ini(Escribir("[MONTO0]\ncentavos=C\xC9NTIMOS\n"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("MONTO0"), QStringLiteral("Centavos"), {}),
            QStringLiteral("CÉNTIMOS"));
}

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  const TIniFile ini(m_dir.filePath(QStringLiteral("no-existe.ini")));
  EXPECT_EQ(
      ini.ReadString(QStringLiteral("MONTO0"), QStringLiteral("unidad"), QStringLiteral("PESO")),
      QStringLiteral("PESO"));
  EXPECT_TRUE(ini.Sections().isEmpty());
}

} // namespace
} // namespace zplexar::rtl
