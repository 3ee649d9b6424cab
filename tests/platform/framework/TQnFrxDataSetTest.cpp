// The server report dataset: registered by the components object, given its
// default connection, running its statement through the "SQL" provider.
#include "platform/framework/TQnFrxDataSet.h"
#include "platform/framework/TQnFrxDBComponents.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace zplexar::framework {
namespace {

// Plays the application server for a report: it keeps the last provider, statement and parameters
// and answers each fetch with the same two rows. Nothing is written back in these tests, so
// ApplyProvider returns an empty result.
class TRecordingConnection : public data::IProviderConnection {
public:
  data::TDataPacket FetchProvider(const QString &pStProvider, const QString &pStCommandText,
                                  const data::TParams &pParams) override {
    Provider = pStProvider;
    CommandText = pStCommandText;
    Params = pParams;
    data::TDataPacket packet;
    packet.FieldDefs = {{QStringLiteral("NOM_EMPR"), data::TFieldType::ftString, 40}};
    packet.Rows = {{QStringLiteral("Empresa Uno")}, {QStringLiteral("Empresa Dos")}};
    return packet;
  }
  data::TApplyResult ApplyProvider(const QString &, const std::vector<data::TDeltaRow> &,
                                   int) override {
    return {};
  }
  QString Provider, CommandText;
  data::TParams Params;
};

// The entities matter. A raw line break inside an XML attribute would be read as a space, so the
// statement's break is written as &#13;&#10; and arrives as CR LF. The parameter's expression
// decodes to the name gSmCodEmpr in angle brackets, which the report asks OnGetValue for.
const char *const kTemplate = R"fr3(<TfrxReport>
<Datasets><item DataSet="QryGnEmpre" DataSetName="QryGnEmpre"/></Datasets>
<TfrxDataPage Name="Data"><TQnFrxDataSet Name="QryGnEmpre" UserName="QryGnEmpre"
  SQL.Text="SELECT NOM_EMPR FROM GN_EMPRE&#13;&#10;WHERE (COD_EMPR = :PSM_COD_EMPR)">
  <Parameters><item Name="PSM_COD_EMPR" DataType="ftSmallint" Expression="&#60;gSmCodEmpr&#62;"/></Parameters>
</TQnFrxDataSet></TfrxDataPage>
<TfrxReportPage Name="Page1"><TfrxMasterData Name="MASTERDATA_PRINCIPAL" Height="20"
  DataSet="QryGnEmpre" DataSetName="QryGnEmpre">
  <TfrxMemoView Name="N" Width="200" Height="20" Text="[QryGnEmpre.&#34;NOM_EMPR&#34;]"/>
</TfrxMasterData></TfrxReportPage></TfrxReport>)fr3";

// The buffer lives only for this call, so the report must have read all it needs when
// LoadFromStream returns.
void Load(report::TfrxReport &pReport) {
  QBuffer buffer;
  buffer.setData(kTemplate);
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

TEST(TQnFrxDataSetTest, RunsItsStatementOnTheDefaultDatabaseThroughTheSqlProvider) {
  TRecordingConnection connection;
  TQnFrxDBComponents components;
  // Set before loading, because the dataset already has to carry this connection once the template
  // is loaded and before the report is prepared.
  components.DefaultDatabase = &connection;
  report::TfrxReport report;
  // Only a name containing gSmCodEmpr gets a value, with or without brackets around it. The 3
  // given here must come out as the value of PSM_COD_EMPR.
  report.OnGetValue = [](const QString &pStName, QVariant &pVaValue) {
    if (pStName.contains(QLatin1String("gSmCodEmpr")))
      pVaValue = 3;
  };
  Load(report);
  EXPECT_TRUE(report.Warnings().isEmpty());
  auto *band = dynamic_cast<report::TfrxMasterData *>(
      report.FindObject(QStringLiteral("MASTERDATA_PRINCIPAL")));
  ASSERT_NE(band, nullptr);
  auto *dataSet = dynamic_cast<TQnFrxDataSet *>(band->DataSet());
  ASSERT_NE(dataSet, nullptr);
  EXPECT_EQ(dataSet->DataBase, &connection);
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(connection.Provider, QStringLiteral("SQL"));
  // The statement goes out with its marker :PSM_COD_EMPR still in place; the value 3 travels apart
  // in the parameters.
  EXPECT_EQ(connection.CommandText,
            QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE\r\nWHERE (COD_EMPR = :PSM_COD_EMPR)"));
  ASSERT_EQ(connection.Params.Count(), 1);
  EXPECT_EQ(connection.Params[0].Name, QStringLiteral("PSM_COD_EMPR"));
  EXPECT_EQ(connection.Params[0].DataType, data::TFieldType::ftSmallint);
  EXPECT_EQ(connection.Params[0].Value.toInt(), 3);
  // The master band prints once per row, so the two rows of the packet give two texts on the first
  // page, in the packet's order.
  QStringList texts;
  const auto &pages = report.PreparedPages;
  for (const auto &item : pages.Page(0).Items)
    texts.append(pages.Text(item));
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Empresa Uno"), QStringLiteral("Empresa Dos")}));
}

TEST(TQnFrxDataSetTest, WithoutConnectionOpeningSaysSo) {
  TQnFrxDBComponents components;
  report::TfrxReport report;
  // Any name gets a value, so the parameter's expression cannot be what stops the report.
  // DefaultDatabase is left unset, and that is the one thing lacking.
  report.OnGetValue = [](const QString &, QVariant &pVaValue) { pVaValue = 1; };
  Load(report);
  try {
    // Loading without a connection is accepted, as Load stands outside the try. The error belongs
    // to the moment the dataset is opened.
    report.PrepareReport();
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message().toStdString(),
              std::string("El conjunto de datos 'QryGnEmpre' no tiene conexión con el servidor de "
                          "aplicaciones."));
  }
}

TEST(TQnFrxDataSetTest, TheClassIsKnownOnlyWhileTheComponentsExist) {
  {
    // The inner scope ends the components object's life, and with it the registration of the
    // class.
    TQnFrxDBComponents components;
    EXPECT_TRUE(
        report::TfrxClassRegistry::Instance().IsRegistered(QStringLiteral("TQnFrxDataSet")));
  }
  EXPECT_FALSE(report::TfrxClassRegistry::Instance().IsRegistered(QStringLiteral("TQnFrxDataSet")));
  report::TfrxReport report;
  Load(report);
  // The unknown class gives a warning instead of an exception, and only one, although the band
  // also refers to the dataset that could not be created.
  ASSERT_EQ(report.Warnings().size(), 1);
  EXPECT_TRUE(report.Warnings()[0].startsWith(QStringLiteral("Clase desconocida 'TQnFrxDataSet'")));
}

} // namespace
} // namespace zplexar::framework
