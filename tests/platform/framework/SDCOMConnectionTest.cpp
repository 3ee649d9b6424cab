/*
 * Checks SDCOMConnection in two settings. The first group hands it an in-memory session through
 * AttachSession and then reads from that session what the connection forwarded, so no database
 * takes part. The second fills the process-wide session globals with protocol, database file, user
 * and password and lets the connection sign in by itself. Signing in writes the user code and the
 * audit flag back into the same globals, so both fixtures reset them before and after a case;
 * otherwise one case's user would leak into the next.
 */
#include "platform/framework/SDCOMConnection.h"

#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "server/AppServer.h"

#include "fixtures/ClientDataDatabase.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace zplexar::framework {
namespace {

using data::TDataPacket;
using data::TFieldType;

// A session in memory that records what reaches it.
class TRecordingSession : public server::IAppServerSession {
public:
  QString LastProvider;
  QString LastCommandText;
  QVariant LastParam;
  int LastMaxErrors = 0;
  size_t LastDeltaSize = 0;
  int Company_ = 0;

  QString UserCode() const override { return "CONSULTA"; }
  bool UserAudit() const override { return true; }
  QList<QPair<int, QString>> Companies() override { return {{1, "EMPRESA DEMO S.A.S."}}; }
  void SetCompany(int pInCodEmpr) override {
    // Company 1 is the only one this session accepts. The throw comes before the assignment, so a
    // refused company leaves the earlier one in force.
    if (pInCodEmpr != 1)
      throw rtl::EDatabaseError("empresa no permitida");
    Company_ = pInCodEmpr;
  }
  int Company() const override { return Company_; }
  TDataPacket Fetch(const QString &pStProvider, const QString &pStCommandText,
                    const data::TParams &pParams) override {
    LastProvider = pStProvider;
    LastCommandText = pStCommandText;
    // Only the first parameter is kept. An empty list gives an invalid QVariant instead of an
    // index past the end.
    LastParam = pParams.Count() > 0 ? pParams[0].Value : QVariant();
    TDataPacket p;
    p.FieldDefs = {{"N", TFieldType::ftInteger, 0, false, false}};
    p.Rows = {{42}};
    return p;
  }
  data::TApplyResult ApplyUpdates(const QString &pStProvider,
                                  const std::vector<data::TDeltaRow> &pDelta,
                                  int pInMaxErrors) override {
    LastProvider = pStProvider;
    LastDeltaSize = pDelta.size();
    LastMaxErrors = pInMaxErrors;
    data::TApplyResult r;
    // The answer is one error whatever the delta holds, so a test can tell that the result travels
    // back and not only that the arguments go out.
    r.ErrorCount = 1;
    r.Errors << "rechazado";
    return r;
  }
  QVariant CallMethod(const QString &pStMethod, QVariantList &pArgs) override {
    // Out parameters come back through the arguments.
    if (pStMethod == "Eco" && pArgs.size() == 2)
      pArgs[1] = pArgs[0].toString() + "!";
    // Returning the method's own name lets a caller check which method arrived without any real
    // implementation behind it.
    return pStMethod;
  }
};

class SDCOMConnectionFakeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSessionGlobals();
    auto s = std::make_unique<TRecordingSession>();
    // The raw pointer has to be taken before the move, because s is null afterwards. It is usable
    // only while the connection keeps the session.
    session = s.get();
    connection.AttachSession(std::move(s));
  }
  void TearDown() override { ResetSessionGlobals(); }
  SDCOMConnection connection;
  TRecordingSession *session = nullptr; // Not owned.
};

TEST_F(SDCOMConnectionFakeTest, AttachedSessionSetsTheUserGlobals) {
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(gStCodiUsua, "CONSULTA");
  EXPECT_TRUE(gBoUsuaAudi);
}

TEST_F(SDCOMConnectionFakeTest, ForwardsProvidersAndLateBoundCalls) {
  data::TParams params;
  params.Add("PSM_COD_EMPR", TFieldType::ftSmallint, 1);
  const TDataPacket p = connection.FetchProvider("DtsPGnAplad", "SELECT 1", params);
  EXPECT_EQ(session->LastProvider, "DtsPGnAplad");
  EXPECT_EQ(session->LastCommandText, "SELECT 1");
  EXPECT_EQ(session->LastParam.toInt(), 1);
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0][0].toInt(), 42);

  // Two default rows are enough, since the session records only their number. The -1 must arrive
  // as it is, not turned into 0 or a positive limit.
  const data::TApplyResult r =
      connection.ApplyProvider("SPrvdrGnDgpla", std::vector<data::TDeltaRow>(2), -1);
  EXPECT_EQ(session->LastProvider, "SPrvdrGnDgpla");
  EXPECT_EQ(session->LastDeltaSize, 2u);
  EXPECT_EQ(session->LastMaxErrors, -1);
  EXPECT_EQ(r.ErrorCount, 1);

  // The second element is the slot for the out parameter. The session writes it only when there
  // are exactly two arguments, so "hola" comes back as "hola!" in args[1] of this same list.
  QVariantList args{"hola", QVariant()};
  EXPECT_EQ(connection.AppServer().CallMethod("Eco", args).toString(), "Eco");
  EXPECT_EQ(args[1].toString(), "hola!");
  EXPECT_EQ(connection.AppServer().CallMethod("BuscarFechaServidor").toString(),
            "BuscarFechaServidor");
}

TEST_F(SDCOMConnectionFakeTest, CompanyGoesToTheServerAndRefusalsPropagate) {
  EXPECT_EQ(connection.Companies().size(), 1);
  connection.SetCompany(1);
  EXPECT_EQ(connection.Company(), 1);
  try {
    // The session throws for company 2, and the exception must cross the connection with its type
    // and text unchanged. Company 1 stays selected, as the check after the catch shows.
    connection.SetCompany(2);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(), "empresa no permitida");
  }
  EXPECT_EQ(connection.Company(), 1);
}

TEST_F(SDCOMConnectionFakeTest, CloseEndsTheSessionOnce) {
  QSignalSpy closed(&connection, &SDCOMConnection::AfterDisconnect);
  // Two ways of closing in a row: the first ends the session, the second finds nothing open and
  // must not signal AfterDisconnect again, hence a count of 1.
  connection.SetConnected(false);
  connection.Close();
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(connection.Company(), 0);
  // The connection no longer has a session here, so the fixture's raw session pointer must not be
  // read after closing.
  EXPECT_EQ(connection.Session(), nullptr);
}

class SDCOMConnectionServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSessionGlobals();
    gStProtocolo = "embedded";
    gStAliasCnx = db.File();
    // Written in lower case on purpose of the sign-in check: the code read back afterwards is
    // "ADMIN", the server's spelling and not the typed one.
    gStParUsu = "admin";
    gStParPas = db.Password();
  }
  void TearDown() override { ResetSessionGlobals(); }
  // Declared before the connection, so it is destroyed after it and the database outlives the
  // connection that uses it.
  testing::TClientDataDatabase db;
  SDCOMConnection connection;
};

TEST_F(SDCOMConnectionServerTest, SignsInWithTheSessionGlobalsAndTakesTheServersUser) {
  QSignalSpy opened(&connection, &SDCOMConnection::AfterConnect);
  connection.Open();
  connection.Open();
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(opened.count(), 1);
  EXPECT_EQ(gStCodiUsua, "ADMIN");
  EXPECT_TRUE(gBoUsuaAudi);
  const auto companies = connection.Companies();
  ASSERT_EQ(companies.size(), 2);
  EXPECT_EQ(companies[0], (QPair<int, QString>(1, "EMPRESA UNO")));
  EXPECT_EQ(companies[1], (QPair<int, QString>(2, "EMPRESA DOS")));
}

TEST_F(SDCOMConnectionServerTest, RefusedSignInsLeaveItDisconnectedAndNeverShowThePassword) {
  // Set spoils one global after SetUp has filled them all, so each refusal has a single cause.
  struct TCase {
    const char *Name;
    std::function<void(const testing::TClientDataDatabase &)> Set;
    QString Message;
  };
  // A wrong password and an unknown user give the same text, so the message does not tell which of
  // the two failed.
  const TCase cases[] = {
      {"wrong password", [](const auto &) { gStParPas = "no-es-" + gStParPas; },
       "Usuario o contraseña incorrectos"},
      {"unknown user", [](const auto &) { gStParUsu = "NADIE"; },
       "Usuario o contraseña incorrectos"},
      {"missing database", [](const auto &d) { gStAliasCnx = d.Dir() + "/otra.db"; },
       "No existe la base de datos " + db.Dir() + "/otra.db"},
      {"other protocol", [](const auto &) { gStProtocolo = "dcom"; },
       "Protocolo de conexión no disponible: dcom"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Run again for each case, because the previous one left a spoiled global behind. Without it
    // the wrong password of the first case would still be there in the later ones.
    SetUp();
    c.Set(db);
    try {
      connection.Open();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EDatabaseError &e) {
      EXPECT_EQ(e.Message(), c.Message);
      // In the first case the password tried contains the real one after a prefix, so a message
      // that repeated the tried password would fail here too.
      EXPECT_FALSE(e.Message().contains(db.Password()));
    }
    EXPECT_FALSE(connection.Connected());
    EXPECT_TRUE(gStCodiUsua.isEmpty());
  }
}

TEST_F(SDCOMConnectionServerTest, ProvidersAndMethodsConnectOnDemand) {
  data::TParams params;
  params.Add("PSM_COD_EMPR", TFieldType::ftSmallint, 1);
  // There is no Open in this test: the first fetch has to sign in by itself, which the next check
  // confirms.
  const TDataPacket tree = connection.FetchProvider("DtsPGnAplad", "", params);
  EXPECT_TRUE(connection.Connected());
  ASSERT_EQ(tree.Rows.size(), 2u);
  EXPECT_EQ(tree.Rows[1][4].toString(), "Listado");

  // The server's date is held between two local readings. This works because the embedded server
  // is expected to read the same clock.
  const double before = data::DateTimeToTDateTime(QDateTime::currentDateTime());
  const double server = connection.AppServer().CallMethod("BuscarFechaServidor").toDouble();
  const double after = data::DateTimeToTDateTime(QDateTime::currentDateTime());
  EXPECT_LE(before, server);
  EXPECT_LE(server, after);
}

TEST_F(SDCOMConnectionServerTest, CompanyTheUserMayNotUseIsRefused) {
  // Must be set before Open, which reads it to sign in; SetUp left another user there.
  gStParUsu = "CONSULTA";
  connection.Open();
  connection.SetCompany(1);
  try {
    connection.SetCompany(2);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(), "El usuario CONSULTA no tiene acceso a la empresa 2");
  }
  EXPECT_EQ(connection.Company(), 1);
}

} // namespace
} // namespace zplexar::framework
