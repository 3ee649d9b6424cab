// The currency words read from the embedded server on every conversion: an unchanged row is
// answered without reading it again, and a change by any connection or process is written
// by the very next conversion.
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "words/MontoEscrito.h"

#include "fixtures/BaseEmbebida.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace zplexar {
namespace {

// Sets up a signed-in connection and the company data set that each conversion reads through. The
// conversion keeps its state in static members, so the fixture clears it at both ends of a test.
class MonedaServidorTest : public ::testing::Test {
protected:
  void SetUp() override {
    words::MontoEscrito::Reiniciar();
    framework::ResetSessionGlobals();
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = m_base.Archivo();
    framework::gStParUsu = QStringLiteral("ADMIN");
    framework::gStParPas = m_base.Password();
    m_conexion.Open();
    // Sign-in is over, so the conversions have to work without the password in the globals.
    framework::gStParPas.clear();
    m_conexion.SetCompany(1);
    m_empresa.SetProviderName(QStringLiteral("SQL"));
    m_empresa.SetRemoteServer(&m_conexion);
  }
  void TearDown() override {
    words::MontoEscrito::Reiniciar();
    framework::ResetSessionGlobals();
  }

  // The company is 1 and the amount is 2, hence the DOS in each expected text.
  QString Convertir() { return words::MontoEscrito::ConvertirMonto(1, &m_empresa, false, 2); }

  // Another connection of this process, straight through SQLite.
  void CambiarPorOtraConexion(const char *pSql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(m_base.Archivo().toUtf8().constData(), &db), SQLITE_OK);
    // Waits up to five seconds for a lock instead of failing at once when the embedded server is
    // using the file.
    sqlite3_busy_timeout(db, 5000);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, pSql, nullptr, nullptr, &error);
    // The text is copied before it is freed, and the handle is closed before the assertion, so a
    // failing statement leaks neither.
    const std::string mensaje = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << mensaje;
  }

  fixtures::TBaseEmbebida m_base;
  framework::SDCOMConnection m_conexion;
  data::SClientDataSet m_empresa;
};

TEST_F(MonedaServidorTest, AChangedRowIsWrittenByTheVeryNextConversion) {
  EXPECT_EQ(Convertir(), QStringLiteral("DOS PESOS  MCTE *****"));
  EXPECT_EQ(Convertir(), QStringLiteral("DOS PESOS  MCTE *****"));
  // Taken once the row has been read; an equal number after the next conversion shows that the
  // data was not loaded again.
  const quint64 leida = m_empresa.DataVersion();
  EXPECT_EQ(Convertir(), QStringLiteral("DOS PESOS  MCTE *****"));
  EXPECT_EQ(m_empresa.DataVersion(), leida); // the same rows: not read field by field again
  CambiarPorOtraConexion("UPDATE GN_EMPRE SET UNI_DADS = 'DOLARES' WHERE COD_EMPR = 1");
  EXPECT_EQ(Convertir(), QStringLiteral("DOS DOLARES  MCTE *****"));
  EXPECT_NE(m_empresa.DataVersion(), leida);
  // Clearing TER_MINA must still give MCTE, so a null ending falls back to that word, while the
  // new unit appears at once.
  CambiarPorOtraConexion("UPDATE GN_EMPRE SET TER_MINA = NULL, UNI_DADS = 'SOLES' WHERE "
                         "COD_EMPR = 1");
  EXPECT_EQ(Convertir(), QStringLiteral("DOS SOLES  MCTE *****"));

  const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
  // The checks above have already run by now; without the tool only the last step is skipped.
  if (sqlite3.isEmpty())
    GTEST_SKIP() << "sqlite3 is not installed: the change by another process is not tried";
  QProcess proceso;
  proceso.start(sqlite3,
                {m_base.Archivo(),
                 QStringLiteral("UPDATE GN_EMPRE SET TER_MINA = 'USD' WHERE COD_EMPR = 1")});
  // Waits without a time limit, and gives false if the program could not be started.
  ASSERT_TRUE(proceso.waitForFinished(-1));
  ASSERT_EQ(proceso.exitCode(), 0) << proceso.readAllStandardError().toStdString();
  // SOLES remains from the earlier change and only the ending is new, so the whole row was read
  // again.
  EXPECT_EQ(Convertir(), QStringLiteral("DOS SOLES  USD *****"));
}

} // namespace
} // namespace zplexar
