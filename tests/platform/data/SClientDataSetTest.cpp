#include "platform/data/SClientDataSet.h"
#include "platform/data/SDataSource.h"
#include "platform/rtl/Exception.h"

#include "fixtures/ExpectThrow.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace zplexar::data {
namespace {

using rtl::EDatabaseError;

// A provider connection in memory: serves fixed packets and records what it was sent.
class TFakeConnection : public IProviderConnection {
public:
  struct TFetch {
    QString Provider;
    QString CommandText;
    std::map<QString, QVariant> Params;
  };
  std::map<QString, TDataPacket> Packets;
  std::vector<TFetch> Fetches;
  std::vector<std::vector<TDeltaRow>> Applies;
  std::vector<int> MaxErrors;
  std::function<TApplyResult(const std::vector<TDeltaRow> &)> OnApply;
  bool FailApply = false;

  TDataPacket FetchProvider(const QString &pStProvider, const QString &pStCommandText,
                            const TParams &pParams) override {
    TFetch fetch{pStProvider, pStCommandText, {}};
    for (const auto &p : pParams)
      fetch.Params[p.Name] = p.Value;
    Fetches.push_back(fetch);
    const auto it = Packets.find(pStProvider);
    if (it == Packets.end())
      throw EDatabaseError(QStringLiteral("Proveedor desconocido: %1").arg(pStProvider));
    return it->second;
  }
  TApplyResult ApplyProvider(const QString &, const std::vector<TDeltaRow> &pDelta,
                             int pInMaxErrors) override {
    if (FailApply)
      throw EDatabaseError(QStringLiteral("No hay conexión con el servidor"));
    Applies.push_back(pDelta);
    MaxErrors.push_back(pInMaxErrors);
    return OnApply ? OnApply(pDelta) : TApplyResult{};
  }
};

TDataPacket Employees() {
  TDataPacket p;
  p.FieldDefs = {{"COD_EMPL", TFieldType::ftInteger, 0, true, false},
                 {"NOM_EMPL", TFieldType::ftString, 25, false, false}};
  p.Rows = {{1, "ANA"}, {2, "LUIS"}, {3, "SOFIA"}};
  return p;
}

class SClientDataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    conn.Packets["DtsPEmple"] = Employees();
    ds.setObjectName("QryEmple");
    ds.SetProviderName("DtsPEmple");
    ds.SetRemoteServer(&conn);
  }
  QStringList Names() {
    QStringList names;
    for (ds.First(); !ds.Eof(); ds.Next())
      names << ds.FieldByName("NOM_EMPL")->AsString();
    return names;
  }
  TFakeConnection conn;
  SClientDataSet ds;
};

TEST_F(SClientDataSetTest, OpenSendsProviderStatementAndParameterValuesOfTheMoment) {
  struct TCase {
    const char *CommandText;
    QStringList Sql;
    const char *Sent;
  };
  const TCase cases[] = {
      {"SELECT 1", {"SELECT 2"}, "SELECT 1"},
      {"",
       {"Select * from GN_DETID", "where COD_EMPR = :COD_EMPR"},
       "Select * from GN_DETID\nwhere COD_EMPR = :COD_EMPR"},
      {"", {}, ""},
  };
  ds.Params().Add("COD_EMPR", TFieldType::ftSmallint, 1);
  int company = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Sent);
    ds.Close();
    ds.SetCommandText(c.CommandText);
    ds.SetSQL(c.Sql);
    ds.ParamByName("COD_EMPR").Value = ++company;
    ds.Open();
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(conn.Fetches.back().Provider, "DtsPEmple");
    EXPECT_EQ(conn.Fetches.back().CommandText, c.Sent);
    EXPECT_EQ(conn.Fetches.back().Params.at("COD_EMPR").toInt(), company);
    EXPECT_EQ(ds.RecordCount(), 3);
  }
}

TEST_F(SClientDataSetTest, SqlLinesAreReachableByPropertyName) {
  ASSERT_NE(ds.StringsProperty("SQL"), nullptr);
  ds.StringsProperty("SQL")->append("SELECT COD_EMPL FROM BI_EMPLE");
  EXPECT_EQ(ds.SQL(), QStringList{"SELECT COD_EMPL FROM BI_EMPLE"});
  EXPECT_EQ(ds.StringsProperty("CommandText"), nullptr);
}

TEST_F(SClientDataSetTest, OpenWithoutConnectionProviderOrKnownProviderFailsAndStaysClosed) {
  struct TCase {
    bool Connection;
    const char *Provider;
    const char *Message;
  };
  const TCase cases[] = {
      {false, "DtsPEmple", "QryEmple: falta la conexión con el servidor de aplicaciones"},
      {true, "", "QryEmple: falta el nombre del proveedor"},
      {true, "DtsPOtro", "Proveedor desconocido: DtsPOtro"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Message);
    ds.SetRemoteServer(c.Connection ? &conn : nullptr);
    ds.SetProviderName(c.Provider);
    EXPECT_THROW_MSG(ds.Open(), EDatabaseError, c.Message);
    EXPECT_FALSE(ds.Active());
  }
}

TEST_F(SClientDataSetTest, WalksRowsAndReportsEmptiness) {
  ds.Open();
  EXPECT_FALSE(ds.IsEmpty());
  EXPECT_EQ(Names(), (QStringList{"ANA", "LUIS", "SOFIA"}));
  EXPECT_TRUE(ds.Eof());
  conn.Packets["DtsPEmple"].Rows.clear();
  ds.Close();
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 0);
}

TEST_F(SClientDataSetTest, PersistentFieldsKeepTheirOrderAndLabelsAcrossOpens) {
  ds.CreateField({"NOM_EMPL", TFieldType::ftString, 25, false, false}, "Nombre");
  ds.CreateField({"COD_EMPL", TFieldType::ftInteger, 0, true, false});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ds.Open();
    ASSERT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.Field(0)->FieldName(), "NOM_EMPL");
    EXPECT_EQ(ds.Field(0)->DisplayLabel(), "Nombre");
    EXPECT_EQ(ds.Field(1)->DisplayLabel(), "COD_EMPL");
    EXPECT_EQ(ds.Field(0)->AsString(), "ANA");
    EXPECT_EQ(ds.Field(1)->AsInteger(), 1);
    ds.Close();
  }
}

TEST_F(SClientDataSetTest, PersistentFieldWithoutColumnRefusesTheOpen) {
  ds.CreateField({"APE_EMPL", TFieldType::ftString, 25, false, false});
  EXPECT_THROW_MSG(ds.Open(), EDatabaseError, "QryEmple: Campo 'APE_EMPL' no encontrado");
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST_F(SClientDataSetTest, InsertRunsOnNewRecordAndPostOrCancelDecideTheRow) {
  int calls = 0;
  ds.OnNewRecord = [&](TDataSet &d) {
    ++calls;
    d.FieldByName("NOM_EMPL")->SetAsString("NUEVO");
  };
  ds.Open();
  ds.Insert();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  EXPECT_EQ(ds.FieldByName("NOM_EMPL")->AsString(), "NUEVO");
  EXPECT_TRUE(ds.FieldByName("COD_EMPL")->IsNull());
  // COD_EMPL is required.
  EXPECT_THROW_MSG(ds.Post(), EDatabaseError, "El campo 'COD_EMPL' debe tener un valor");
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.ChangeCount(), 0);

  ds.Insert();
  ds.FieldByName("COD_EMPL")->SetAsInteger(9);
  ds.Post();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.ChangeCount(), 1);
}

TEST_F(SClientDataSetTest, FailingOnNewRecordCancelsTheInsert) {
  ds.OnNewRecord = [](TDataSet &) { throw EDatabaseError("sin hora del servidor"); };
  ds.Open();
  EXPECT_THROW_MSG(ds.Insert(), EDatabaseError, "sin hora del servidor");
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST_F(SClientDataSetTest, ChangeLogHoldsOneEntryPerChangedRow) {
  ds.Open();
  // Modify LUIS twice: one entry, only the changed column, old values whole.
  ds.MoveTo(1);
  ds.Edit();
  ds.FieldByName("NOM_EMPL")->SetAsString("LUISA");
  ds.Post();
  ds.Edit();
  ds.FieldByName("NOM_EMPL")->SetAsString("LUCIA");
  ds.Post();
  // Insert a row, then edit it: still one insert with the final values.
  ds.Insert();
  ds.FieldByName("COD_EMPL")->SetAsInteger(4);
  ds.Post();
  ds.Edit();
  ds.FieldByName("NOM_EMPL")->SetAsString("PEDRO");
  ds.Post();
  // Delete ANA.
  ds.First();
  ds.Delete();
  // Edit SOFIA and bring her back: no change.
  ds.MoveTo(1);
  ASSERT_EQ(ds.FieldByName("NOM_EMPL")->AsString(), "SOFIA");
  ds.Edit();
  ds.FieldByName("NOM_EMPL")->SetAsString("X");
  ds.Post();
  ds.Edit();
  ds.FieldByName("NOM_EMPL")->SetAsString("SOFIA");
  ds.Post();

  const auto delta = ds.Delta();
  ASSERT_EQ(ds.ChangeCount(), 3);
  ASSERT_EQ(delta.size(), 3u);
  EXPECT_EQ(delta[0].Kind, TDeltaRow::TKind::Modify);
  EXPECT_EQ(delta[0].Values, (QVariantMap{{"NOM_EMPL", "LUCIA"}}));
  EXPECT_EQ(delta[0].OldValues, (QVariantMap{{"COD_EMPL", 2}, {"NOM_EMPL", "LUIS"}}));
  EXPECT_EQ(delta[1].Kind, TDeltaRow::TKind::Insert);
  EXPECT_EQ(delta[1].Values.value("COD_EMPL").toInt(), 4);
  EXPECT_EQ(delta[1].Values.value("NOM_EMPL").toString(), "PEDRO");
  EXPECT_TRUE(delta[1].OldValues.isEmpty());
  EXPECT_EQ(delta[2].Kind, TDeltaRow::TKind::Delete);
  EXPECT_EQ(delta[2].OldValues, (QVariantMap{{"COD_EMPL", 1}, {"NOM_EMPL", "ANA"}}));
}

TEST_F(SClientDataSetTest, DeletingAnInsertedRowLeavesNothingToSend) {
  ds.Open();
  ds.Insert();
  ds.FieldByName("COD_EMPL")->SetAsInteger(4);
  ds.Post();
  ds.Delete();
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_EQ(ds.ApplyUpdates(-1), 0);
  EXPECT_TRUE(conn.Applies.empty());
}

TEST_F(SClientDataSetTest, DeletingAModifiedRowSendsTheFetchedValues) {
  ds.Open();
  ds.Edit();
  ds.FieldByName("NOM_EMPL")->SetAsString("ANITA");
  ds.Post();
  ds.Delete();
  const auto delta = ds.Delta();
  ASSERT_EQ(delta.size(), 1u);
  EXPECT_EQ(delta[0].Kind, TDeltaRow::TKind::Delete);
  EXPECT_EQ(delta[0].OldValues.value("NOM_EMPL").toString(), "ANA");
}

TEST_F(SClientDataSetTest, CancelUpdatesRestoresTheRowsAsFetched) {
  ds.Open();
  ds.MoveTo(2);
  ds.Edit();
  ds.FieldByName("NOM_EMPL")->SetAsString("SOFI");
  ds.Post();
  ds.First();
  ds.Delete();
  ds.Insert();
  ds.FieldByName("COD_EMPL")->SetAsInteger(7);
  ds.Post();
  ds.Insert(); // left in insert state
  ds.CancelUpdates();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_EQ(Names(), (QStringList{"ANA", "LUIS", "SOFIA"}));
}

TEST_F(SClientDataSetTest, ApplyUpdatesPostsThePendingRowSendsTheDeltaAndMerges) {
  ds.Open();
  ds.Insert();
  ds.FieldByName("COD_EMPL")->SetAsInteger(4);
  ds.FieldByName("NOM_EMPL")->SetAsString("PEDRO");
  EXPECT_EQ(ds.ApplyUpdates(-1), 0);
  ASSERT_EQ(conn.Applies.size(), 1u);
  EXPECT_EQ(conn.MaxErrors.back(), -1);
  EXPECT_EQ(conn.Applies[0][0].Values.value("NOM_EMPL").toString(), "PEDRO");
  EXPECT_EQ(ds.ChangeCount(), 0);
  // Applied rows are the new fetched state: a cancel keeps them, in place.
  ds.MoveTo(1);
  ds.Delete();
  ds.CancelUpdates();
  EXPECT_EQ(Names(), (QStringList{"ANA", "LUIS", "SOFIA", "PEDRO"}));
  // Nothing pending: no call at all.
  EXPECT_EQ(ds.ApplyUpdates(0), 0);
  EXPECT_EQ(conn.Applies.size(), 1u);
}

TEST_F(SClientDataSetTest, ApplyUpdatesKeepsWhatTheServerDidNotAccept) {
  struct TCase {
    const char *Name;
    int MaxErrors;
    std::vector<int> Failed; // indexes the server reports
    int Errors;
    int ChangesLeft;
    QStringList NamesAfterCancel;
  };
  const TCase cases[] = {
      // Two of three fail, no limit, server names them: the accepted one merges.
      {"partial", -1, {0, 2}, 2, 2, {"ANA", "LUIS", "SOFIA", "P5"}},
      // More errors than allowed: the server rolled everything back.
      {"rolled back", 0, {1}, 1, 3, {"ANA", "LUIS", "SOFIA"}},
      // The server does not say which failed: nothing is assumed applied.
      {"unknown", -1, {}, 1, 3, {"ANA", "LUIS", "SOFIA"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    conn.OnApply = [&](const std::vector<TDeltaRow> &) {
      TApplyResult r;
      r.ErrorCount = c.Errors;
      r.FailedIndexes = c.Failed;
      for (int i = 0; i < c.Errors; ++i)
        r.Errors << QStringLiteral("rechazo %1").arg(i);
      return r;
    };
    ds.Close();
    ds.Open();
    for (int cod = 4; cod <= 6; ++cod) {
      ds.Insert();
      ds.FieldByName("COD_EMPL")->SetAsInteger(cod);
      ds.FieldByName("NOM_EMPL")->SetAsString(QStringLiteral("P%1").arg(cod));
      ds.Post();
    }
    EXPECT_EQ(ds.ApplyUpdates(c.MaxErrors), c.Errors);
    EXPECT_EQ(ds.ChangeCount(), c.ChangesLeft);
    EXPECT_EQ(ds.LastApplyErrors().size(), c.Errors);
    EXPECT_EQ(ds.RecordCount(), 6);
    ds.CancelUpdates();
    EXPECT_EQ(Names(), c.NamesAfterCancel);
  }
}

TEST_F(SClientDataSetTest, FailingConnectionLeavesTheChangeLogUntouched) {
  ds.Open();
  ds.Delete();
  conn.FailApply = true;
  EXPECT_THROW_MSG(ds.ApplyUpdates(-1), EDatabaseError, "No hay conexión con el servidor");
  EXPECT_EQ(ds.ChangeCount(), 1);
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(SClientDataSetTest, ClosingDropsPendingChanges) {
  ds.Open();
  ds.Delete();
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.ChangeCount(), 0);
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(FieldValueTest, ConvertsStoredValuesToTheAskedType) {
  TMemDataSet ds;
  TDataPacket p;
  p.FieldDefs = {{"V", TFieldType::ftString, 20, false, false}};
  p.Rows = {{"12"}, {"3.5"}, {"S"}, {QVariant()}};
  ds.SetData(p);
  ds.Open();
  EXPECT_EQ(ds.Field(0)->AsInteger(), 12);
  ds.Next();
  EXPECT_DOUBLE_EQ(ds.Field(0)->AsFloat(), 3.5);
  EXPECT_THROW_MSG(ds.Field(0)->AsInteger(), rtl::EConvertError,
                   "'3.5' no es un valor Integer válido para el campo 'V'");
  ds.Next();
  EXPECT_TRUE(ds.Field(0)->AsBoolean());
  ds.Next();
  EXPECT_TRUE(ds.Field(0)->IsNull());
  EXPECT_EQ(ds.Field(0)->AsString(), "");
  EXPECT_EQ(ds.Field(0)->AsInteger(), 0);
}

TEST(FieldValueTest, DateTimeFieldsStoreTheDayNumberAsATimestamp) {
  TMemDataSet ds;
  TDataPacket p;
  p.FieldDefs = {{"ACT_HORA", TFieldType::ftDateTime, 0, true, false}};
  ds.SetData(p);
  ds.Open();
  ds.Insert();
  // 46000.75 is 9 December 2025, 18:00.
  ds.Field(0)->SetAsDateTime(46000.75);
  EXPECT_EQ(ds.Field(0)->Value().toDateTime(), QDateTime(QDate(2025, 12, 9), QTime(18, 0)));
  EXPECT_DOUBLE_EQ(ds.Field(0)->AsDateTime(), 46000.75);
}

TEST(SDataSourceTest, ForwardsTheDataSetsNotificationsWhileEnabled) {
  TMemDataSet ds;
  ds.SetData(Employees());
  SDataSource src;
  QSignalSpy state(&src, &SDataSource::StateChange);
  QSignalSpy data(&src, &SDataSource::DataChange);
  QSignalSpy swapped(&src, &SDataSource::DataSetChanged);
  src.SetDataSet(&ds);
  EXPECT_EQ(swapped.count(), 1);
  EXPECT_EQ(src.State(), TDataSetState::dsInactive);
  state.clear();
  data.clear();
  ds.Open();
  EXPECT_EQ(src.State(), TDataSetState::dsBrowse);
  EXPECT_GE(state.count(), 1);
  data.clear();
  ds.Next();
  EXPECT_EQ(data.count(), 1);

  src.SetEnabled(false);
  state.clear();
  data.clear();
  ds.Next();
  ds.Close();
  EXPECT_EQ(state.count(), 0);
  EXPECT_EQ(data.count(), 0);
  EXPECT_EQ(src.State(), TDataSetState::dsInactive);
}

TEST(SDataSourceTest, EditFollowsAutoEdit) {
  TMemDataSet ds;
  ds.SetData(Employees());
  SDataSource src;
  src.SetDataSet(&ds);
  EXPECT_FALSE(src.Edit()); // closed dataset
  ds.Open();
  src.SetAutoEdit(false);
  EXPECT_FALSE(src.Edit());
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  src.SetAutoEdit(true);
  EXPECT_TRUE(src.Edit());
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
}

TEST(SDataSourceTest, ForgetsADataSetThatIsDestroyed) {
  SDataSource src;
  {
    TMemDataSet ds;
    src.SetDataSet(&ds);
  }
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_EQ(src.State(), TDataSetState::dsInactive);
}

} // namespace
} // namespace zplexar::data
