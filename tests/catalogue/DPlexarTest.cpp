/*
 * Tests the TDtmPlexar data module at three depths: on a scripted in-memory session, on the
 * embedded server with a small fixture database, and on a seeded demo database. Each fixture
 * resets the session globals, gets a connection ready and then hands it to the module, whose data
 * sets reach the server through it. The company lives in two places, the connection and the
 * application tag, and the server-backed tests set both. New rows take their audit values in an
 * insert handler that asks the server for the time, so a failing time call must undo the insert.
 * The last tests register a generation, prepare its data object and then have the module store its
 * keys and context, in that order.
 */
#include "catalogue/DPlexar.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "seed/DemoSeed.h"
#include "server/AppServer.h"
#include "server/SqliteStorage.h"

#include "fixtures/BloqueoBase.h"
#include "fixtures/ClientDataDatabase.h"
#include "fixtures/ExpectThrow.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zplexar::catalogue {
namespace {

using data::SClientDataSet;
using data::TDataPacket;
using data::TFieldType;
using rtl::EDatabaseError;

// A signed-in session in memory: serves empty packets with the asked provider's
// columns and answers BuscarFechaServidor with a fixed server time.
class TFakeSession : public server::IAppServerSession {
public:
  // Answers CallMethod by method name. Left empty, each call returns an invalid QVariant instead
  // of throwing.
  std::function<QVariant(const QString &)> OnCall;
  std::map<QString, TDataPacket> Packets;
  QStringList Fetched;

  QString UserCode() const override { return "ADMIN"; }
  bool UserAudit() const override { return true; }
  QList<QPair<int, QString>> Companies() override { return {{1, "UNO"}, {2, "DOS"}}; }
  void SetCompany(int pInCodEmpr) override { m_company = pInCodEmpr; }
  int Company() const override { return m_company; }
  TDataPacket Fetch(const QString &pStProvider, const QString &, const data::TParams &) override {
    Fetched << pStProvider;
    // The map's operator[] creates an empty packet for a provider that was not set up, so such a
    // fetch yields no columns rather than an error.
    return Packets[pStProvider];
  }
  data::TApplyResult ApplyUpdates(const QString &, const std::vector<data::TDeltaRow> &,
                                  int) override {
    return {};
  }
  QVariant CallMethod(const QString &pStMethod, QVariantList &) override {
    return OnCall ? OnCall(pStMethod) : QVariant();
  }

private:
  int m_company = 0;
};

// Copies only the field definitions, never rows, so a data set opened on the packet has matching
// columns and a record count of 0.
TDataPacket PacketOf(const SClientDataSet &pDataSet) {
  TDataPacket p;
  for (int i = 0; i < pDataSet.FieldCount(); ++i)
    p.FieldDefs.push_back(pDataSet.Field(i)->Def());
  return p;
}

class DPlexarFakeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The globals are shared by the whole process, so they are reset before and after each test to
    // keep a tag or user from leaking into the next one.
    framework::ResetSessionGlobals();
    auto session = std::make_unique<TFakeSession>();
    // The raw pointer is taken before the session is moved into the connection; after the move it
    // is the only way for a test to change the answers.
    fake = session.get();
    // The packets are built from the module's own persistent fields, so opening these two data
    // sets cannot fail on a column mismatch.
    fake->Packets["SPrvdrGnDgpla"] = PacketOf(*dtm.SClntDtStGnDgpla);
    fake->Packets["SPrvdrGnDcpla"] = PacketOf(*dtm.SClntDtStGnDcpla);
    // A server time counts days, with the time of day as the fraction: the .5 in 45000.5 is noon.
    fake->OnCall = [](const QString &m) {
      return m == "BuscarFechaServidor" ? QVariant(45000.5) : QVariant();
    };
    connection.AttachSession(std::move(session));
    dtm.SetConnection(&connection);
  }
  void TearDown() override { framework::ResetSessionGlobals(); }

  // Declared before dtm so that it is destroyed after it; the module never sees its connection die
  // during teardown.
  framework::SDCOMConnection connection;
  TDtmPlexar dtm;
  TFakeSession *fake = nullptr; // Not owned.
};

TEST_F(DPlexarFakeTest, SetConnectionBindsEveryDataSet) {
  // The data sets are found as QObject children of the module, so one created without the module
  // as an ancestor would be missed here and change the count.
  const auto all = dtm.findChildren<SClientDataSet *>();
  EXPECT_EQ(all.size(), 10);
  for (SClientDataSet *ds : all) {
    SCOPED_TRACE(ds->objectName().toStdString());
    EXPECT_EQ(ds->RemoteServer(), &connection);
  }
  // A null connection is a valid argument and must clear the link in every data set, not only in
  // the module.
  dtm.SetConnection(nullptr);
  for (SClientDataSet *ds : all)
    EXPECT_EQ(ds->RemoteServer(), nullptr);
}

TEST(DPlexarLinks, AConnectionThatGoesUnbindsEveryDataSet) {
  TDtmPlexar dtm;
  auto connection = std::make_unique<framework::SDCOMConnection>();
  dtm.SetConnection(connection.get());
  // Destroying the connection without telling the module first is the point: the module and its
  // data sets must drop their pointers by themselves, or they would dangle.
  connection.reset();
  EXPECT_EQ(dtm.Connection(), nullptr);
  for (SClientDataSet *ds : dtm.findChildren<SClientDataSet *>())
    EXPECT_EQ(ds->RemoteServer(), nullptr) << ds->objectName().toStdString();
}

TEST(DPlexarLinks, AFunctionEndsWithItsContextAndAPlainOneStays) {
  TDtmPlexar dtm;
  auto contexto = std::make_unique<QObject>();
  // The context object bounds the life of the connected function. Once it is destroyed the member
  // must test as empty, so that a caller checking it does not run a lambda whose owner is gone.
  dtm.OnDeletrearNumero.Conectar(contexto.get(),
                                 [](const QString &pStValor, const QString &) { return pStValor; });
  ASSERT_TRUE(dtm.OnDeletrearNumero);
  EXPECT_EQ(dtm.OnDeletrearNumero(QStringLiteral("7"), QString()), QStringLiteral("7"));
  contexto.reset();
  EXPECT_FALSE(dtm.OnDeletrearNumero);
  // A plain function has no context to end with; replacing it with nothing ends it.
  dtm.OnDeletrearNumero = [](const QString &, const QString &) { return QStringLiteral("x"); };
  EXPECT_TRUE(dtm.OnDeletrearNumero);
  dtm.OnDeletrearNumero.Desconectar();
  EXPECT_FALSE(dtm.OnDeletrearNumero);
}

TEST_F(DPlexarFakeTest, NewRowsGetTheAuditDefaultsWithTheServersTime) {
  // The tag is the only place where this test sets a company, so the 7 expected in COD_EMPR has to
  // come from there.
  framework::Application().SetTag(7);
  for (SClientDataSet *ds : {dtm.SClntDtStGnDgpla, dtm.SClntDtStGnDcpla}) {
    SCOPED_TRACE(ds->objectName().toStdString());
    ds->Open();
    ds->Insert();
    EXPECT_EQ(ds->FieldByName("ACT_USUA")->AsString(), "ADMIN");
    EXPECT_EQ(ds->FieldByName("ACT_ESTA")->AsString(), "A");
    EXPECT_DOUBLE_EQ(ds->FieldByName("ACT_HORA")->AsDateTime(), 45000.5);
    // The server answers with a plain double, yet the field must hold a real date and time;
    // comparing AsDateTime alone would not show the difference.
    EXPECT_EQ(ds->FieldByName("ACT_HORA")->Value().typeId(), QMetaType::QDateTime);
    EXPECT_EQ(ds->FieldByName("COD_EMPR")->AsInteger(), 7);
    // The handlers do not post.
    EXPECT_EQ(ds->State(), data::TDataSetState::dsInsert);
    // Drops the unposted row, so that closing has nothing pending to deal with.
    ds->Cancel();
    ds->Close();
  }
}

TEST_F(DPlexarFakeTest, AuditFieldsAreSetUserStateTimeCompanyInThatOrder) {
  framework::Application().SetTag(3);
  SClientDataSet *ds = dtm.SClntDtStGnDgpla;
  QStringList seenAtTimeCall;
  // The time call serves as a probe in the middle of the handler: it notes which audit fields are
  // already filled at that moment. User and state must be there, time and company not yet. A
  // second time call would add more names to the list and fail the comparison as well.
  fake->OnCall = [&](const QString &) {
    for (const char *name : {"ACT_USUA", "ACT_ESTA", "ACT_HORA", "COD_EMPR"})
      if (!ds->FieldByName(name)->IsNull())
        seenAtTimeCall << name;
    return QVariant(45000.0);
  };
  ds->Open();
  ds->Insert();
  EXPECT_EQ(seenAtTimeCall, (QStringList{"ACT_USUA", "ACT_ESTA"}));
}

TEST_F(DPlexarFakeTest, CompanyOfANewRowFollowsTheCurrentCompany) {
  SClientDataSet *ds = dtm.SClntDtStGnDcpla;
  ds->Open();
  // Going back to 1 after 2 shows that the company is read again for each row; a value kept from
  // the first insert would fail on the second turn.
  for (int company : {1, 2, 1}) {
    SCOPED_TRACE(company);
    framework::Application().SetTag(company);
    ds->Insert();
    EXPECT_EQ(ds->FieldByName("COD_EMPR")->AsInteger(), company);
    ds->Cancel();
  }
}

TEST_F(DPlexarFakeTest, FailingTimeCallPropagatesAndCancelsTheInsert) {
  // Each case is one way for the time call to go wrong: an exception from the server, which must
  // arrive with its text unchanged, and an answer that cannot be turned into a time, which the
  // module must report itself.
  struct TCase {
    const char *Name;
    std::function<QVariant(const QString &)> Call;
    const char *Message;
  };
  const TCase cases[] = {
      {"method fails",
       [](const QString &) -> QVariant { throw EDatabaseError("Servidor no disponible"); },
       "Servidor no disponible"},
      {"not a number", [](const QString &) { return QVariant("ayer"); },
       "'ayer' no es una fecha y hora válida del servidor"},
  };
  SClientDataSet *ds = dtm.SClntDtStGnDgpla;
  // Opened once for both cases, so the second also shows that the data set still works after the
  // first failed insert.
  ds->Open();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    fake->OnCall = c.Call;
    try {
      ds->Insert();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message().toStdString(), c.Message);
    }
    // The exception must not leave a half-filled row behind: the data set is back in browse state
    // and still empty.
    EXPECT_EQ(ds->State(), data::TDataSetState::dsBrowse);
    EXPECT_EQ(ds->RecordCount(), 0);
  }
}

TEST(DPlexarTest, InsertWithoutConnectionFailsClearly) {
  TDtmPlexar dtm;
  // Declared after dtm, because its handler refers to the module and must not outlive it.
  data::TMemDataSet rows;
  // Drive the handler directly: without a connection the dataset cannot even open.
  data::TDataPacket p;
  for (int i = 0; i < dtm.SClntDtStGnDgpla->FieldCount(); ++i)
    p.FieldDefs.push_back(dtm.SClntDtStGnDgpla->Field(i)->Def());
  // The expected message starts with this name, which shows that the handler reports the data set
  // it was given and not SClntDtStGnDgpla.
  rows.setObjectName("Filas");
  rows.SetData(p);
  rows.Open();
  // An exception thrown in the handler has to come out of Insert and cancel the new row, as with a
  // failed time call.
  rows.OnNewRecord = [&](data::TDataSet &d) { dtm.SClntDtStGnDgplaNewRecord(d); };
  EXPECT_THROW_MSG(rows.Insert(), EDatabaseError,
                   "Filas: falta la conexión con el servidor de aplicaciones");
  EXPECT_EQ(rows.RecordCount(), 0);
}

// The data module against the embedded server on a real database file.
class DPlexarServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    framework::ResetSessionGlobals();
    // Open takes no arguments: protocol, database file, user and password have to be in the
    // globals before it is called.
    framework::gStProtocolo = "embedded";
    framework::gStAliasCnx = db.File();
    framework::gStParUsu = "ADMIN";
    framework::gStParPas = db.Password();
    connection.Open();
    SelectCompany(1);
    dtm.SetConnection(&connection);
  }
  void TearDown() override { framework::ResetSessionGlobals(); }
  // Changes the company on both sides at once. The session decides what the server works with,
  // while the tag feeds the defaults of new rows and the query parameters; setting only one would
  // let them disagree.
  void SelectCompany(int pInCompany) {
    connection.SetCompany(pInCompany);
    framework::Application().SetTag(pInCompany);
  }
  static void Set(SClientDataSet *pDataSet, const char *pName, const QVariant &pValue) {
    pDataSet->ParamByName(pName).Value = pValue;
  }

  // The order matters on destruction, which runs backwards: first the module, then the connection,
  // and the database last, when nothing uses it any more.
  testing::TClientDataDatabase db;
  framework::SDCOMConnection connection;
  TDtmPlexar dtm;
};

TEST_F(DPlexarServerTest, EveryDataSetWithPersistentFieldsOpensAndMatchesTheServersColumns) {
  // Parameter names differ from one data set to another, such as PSM_COD_EMPR, COD_EMPR and
  // P_COD_EMPR for the company, so each is filled by its own name.
  Set(dtm.QryGnAplad, "PSM_COD_EMPR", 1);
  Set(dtm.QryGnPepla, "PSM_COD_EMPR", 1);
  Set(dtm.QryGnPepla, "PIN_COD_PPLA", 101);
  Set(dtm.QryGnPepla, "PST_COD_USUA", "ADMIN");
  Set(dtm.SClntDtStGnDetid, "COD_EMPR", 1);
  Set(dtm.SClntDtStGnDetid, "COD_TIPO", 1);
  Set(dtm.SClntDtStGnGrpla, "P_COD_EMPR", 1);
  Set(dtm.SClntDtStGnGrpla, "P_COD_PPLA", 101);
  Set(dtm.QryGnDplad, "PSM_COD_EMPR", 1);
  Set(dtm.QryGnDplad, "PIN_COD_PPLA", 101);
  // Rows is the count the fixture database gives for the parameters above. A 0 still matters,
  // since an empty result carries its columns and they are compared all the same.
  struct TCase {
    SClientDataSet *DataSet;
    int Rows;
  };
  const TCase cases[] = {
      {dtm.QryPlexar, 0},        {dtm.QryGnAplad, 2},       {dtm.QryGnPepla, 1},
      {dtm.SClntDtStGnDetid, 1}, {dtm.SClntDtStGnDgpla, 0}, {dtm.SClntDtStGnDcpla, 0},
      {dtm.SClntDtStGnGrpla, 1}, {dtm.QryGnDplad, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.DataSet->objectName().toStdString());
    // Stops the test at once, since the checks that follow need an open data set.
    ASSERT_NO_THROW(c.DataSet->Open());
    EXPECT_EQ(c.DataSet->RecordCount(), c.Rows);
    const auto &defs = c.DataSet->FieldDefs();
    // The sizes must agree before the loop, which uses an index from the server's definitions to
    // reach the module's fields.
    ASSERT_EQ(defs.size(), static_cast<size_t>(c.DataSet->FieldCount()));
    for (size_t i = 0; i < defs.size(); ++i) {
      const data::TField *field = c.DataSet->Field(static_cast<int>(i));
      SCOPED_TRACE(field->FieldName().toStdString());
      // Same columns in the same order, as the server declares them.
      EXPECT_EQ(defs[i].Name, field->FieldName());
      EXPECT_EQ(defs[i].DataType, field->DataType());
      EXPECT_EQ(defs[i].Size, field->Size());
      EXPECT_EQ(defs[i].Required, field->Required());
    }
    c.DataSet->Close();
  }
}

TEST_F(DPlexarServerTest, InsertedKeyRowIsAppliedWithTheServersAuditValues) {
  SClientDataSet *ds = dtm.SClntDtStGnDgpla;
  ds->Open();
  // The server time is read just before and just after the insert, so the stored time can be
  // checked against a range without controlling the clock.
  const QVariant before = connection.AppServer().CallMethod("BuscarFechaServidor");
  ds->Insert();
  const QVariant after = connection.AppServer().CallMethod("BuscarFechaServidor");
  // Only the key columns are set by hand; the four audit columns come from the insert handler.
  ds->FieldByName("RMT_GENE")->SetAsInteger(1);
  ds->FieldByName("KEY_VALU")->SetAsString("10");
  ds->FieldByName("TIP_KEYS")->SetAsString("6");
  ds->FieldByName("NOM_KEYS")->SetAsString("COD_EMPL");
  // An error limit of -1 means that the apply is not cut short however many rows fail. The result
  // is the number of errors, and with 0 the change log must be empty afterwards.
  EXPECT_EQ(ds->ApplyUpdates(-1), 0);
  EXPECT_EQ(ds->ChangeCount(), 0);

  // Read straight from the table and not through the data set, which would also show values that
  // were never stored.
  const TDataPacket stored = db.Query("SELECT ACT_USUA, ACT_ESTA, ACT_HORA, COD_EMPR, RMT_GENE, "
                                      "NOM_KEYS, TIP_KEYS, KEY_VALU FROM GN_DGPLA");
  ASSERT_EQ(stored.Rows.size(), 1u);
  const QVariantList &row = stored.Rows[0];
  EXPECT_EQ(row[0].toString(), "ADMIN");
  EXPECT_EQ(row[1].toString(), "A");
  const double when = data::DateTimeToTDateTime(row[2].toDateTime());
  // 86400000 is the number of milliseconds in a day, so the range is widened by one millisecond at
  // each end. This absorbs rounding between the double and the stored date and time.
  EXPECT_GE(when, before.toDouble() - 1.0 / 86400000);
  EXPECT_LE(when, after.toDouble() + 1.0 / 86400000);
  EXPECT_EQ(row[3].toInt(), 1);
  EXPECT_EQ(row[4].toInt(), 1);
  EXPECT_EQ(row[5].toString(), "COD_EMPL");
  EXPECT_EQ(row[6].toString(), "6");
  EXPECT_EQ(row[7].toString(), "10");
}

TEST_F(DPlexarServerTest, CompanyChangeReachesNewRowsAndQueriesWithoutRecreatingTheModule) {
  struct TCase {
    int Company;
    const char *FirstNode;
  };
  // The first company comes back at the end to show that nothing of the second one stays behind in
  // the module.
  const TCase cases[] = {{1, "Carpeta uno"}, {2, "Carpeta dos"}, {1, "Carpeta uno"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Company);
    SelectCompany(c.Company);
    // A parameter takes effect when the query is opened, so the data set is closed before the
    // value changes and opened again after it.
    dtm.QryGnAplad->Close();
    Set(dtm.QryGnAplad, "PSM_COD_EMPR", framework::Application().Tag());
    dtm.QryGnAplad->Open();
    EXPECT_EQ(dtm.QryGnAplad->FieldByName("NOM_APLA")->AsString(), c.FirstNode);
    dtm.SClntDtStGnDcpla->Close();
    dtm.SClntDtStGnDcpla->Open();
    dtm.SClntDtStGnDcpla->Insert();
    // The same module object serves all three turns, so the new row has to pick up the tag as it
    // is now.
    EXPECT_EQ(dtm.SClntDtStGnDcpla->FieldByName("COD_EMPR")->AsInteger(), c.Company);
    dtm.SClntDtStGnDcpla->Cancel();
  }
}

TEST_F(DPlexarServerTest, RejectedRowStaysInTheLogWithTheServersReason) {
  SClientDataSet *ds = dtm.SClntDtStGnDgpla;
  ds->Open();
  ds->Insert();
  // Generation 999 does not exist, which only the server can tell: the row is accepted locally and
  // refused when it is applied.
  ds->FieldByName("RMT_GENE")->SetAsInteger(999);
  ds->FieldByName("KEY_VALU")->SetAsString("10");
  ds->FieldByName("TIP_KEYS")->SetAsString("6");
  ds->FieldByName("NOM_KEYS")->SetAsString("COD_EMPL");
  EXPECT_EQ(ds->ApplyUpdates(-1), 1);
  EXPECT_EQ(ds->LastApplyErrors(), QStringList{"La generación 999 no existe en la empresa 1"});
  // A refused row is not lost. It stays in the change log, so the user could correct it and apply
  // it again.
  EXPECT_EQ(ds->ChangeCount(), 1);
  // Giving up the pending insert empties the log and also removes the row from the data set,
  // because it never existed on the server.
  ds->CancelUpdates();
  EXPECT_EQ(ds->ChangeCount(), 0);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(db.Query("SELECT * FROM GN_DGPLA").Rows.empty());
}

TEST_F(DPlexarServerTest, RefusedCommandTextIsAClearErrorThroughTheDataSetAndChangesNothing) {
  struct TCase {
    const char *Text;
    const char *Message;
  };
  // The cases are a plain write, a write hidden behind a valid read, and a write that begins like
  // a query with WITH. Checking only the first word would let the last two through.
  const TCase cases[] = {
      {"DELETE FROM BI_EMPLE", "Sentencia no permitida: solo se admiten consultas de lectura"},
      {"SELECT COD_EMPL FROM BI_EMPLE; DELETE FROM BI_EMPLE",
       "Sentencia no permitida: solo se admite una sentencia por consulta"},
      {"WITH x AS (SELECT 1) DELETE FROM BI_EMPLE",
       "Sentencia no permitida: solo se admiten consultas de lectura"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    // Setting the text is outside the try block: the refusal is expected from Open, when the text
    // reaches the server.
    dtm.QryDQBE->SetCommandText(c.Text);
    try {
      dtm.QryDQBE->Open();
      ADD_FAILURE() << "no exception";
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message().toStdString(), c.Message);
    }
    EXPECT_FALSE(dtm.QryDQBE->Active());
    // The two employees are counted after each refusal, so a statement that ran in spite of the
    // error would be noticed.
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM BI_EMPLE").Rows[0][0].toInt(), 2);
  }
  // A read through the same dataset works, its fields made from the packet.
  dtm.QryDQBE->SetCommandText("SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR "
                              "ORDER BY COD_EMPL");
  // The parameter is added by hand with its type, since the SQL was only given at run time.
  dtm.QryDQBE->Params().Add("PSM_COD_EMPR", TFieldType::ftSmallint, 1);
  dtm.QryDQBE->Open();
  EXPECT_EQ(dtm.QryDQBE->RecordCount(), 2);
  EXPECT_EQ(dtm.QryDQBE->FieldByName("NOM_EMPL")->AsString(), "ANA");
}

// The data module on the demo database, through a whole generation's records.
class DPlexarDemoTest : public ::testing::Test {
protected:
  void SetUp() override {
    const QString file = dir.filePath("demo.db");
    // A new random password for each test; seeding and sign-in share it through this variable.
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Sign-in stays fast: the demo users get the cheapest hash.
    qputenv("ZPLEXAR_PBKDF2_ITERATIONS", "1");
    {
      // The storage exists only inside this block, so the seeding handle on the file is closed
      // before the connection opens it. Create is needed because the temporary directory starts
      // empty.
      server::TSqliteOptions options;
      options.Create = true;
      auto storage = server::SqliteStorage::Open(file, options);
      server::SembrarDemo(*storage, password);
    }
    // The protocol is not set here, unlike in the server fixture, so sign-in relies on what the
    // reset leaves in gStProtocolo.
    framework::ResetSessionGlobals();
    framework::gStAliasCnx = file;
    framework::gStParUsu = "ADMIN";
    framework::gStParPas = password;
    connection.Open();
    connection.SetCompany(1);
    framework::Application().SetTag(1);
    dtm.SetConnection(&connection);
  }
  void TearDown() override {
    // Repeated here because a failed assertion leaves the busy test before its own cleanup, and
    // the short wait would then reach later tests in this process.
    qunsetenv("ZPLEXAR_DB_BUSY_TIMEOUT_MS");
    framework::ResetSessionGlobals();
  }
  QString File() const { return dir.filePath("demo.db"); }
  // Closes first, so it can be called again with another document. The row count is only expected,
  // not asserted, so the data set is returned even when the count is wrong.
  SClientDataSet *OpenGrant(int pInCodPpla) {
    SClientDataSet *grant = dtm.QryGnPepla;
    grant->Close();
    grant->ParamByName("PSM_COD_EMPR").Value = framework::Application().Tag();
    grant->ParamByName("PIN_COD_PPLA").Value = pInCodPpla;
    grant->ParamByName("PST_COD_USUA").Value = framework::gStCodiUsua;
    grant->Open();
    EXPECT_EQ(grant->RecordCount(), 1);
    return grant;
  }
  // The data object of the session's current generation: the first three
  // employees of company 1, the company as its one parameter.
  void PrepareThreeEmployees() {
    const QByteArray xml("<ParamsInfo><ParamNode><DataType>2</DataType><DataName>P_COD_EMPR"
                         "</DataName><DataValue>1</DataValue></ParamNode></ParamsInfo>");
    // The first argument bundles the inputs: the SQL, its parameters as base64 text of the XML,
    // and a number. The other two are placeholders that the call fills in, with args[2] holding
    // the error text printed when the result is not 0.
    QVariantList args{QVariantList{"SELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = "
                                   ":P_COD_EMPR AND COD_EMPL BETWEEN 1001 AND 1003 ORDER BY "
                                   "COD_EMPL",
                                   QString::fromLatin1(xml.toBase64()), 1},
                      QVariant(), QString()};
    EXPECT_EQ(connection.AppServer().CallMethod("PrepareDataObject", args).toInt(), 0)
        << args[2].toString().toStdString();
  }
  // KEY_VALU of the generation's stored key rows, in key order.
  QStringList StoredKeys(int pInGeneration) {
    // Uses a storage of its own, so it sees only what has really been committed and nothing from
    // the module's change log. Key order is text order, which agrees with number order here
    // because all keys have four digits.
    auto storage = server::SqliteStorage::Open(File(), {});
    data::TParams key;
    key.Add("G", TFieldType::ftInteger, pInGeneration);
    QStringList keys;
    for (const QVariantList &row :
         storage->Query("SELECT KEY_VALU FROM GN_DGPLA WHERE RMT_GENE = :G ORDER BY KEY_VALU", key)
             .Rows)
      keys << row.at(0).toString();
    return keys;
  }
  const QStringList kThreeEmployees{"1001", "1002", "1003"};
  // Logs a generation of document 201 and returns its number, which comes back as the first item
  // of args[1]. If that list is empty, value(0) gives an invalid value and the result is 0. The
  // last input is new on each call, so two calls with the same name stay apart.
  int Register(const QString &pStNomPpla) {
    QVariantList args{QVariantList{QByteArray("%PDF-1.4 prueba"), 1.0, 201, QString(), pStNomPpla,
                                   "N", QUuid::createUuid().toString()},
                      QVariant(), QString()};
    EXPECT_EQ(connection.AppServer().CallMethod("AddGenerationLogToDatabase", args).toInt(), 0)
        << args[2].toString().toStdString();
    return args[1].toList().value(0).toInt();
  }

  // Declared first so that the directory is removed last, after the connection to the file inside
  // it is gone.
  QTemporaryDir dir;
  framework::SDCOMConnection connection;
  TDtmPlexar dtm;
};

TEST_F(DPlexarDemoTest, KeysAndContextOfAGenerationAreAppliedAndReadBack) {
  SClientDataSet *grant = OpenGrant(201);
  // These assertions check that the demo data is fit for the test: the document and its type must
  // carry the marks S and a key column, or the later checks would prove nothing.
  ASSERT_EQ(grant->FieldByName("MAN_INGD")->AsString(), "S");
  const QString keyColumn = grant->FieldByName("KEY_FLDS")->AsString();
  ASSERT_EQ(keyColumn, "COD_EMPL");
  SClientDataSet *type = dtm.SClntDtStGnDetid;
  type->ParamByName("COD_EMPR").Value = framework::Application().Tag();
  type->ParamByName("COD_TIPO").Value = grant->FieldByName("COD_TIPO")->AsInteger();
  type->Open();
  ASSERT_EQ(type->RecordCount(), 1);
  ASSERT_EQ(type->FieldByName("MAN_CONT")->AsString(), "S");

  const int generation = Register(grant->FieldByName("NOM_PPLA")->AsString());
  ASSERT_GT(generation, 0);
  // Called after Register, because the data object belongs to the session's current generation.
  PrepareThreeEmployees();

  EXPECT_EQ(dtm.FillInfoDetailOnReport(generation), QStringList());
  // The module closes the data set when it is done, so opening it below reads the rows back from
  // the server.
  EXPECT_FALSE(dtm.SClntDtStGnDgpla->Active());

  SClientDataSet *keys = dtm.SClntDtStGnDgpla;
  keys->Open();
  QStringList stored;
  for (keys->First(); !keys->Eof(); keys->Next()) {
    EXPECT_EQ(keys->FieldByName("RMT_GENE")->AsInteger(), generation);
    EXPECT_EQ(keys->FieldByName("ACT_ESTA")->AsString(), "A");
    EXPECT_EQ(keys->FieldByName("ACT_USUA")->AsString(), "ADMIN");
    EXPECT_EQ(keys->FieldByName("COD_EMPR")->AsInteger(), 1);
    // COD_EMPL is NUMERIC: a float column, type ordinal 6.
    EXPECT_EQ(keys->FieldByName("TIP_KEYS")->AsString(), "6");
    EXPECT_EQ(keys->FieldByName("NOM_KEYS")->AsString(), keyColumn);
    stored << keys->FieldByName("KEY_VALU")->AsString();
  }
  EXPECT_EQ(stored, kThreeEmployees);
  keys->Close();

  ASSERT_TRUE(dtm.FillInfoOnContext(generation));
  SClientDataSet *context = dtm.SClntDtStGnDcpla;
  const char *texts[] = {"CON_JUAD", "CON_DOCU", "CON_PROC", "CON_PROT", "CON_TECN", "CON_ADMO"};
  // Posted, not applied: nothing on the server until the clerk has seen it.
  EXPECT_EQ(context->ChangeCount(), 1);
  EXPECT_EQ(context->FieldByName("RMT_GENE")->AsInteger(), generation);
  for (const char *name : texts) {
    SCOPED_TRACE(name);
    // Compared as raw values and not as strings, so a null text in the type must stay null in the
    // context instead of becoming an empty string.
    EXPECT_EQ(context->FieldByName(name)->Value(), type->FieldByName(name)->Value());
  }
  // The viewer edits the posted row before it is applied.
  context->Edit();
  context->FieldByName("CON_ADMO")->SetAsString("Revisado");
  context->Post();
  // Editing an inserted row that has not been applied must fold into the pending insert, so the
  // server gets one row with the final text.
  EXPECT_EQ(context->ChangeCount(), 1);
  ASSERT_EQ(context->ApplyUpdates(-1), 0) << context->LastApplyErrors().join('\n').toStdString();
  // Closing and opening again replaces the local rows by the server's, so the checks that follow
  // prove what was stored.
  context->Close();
  context->Open();
  ASSERT_EQ(context->RecordCount(), 1);
  EXPECT_EQ(context->FieldByName("RMT_GENE")->AsInteger(), generation);
  for (const char *name : texts) {
    SCOPED_TRACE(name);
    // Compares the characters; comparing the two pointers would depend on whether equal literals
    // share one address.
    if (QLatin1String(name) == QLatin1String("CON_ADMO"))
      EXPECT_EQ(context->FieldByName(name)->AsString(), "Revisado");
    else
      EXPECT_EQ(context->FieldByName(name)->Value(), type->FieldByName(name)->Value());
  }
}

TEST_F(DPlexarDemoTest, KeyRowsWaitOutADatabaseHeldForAWhileAndSaySoWhenHeldPastTheWait) {
  qputenv("ZPLEXAR_DB_BUSY_TIMEOUT_MS", "200");
  // The session reads its wait when it signs in.
  connection.Close();
  connection.Open();
  // Signing in again starts a new session, so the company has to be chosen again. The tag keeps
  // its 1 from SetUp.
  connection.SetCompany(1);
  OpenGrant(201);
  const int held = Register("Certificado laboral");
  PrepareThreeEmployees();
  {
    // Longer than one wait of the server, well inside all of them.
    fixtures::TBloqueo lock(File(), 300);
    EXPECT_EQ(dtm.FillInfoDetailOnReport(held), QStringList());
  }
  EXPECT_EQ(StoredKeys(held), kThreeEmployees);

  // A second generation, so the failing case starts without stored keys and the 0 of 3 in the
  // message is exact.
  const int lost = Register("Certificado laboral");
  PrepareThreeEmployees();
  {
    // With -1 the lock has no time limit and is held until the end of this block, which outlasts
    // any number of waits.
    fixtures::TBloqueo lock(File(), -1);
    try {
      (void)dtm.FillInfoDetailOnReport(lost);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EDatabaseBusy &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("No se guardaron todos los valores clave de la generación %1 (0 de "
                               "3 guardados): La base de datos %2 está bloqueada por otro proceso")
                    .arg(lost)
                    .arg(File()));
    }
    // The failed rows must not stay pending in the data set, or the next fill would send them
    // twice.
    EXPECT_EQ(dtm.SClntDtStGnDgpla->ChangeCount(), 0);
  }
  EXPECT_TRUE(StoredKeys(lost).isEmpty());
  // Nothing was marked done: once the lock is gone the same rows go in.
  EXPECT_EQ(dtm.FillInfoDetailOnReport(lost), QStringList());
  // The data object was not prepared again, so the failed attempt must have left it usable for the
  // retry.
  EXPECT_EQ(StoredKeys(lost), kThreeEmployees);
  qunsetenv("ZPLEXAR_DB_BUSY_TIMEOUT_MS");
}

} // namespace
} // namespace zplexar::catalogue
