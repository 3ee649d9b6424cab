// The tree loaded from the embedded server in one read snapshot: each load sees what was
// committed before it, and the snapshot goes with the load, also when the load fails halfway.
#include "catalogue/DPlexar.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "platform/tree/VirtualStringTree.h"

#include "fixtures/BaseEmbebida.h"
#include "fixtures/ExpectThrow.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace zplexar::catalogue {
namespace {

class ArbolServidorTest : public ::testing::Test {
protected:
  void SetUp() override {
    framework::ResetSessionGlobals();
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = m_base.Archivo();
    framework::gStParUsu = QStringLiteral("ADMIN");
    framework::gStParPas = m_base.Password();
    m_conexion.Open();
    framework::gStParPas.clear();
    m_conexion.SetCompany(1);
    framework::Application().SetTag(1);
    m_tree.SetNodeDataType<TDatosNodo>();
    m_dtm.SetConnection(&m_conexion);
    m_dtm.SetTree(&m_tree);
  }
  void TearDown() override { framework::ResetSessionGlobals(); }

  // Another connection of this process, straight through SQLite, without waiting for locks:
  // a lock left behind by the load fails here at once.
  int Ejecutar(const char *pSql) {
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(m_base.Archivo().toUtf8().constData(), &db), SQLITE_OK);
    const auto cerrar = qScopeGuard([db] { sqlite3_close(db); });
    char *error = nullptr;
    int ocupados = -1;
    const int rc = sqlite3_exec(
        db, pSql,
        [](void *pOcupados, int, char **pValores, char **) {
          *static_cast<int *>(pOcupados) = pValores[0] ? std::stoi(pValores[0]) : -1;
          return 0;
        },
        &ocupados, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    return ocupados;
  }

  QStringList Nombres() {
    QStringList nombres;
    for (auto *n = m_tree.GetFirstInitialized(true); n; n = m_tree.GetNextInitialized(n, true))
      nombres << m_tree.GetNodeData<TDatosNodo>(n)->NomApla;
    return nombres;
  }

  fixtures::TBaseEmbebida m_base;
  framework::SDCOMConnection m_conexion;
  TDtmPlexar m_dtm;
  tree::VirtualStringTree m_tree;
};

TEST_F(ArbolServidorTest, EachLoadSeesWhatWasCommittedBeforeIt) {
  m_dtm.CargarArbol();
  EXPECT_EQ(Nombres(),
            QStringList({QStringLiteral("Nómina"), QStringLiteral("Desprendible de pago")}));
  Ejecutar("INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, USA_DQBE)"
           " VALUES (1, 'ADMIN', 502, 'N', 'Reservada', 'N')");
  Ejecutar("INSERT INTO GN_APLAD VALUES (1, 0, 40, 0, 'N', 'Nueva')");
  m_dtm.QryGnPepla->Close();
  m_dtm.CargarArbol();
  EXPECT_EQ(Nombres(),
            QStringList({QStringLiteral("Nómina"), QStringLiteral("Desprendible de pago"),
                         QStringLiteral("Reservada"), QStringLiteral("Nueva")}));
}

TEST_F(ArbolServidorTest, ALoadThatFailsHalfwayReleasesItsSnapshot) {
  // The server refuses the grants of a user other than the session's: the first template
  // row fails, after the catalogue was read.
  framework::gStCodiUsua = QStringLiteral("OTRO");
  EXPECT_EQ(fixtures::Thrown<rtl::EDatabaseError>([&] { m_dtm.CargarArbol(); }).Message(),
            QStringLiteral("No se permite consultar los permisos de otro usuario"));
  EXPECT_EQ(Nombres(), QStringList({QStringLiteral("Nómina")}));

  Ejecutar("INSERT INTO GN_APLAD VALUES (1, 0, 40, 0, 'N', 'Nueva')");
  // No reader of an older state is left: the whole log is copied back and restarted.
  EXPECT_EQ(Ejecutar("PRAGMA wal_checkpoint(TRUNCATE)"), 0);
  framework::gStCodiUsua = QStringLiteral("ADMIN");
  m_dtm.CargarArbol();
  EXPECT_EQ(Nombres(),
            QStringList({QStringLiteral("Nómina"), QStringLiteral("Desprendible de pago"),
                         QStringLiteral("Nueva")}));
}

} // namespace
} // namespace zplexar::catalogue
