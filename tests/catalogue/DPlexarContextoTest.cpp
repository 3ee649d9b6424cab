/*
 * Checks what TDtmPlexar records about a report generation: the key value of each detail row, and
 * a context row copied from the document type. An in-memory session stands in for the server;
 * tests store packets in it by provider name, open the grant, call FillInfoDetailOnReport or
 * FillInfoOnContext, and then look at what reached the session or stayed pending in the data set.
 * A packet must be stored before its data set opens, because the session answers with whatever it
 * holds at that moment. The connection owns the session, and the fixture keeps a plain pointer to
 * it for setup and checks.
 */
#include "catalogue/DPlexar.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "server/AppServer.h"

#include <gtest/gtest.h>

#include <map>

namespace zplexar::catalogue {
namespace {

using data::SClientDataSet;
using data::TDataPacket;
using data::TDeltaRow;
using data::TFieldType;

// A session that serves fixed packets and keeps every applied row and every
// apply; a row whose KEY_VALU is "RECHAZO" is rejected alone the way a server
// constraint would (the others of its apply stay), and one whose KEY_VALU is
// "OCUPADA" meets a database held past the wait (nothing of its apply stays).
class TContextSession : public server::IAppServerSession {
public:
  // Keyed by provider name. Fetch reads it with operator[], so a provider without an entry gets an
  // empty packet that has no fields.
  std::map<QString, TDataPacket> Packets;
  // Accepted rows only, appended across applies in the order of each delta.
  std::map<QString, std::vector<TDeltaRow>> Applied;
  // Also counts applies that end in an exception, because the increment comes before the rows are
  // examined.
  std::map<QString, int> Applies;
  // Shows whether a data set was fetched at all, even when its packet had no rows.
  QStringList Fetched;
  bool TimeFails = false;

  QString UserCode() const override { return QStringLiteral("ADMIN"); }
  bool UserAudit() const override { return false; }
  QList<QPair<int, QString>> Companies() override { return {{1, QStringLiteral("UNO")}}; }
  void SetCompany(int) override {}
  int Company() const override { return 1; }
  // Command text and parameters are ignored, so these tests say nothing about how a query is
  // filtered.
  TDataPacket Fetch(const QString &pStProvider, const QString &, const data::TParams &) override {
    Fetched << pStProvider;
    return Packets[pStProvider];
  }
  data::TApplyResult ApplyUpdates(const QString &pStProvider, const std::vector<TDeltaRow> &pDelta,
                                  int) override {
    ++Applies[pStProvider];
    data::TApplyResult result;
    // The whole delta is searched before anything is stored, so the exception leaves Applied
    // untouched. With keys 1, OCUPADA, 3 not even row 1 is kept.
    for (const auto &row : pDelta)
      if (row.Values.value(QStringLiteral("KEY_VALU")).toString() == QLatin1String("OCUPADA"))
        throw rtl::EDatabaseBusy(QStringLiteral("La base de datos demo.db está bloqueada por otro "
                                                "proceso"));
    // Rejects row by row. With keys 1, RECHAZO, 3 the result has ErrorCount 1 and FailedIndexes
    // {1}, and rows 1 and 3 go to Applied.
    for (size_t i = 0; i < pDelta.size(); ++i) {
      if (pDelta[i].Values.value(QStringLiteral("KEY_VALU")).toString() ==
          QLatin1String("RECHAZO")) {
        ++result.ErrorCount;
        result.Errors << QStringLiteral("fila rechazada");
        result.FailedIndexes.push_back(static_cast<int>(i));
      } else {
        Applied[pStProvider].push_back(pDelta[i]);
      }
    }
    return result;
  }
  QVariant CallMethod(const QString &pStMethod, QVariantList &) override {
    if (pStMethod == QLatin1String("BuscarFechaServidor")) {
      if (TimeFails)
        throw rtl::EDatabaseError(QStringLiteral("Servidor no disponible"));
      // The fixed server time; the context test expects this same value in ACT_HORA.
      return 45000.25;
    }
    return {};
  }
};

// Builds a packet without rows whose columns come from the data set's own fields, so both agree
// without repeating the field list here.
TDataPacket DefsOf(const SClientDataSet &pDataSet) {
  TDataPacket p;
  for (int i = 0; i < pDataSet.FieldCount(); ++i)
    p.FieldDefs.push_back(pDataSet.Field(i)->Def());
  return p;
}

// One row for a dataset's persistent fields: the given columns set, the rest null.
QVariantList RowOf(const SClientDataSet &pDataSet, const QVariantMap &pValues) {
  // Values are placed by field position. A name in pValues that matches no field is silently
  // dropped, so a misspelt column shows up as a null and not as an error.
  QVariantList row;
  for (int i = 0; i < pDataSet.FieldCount(); ++i)
    row << pValues.value(pDataSet.Field(i)->FieldName());
  return row;
}

class DPlexarContextoTest : public ::testing::Test {
protected:
  void SetUp() override {
    framework::ResetSessionGlobals();
    framework::gStCodiUsua = QStringLiteral("ADMIN");
    framework::Application().SetTag(1);
    auto owned = std::make_unique<TContextSession>();
    // The pointer is taken before ownership moves to the connection, as the unique_ptr is empty
    // afterwards.
    session = owned.get();
    // The two data sets that receive log rows get a packet with columns and no rows, so they open
    // empty but with their fields defined.
    for (SClientDataSet *ds : {dtm.SClntDtStGnDgpla, dtm.SClntDtStGnDcpla})
      session->Packets[ds->ProviderName()] = DefsOf(*ds);
    connection.AttachSession(std::move(owned));
    dtm.SetConnection(&connection);
  }
  // The session globals outlive the fixture, so they are reset to keep this user from reaching the
  // next test.
  void TearDown() override { framework::ResetSessionGlobals(); }

  // Stores a one-row answer and opens the grant on it. A test that calls this more than once
  // closes QryGnPepla first so that the new packet is fetched.
  void Grant(const QVariantMap &pValues) {
    TDataPacket p = DefsOf(*dtm.QryGnPepla);
    p.Rows.push_back(RowOf(*dtm.QryGnPepla, pValues));
    session->Packets[dtm.QryGnPepla->ProviderName()] = p;
    dtm.QryGnPepla->Open();
  }
  void DocumentType(const QVariantMap &pValues) {
    TDataPacket p = DefsOf(*dtm.SClntDtStGnDetid);
    // An empty map leaves the data set open with no row, which is how the "no document type row"
    // case is produced.
    if (!pValues.isEmpty())
      p.Rows.push_back(RowOf(*dtm.SClntDtStGnDetid, pValues));
    session->Packets[dtm.SClntDtStGnDetid->ProviderName()] = p;
    dtm.SClntDtStGnDetid->Open();
  }

  // Declared before dtm, and so destroyed after it: the data module never outlives the connection
  // it was given.
  framework::SDCOMConnection connection;
  TDtmPlexar dtm;
  TContextSession *session = nullptr; // Not owned.
};

// The key column plus a second one that must not end up in the log. Key 101 gives the row 101,
// NOMBRE 101.
TDataPacket DetailRows(const QStringList &pKeys) {
  TDataPacket p;
  p.FieldDefs.push_back({QStringLiteral("COD_EMPL"), TFieldType::ftString, 20, true, false});
  p.FieldDefs.push_back({QStringLiteral("NOM_EMPL"), TFieldType::ftString, 25, false, false});
  for (const QString &key : pKeys)
    p.Rows.push_back({key, QStringLiteral("NOMBRE ") + key});
  return p;
}

TEST_F(DPlexarContextoTest, EveryDetailRowLogsItsKeyUnderTheGeneration) {
  // KEY_FLDS names the detail column whose value is recorded for each row.
  Grant({{"KEY_FLDS", "COD_EMPL"}});
  session->Packets["SPrvdrInfoDetail"] = DetailRows({"101", "102", "103"});

  // The returned list carries warnings, so an empty one means that every key was recorded.
  EXPECT_EQ(dtm.FillInfoDetailOnReport(77), QStringList());

  // One apply, so one commit on the server, for all the generation's keys.
  EXPECT_EQ(session->Applies["SPrvdrGnDgpla"], 1);
  const auto &rows = session->Applied["SPrvdrGnDgpla"];
  // Fatal on purpose, since the loop below indexes these rows. If nothing had been applied,
  // operator[] would give an empty vector and the test would stop here.
  ASSERT_EQ(rows.size(), 3u);
  const QStringList keys{"101", "102", "103"};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].Kind, TDeltaRow::TKind::Insert);
    EXPECT_EQ(rows[i].Values.value("RMT_GENE").toInt(), 77);
    EXPECT_EQ(rows[i].Values.value("KEY_VALU").toString(), keys[static_cast<int>(i)]);
    EXPECT_EQ(rows[i].Values.value("NOM_KEYS").toString(), "COD_EMPL");
    // This is the ordinal of ftString, the type of COD_EMPL in DetailRows, stored as text.
    EXPECT_EQ(rows[i].Values.value("TIP_KEYS").toString(), "1");
    EXPECT_EQ(rows[i].Values.value("ACT_ESTA").toString(), "A");
    EXPECT_EQ(rows[i].Values.value("ACT_USUA").toString(), "ADMIN");
  }
  EXPECT_FALSE(dtm.SClntDtStGnDgpla->Active());
  // The recording reads the detail through to its end and leaves the cursor there.
  EXPECT_TRUE(dtm.SClntDtStInfoDetail->Eof());
}

TEST_F(DPlexarContextoTest, TheKeyTypeIsTheColumnsTypeOrdinal) {
  Grant({{"KEY_FLDS", "COD_EMPL"}});
  TDataPacket p;
  p.FieldDefs.push_back({QStringLiteral("COD_EMPL"), TFieldType::ftFloat, 0, true, false});
  p.Rows.push_back({1234.0});
  session->Packets["SPrvdrInfoDetail"] = p;

  EXPECT_EQ(dtm.FillInfoDetailOnReport(5), QStringList());

  const auto &rows = session->Applied["SPrvdrGnDgpla"];
  ASSERT_EQ(rows.size(), 1u);
  // The ordinal of ftFloat, where a string column gives 1.
  EXPECT_EQ(rows[0].Values.value("TIP_KEYS").toString(), "6");
  // The whole number 1234.0 is logged without a decimal part.
  EXPECT_EQ(rows[0].Values.value("KEY_VALU").toString(), "1234");
}

TEST_F(DPlexarContextoTest, ARejectedRowIsSkippedAndNotSentAgain) {
  Grant({{"KEY_FLDS", "COD_EMPL"}});
  session->Packets["SPrvdrInfoDetail"] = DetailRows({"1", "RECHAZO", "3"});

  // A refusal by the server comes back as a warning with the counts and the server's own text; it
  // does not throw.
  EXPECT_EQ(dtm.FillInfoDetailOnReport(9),
            QStringList{"El servidor rechazó 1 de 3 valores clave de la generación 9: fila "
                        "rechazada"});

  const auto &rows = session->Applied["SPrvdrGnDgpla"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Values.value("KEY_VALU").toString(), "1");
  EXPECT_EQ(rows[1].Values.value("KEY_VALU").toString(), "3");
  EXPECT_EQ(session->Applies["SPrvdrGnDgpla"], 1);
  // The refused row leaves the pending changes too; otherwise a later apply would send it again.
  EXPECT_EQ(dtm.SClntDtStGnDgpla->ChangeCount(), 0);
}

TEST_F(DPlexarContextoTest, ARowThatDoesNotReachTheServerStopsTheRecordingAndSaysSo) {
  Grant({{"KEY_FLDS", "COD_EMPL"}});
  session->Packets["SPrvdrInfoDetail"] = DetailRows({"1", "OCUPADA", "3"});

  try {
    (void)dtm.FillInfoDetailOnReport(12);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseBusy &e) {
    // The message gains the generation and the counts, but the exception keeps its busy type, so
    // callers can still tell a lock from other failures. The count is 0 of 3 even though row 1
    // comes before the busy one.
    EXPECT_EQ(e.Message(), QStringLiteral("No se guardaron todos los valores clave de la "
                                          "generación 12 (0 de 3 guardados): La base de datos "
                                          "demo.db está bloqueada por otro proceso"));
  }
  // Not dropped as a refusal and gone on from: the apply of all the keys
  // failed whole, and nothing stays pending to go out with a later apply.
  EXPECT_TRUE(session->Applied["SPrvdrGnDgpla"].empty());
  EXPECT_EQ(session->Applies["SPrvdrGnDgpla"], 1);
  EXPECT_FALSE(dtm.SClntDtStGnDgpla->Active());
  EXPECT_EQ(dtm.SClntDtStGnDgpla->ChangeCount(), 0);

  // Without a server time no row is inserted at all.
  session->Applied.clear();
  session->TimeFails = true;
  // Two rows this time: the "0 de 2" below is reached only if the detail is fetched again and not
  // reused from the first call.
  session->Packets["SPrvdrInfoDetail"] = DetailRows({"1", "2"});
  try {
    (void)dtm.FillInfoDetailOnReport(13);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No se guardaron todos los valores clave de la "
                                          "generación 13 (0 de 2 guardados): Servidor no "
                                          "disponible"));
  }
  EXPECT_TRUE(session->Applied["SPrvdrGnDgpla"].empty());
}

// The two cases differ in how far the call gets. A null KEY_FLDS ends it silently before the
// detail is opened; an unknown column can only be noticed once the detail is open, and yields a
// warning.
TEST_F(DPlexarContextoTest, NoKeyColumnOrNoKeyNameWritesNothingAndAMissingColumnIsAWarning) {
  struct TCase {
    const char *name;
    QVariant keyFlds;
    bool detailOpened;
    QStringList warnings;
  };
  const TCase cases[] = {
      {"KEY_FLDS null", QVariant(), false, {}},
      {"KEY_FLDS names no detail column",
       QStringLiteral("NO_EXISTE"),
       true,
       {QStringLiteral("La columna clave NO_EXISTE (KEY_FLDS) no está en el conjunto de datos "
                       "maestro: la generación 3 no registró valores clave.")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both data sets are closed so that each case fetches its own packets, and the detail's entry
    // in Fetched belongs to this case alone.
    dtm.QryGnPepla->Close();
    dtm.SClntDtStInfoDetail->Close();
    session->Fetched.clear();
    session->Applied.clear();
    Grant({{"KEY_FLDS", c.keyFlds}});
    session->Packets["SPrvdrInfoDetail"] = DetailRows({"1", "2"});

    QStringList warnings;
    // The list is declared outside the macro so that it can be compared afterwards, and an
    // exception in one case does not stop the next.
    EXPECT_NO_THROW(warnings = dtm.FillInfoDetailOnReport(3));
    EXPECT_EQ(warnings, c.warnings);

    EXPECT_TRUE(session->Applied["SPrvdrGnDgpla"].empty());
    EXPECT_EQ(session->Fetched.contains("SPrvdrInfoDetail"), c.detailOpened);
  }
}

TEST_F(DPlexarContextoTest, TheContextRowCopiesTheDocumentTypesTextsAndStaysUnapplied) {
  // One half of the condition for a context row; the other is MAN_CONT = S in the document type.
  Grant({{"MAN_INGD", "S"}});
  DocumentType({{"MAN_CONT", "S"},
                {"CON_JUAD", "Ley 594 de 2000"},
                {"CON_DOCU", "Certificado"},
                {"CON_PROC", "Talento Humano"},
                {"CON_PROT", "Expedición a solicitud"},
                {"CON_ADMO", "Archivo de gestión"}});

  ASSERT_TRUE(dtm.FillInfoOnContext(41));

  SClientDataSet *ctx = dtm.SClntDtStGnDcpla;
  ASSERT_TRUE(ctx->Active());
  EXPECT_EQ(ctx->RecordCount(), 1);
  // Browse state together with one pending change means that the row was posted locally but not
  // sent; applying it is left to the caller.
  EXPECT_EQ(ctx->State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(ctx->ChangeCount(), 1);
  EXPECT_TRUE(session->Applied["SPrvdrGnDcpla"].empty());
  EXPECT_EQ(ctx->FieldByName("RMT_GENE")->AsInteger(), 41);
  EXPECT_EQ(ctx->FieldByName("CON_JUAD")->AsString(), "Ley 594 de 2000");
  EXPECT_EQ(ctx->FieldByName("CON_PROT")->AsString(), "Expedición a solicitud");
  // CON_TECN is absent from the document type above, so a null source stays null and does not
  // become an empty text.
  EXPECT_TRUE(ctx->FieldByName("CON_TECN")->IsNull());
  EXPECT_EQ(ctx->FieldByName("ACT_ESTA")->AsString(), "A");
  EXPECT_DOUBLE_EQ(ctx->FieldByName("ACT_HORA")->AsDateTime(), 45000.25);
}

TEST_F(DPlexarContextoTest, NoContextUnlessTheTemplateAndItsTypeAskForIt) {
  struct TCase {
    const char *name;
    QVariant manIngd;
    QVariantMap type;
  };
  // Each case breaks just one of the two conditions. The last one shows that the comparison is
  // case-sensitive, as a lowercase s does not count.
  const TCase cases[] = {
      {"MAN_INGD not S", QStringLiteral("N"), {{"MAN_CONT", "S"}}},
      {"MAN_INGD null", QVariant(), {{"MAN_CONT", "S"}}},
      {"no document type row", QStringLiteral("S"), {}},
      {"MAN_CONT not S", QStringLiteral("S"), {{"MAN_CONT", "s"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dtm.QryGnPepla->Close();
    dtm.SClntDtStGnDetid->Close();
    Grant({{"MAN_INGD", c.manIngd}});
    DocumentType(c.type);
    EXPECT_FALSE(dtm.FillInfoOnContext(1));
    // The refusal comes before the context data set is opened, so no empty row is left behind.
    EXPECT_FALSE(dtm.SClntDtStGnDcpla->Active());
  }
}

TEST_F(DPlexarContextoTest, AFailingServerTimePropagatesFromTheContext) {
  Grant({{"MAN_INGD", "S"}});
  DocumentType({{"MAN_CONT", "S"}});
  session->TimeFails = true;
  try {
    dtm.FillInfoOnContext(1);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    // The server's message arrives unchanged here, whereas FillInfoDetailOnReport puts the
    // generation and the counts in front of it.
    EXPECT_EQ(e.Message(), QStringLiteral("Servidor no disponible"));
  }
}

} // namespace
} // namespace zplexar::catalogue
