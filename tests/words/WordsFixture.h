// Fixture of the converter tests: a texts file location of its own in a
// temporary folder (absent until a test writes it) and known separators.
#pragma once

#include "platform/rtl/FormatSettings.h"
#include "words/TextosIni.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zplexar::words::test {

class WordsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_saved = rtl::FormatSettings();
    rtl::FormatSettings().DecimalSeparator = QLatin1Char(',');
    rtl::FormatSettings().ThousandSeparator = QLatin1Char('.');
    m_ruta = m_dir.filePath(QStringLiteral("textos.ini"));
    SetRutaTextos(m_ruta);
  }
  void TearDown() override {
    SetRutaTextos({});
    rtl::FormatSettings() = m_saved;
  }
  void EscribirTextos(const QByteArray &pContenido) {
    QFile file(m_ruta);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(pContenido), pContenido.size());
  }

  QTemporaryDir m_dir;
  QString m_ruta;
  rtl::TFormatSettings m_saved;
};

} // namespace zplexar::words::test
