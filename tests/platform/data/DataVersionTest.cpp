#include "platform/data/DataSet.h"

#include <gtest/gtest.h>

#include <functional>

namespace zplexar::data {
namespace {

TDataPacket UnaFila(const QString &pStValor, quint64 pUlVersion = 0) {
  TDataPacket packet;
  packet.FieldDefs.push_back({QStringLiteral("VALOR"), TFieldType::ftString, 20});
  packet.Rows.push_back({pStValor});
  packet.Version = pUlVersion;
  return packet;
}

// A source that names its packets as told, and counts the fetches.
class TFuenteVersionada : public TDataSet {
public:
  TDataPacket Packet = UnaFila(QStringLiteral("A"));
  int Aperturas = 0;

protected:
  TDataPacket DoOpen() override {
    ++Aperturas;
    return Packet;
  }
};

TEST(DataVersionTest, NewDataVersionNeverRepeatsAndIsNeverZero) {
  const quint64 a = NewDataVersion();
  const quint64 b = NewDataVersion();
  EXPECT_NE(a, 0u);
  EXPECT_GT(b, a);
}

// What happens between two opens of one dataset, and whether its rows keep their version.
TEST(DataVersionTest, AReopenKeepsTheVersionOnlyWhenTheSourceGaveTheSamePacket) {
  struct TCaso {
    const char *Nombre;
    std::function<void(TMemDataSet &)> Entre; // with the dataset open
    bool MismaVersion;
    const char *Valor; // the value the reopen shows
  };
  const TCaso casos[] = {
      {"nothing", [](TMemDataSet &) {}, true, "A"},
      {"the source's rows changed",
       [](TMemDataSet &d) { d.Packet().Rows[0][0] = QStringLiteral("B"); }, false, "B"},
      {"new data set on the source",
       [](TMemDataSet &d) { d.SetData(UnaFila(QStringLiteral("C"))); }, false, "C"},
      {"a posted edit",
       [](TMemDataSet &d) {
         d.Edit();
         d.Field(0)->SetAsString(QStringLiteral("D"));
         d.Post();
       },
       false, "D"},
      {"a cancelled edit",
       [](TMemDataSet &d) {
         d.Edit();
         d.Field(0)->SetAsString(QStringLiteral("E"));
         d.Cancel();
       },
       false, "A"},
      {"an inserted row",
       [](TMemDataSet &d) {
         d.Insert();
         d.Field(0)->SetAsString(QStringLiteral("F"));
         d.Post();
       },
       false, "A"},
      // The packet keeps posted rows only: a deleted one comes back.
      {"a deleted row", [](TMemDataSet &d) { d.Delete(); }, false, "A"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    TMemDataSet dataSet;
    dataSet.SetData(UnaFila(QStringLiteral("A")));
    EXPECT_EQ(dataSet.DataVersion(), 0u);
    dataSet.Open();
    const quint64 antes = dataSet.DataVersion();
    EXPECT_NE(antes, 0u);
    caso.Entre(dataSet);
    const quint64 tras = dataSet.DataVersion();
    dataSet.Close();
    EXPECT_EQ(dataSet.DataVersion(), 0u);
    dataSet.Open();
    EXPECT_EQ(dataSet.DataVersion() == antes, caso.MismaVersion);
    EXPECT_EQ(dataSet.DataVersion() == tras, caso.MismaVersion);
    ASSERT_EQ(dataSet.FieldCount(), 1);
    EXPECT_EQ(dataSet.Field(0)->AsString(), QString::fromUtf8(caso.Valor));
  }
}

TEST(DataVersionTest, ASourceWithoutVersionsGivesEveryOpenANewOne) {
  TFuenteVersionada dataSet;
  dataSet.Open();
  const quint64 primera = dataSet.DataVersion();
  dataSet.Close();
  dataSet.Open();
  EXPECT_NE(dataSet.DataVersion(), primera);
  EXPECT_EQ(dataSet.Aperturas, 2);
}

TEST(DataVersionTest, AVersionedSourceIsFetchedEveryTimeAndItsVersionDecides) {
  TFuenteVersionada dataSet;
  dataSet.Packet.Version = NewDataVersion();
  dataSet.Open();
  const quint64 primera = dataSet.DataVersion();
  dataSet.Close();
  dataSet.Open();
  EXPECT_EQ(dataSet.DataVersion(), primera);
  dataSet.Close();
  dataSet.Packet = UnaFila(QStringLiteral("B"), NewDataVersion());
  dataSet.Open();
  EXPECT_NE(dataSet.DataVersion(), primera);
  EXPECT_EQ(dataSet.Field(0)->AsString(), QStringLiteral("B"));
  // Its fields changed: the same packet is not the same data set any more.
  const quint64 conCampos = dataSet.DataVersion();
  dataSet.Close();
  dataSet.CreateField({QStringLiteral("VALOR"), TFieldType::ftString, 20});
  dataSet.Open();
  EXPECT_NE(dataSet.DataVersion(), conCampos);
  EXPECT_EQ(dataSet.Aperturas, 4);
}

TEST(DataVersionTest, TwoDataSetsOnOneSourceNeverShareAVersion) {
  TMemDataSet a;
  TMemDataSet b;
  a.SetData(UnaFila(QStringLiteral("A")));
  b.SetData(UnaFila(QStringLiteral("A")));
  a.Open();
  b.Open();
  EXPECT_NE(a.DataVersion(), b.DataVersion());
}

} // namespace
} // namespace zplexar::data
