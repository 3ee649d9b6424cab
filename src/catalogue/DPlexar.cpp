#include "catalogue/DPlexar.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/rtl/Exception.h"
#include "platform/tree/VirtualStringTree.h"

#include <initializer_list>

namespace zplexar::catalogue {

using data::SClientDataSet;
using data::TFieldDef;
using data::TFieldType;

namespace {

constexpr TFieldType kString = TFieldType::ftString;
constexpr TFieldType kSmallint = TFieldType::ftSmallint;
constexpr TFieldType kInteger = TFieldType::ftInteger;
constexpr TFieldType kFloat = TFieldType::ftFloat;
constexpr TFieldType kDateTime = TFieldType::ftDateTime;
constexpr TFieldType kBlob = TFieldType::ftBlob;
constexpr TFieldType kMemo = TFieldType::ftMemo;

struct TFieldSpec {
  const char *Name;
  TFieldType Type;
  int Size;
  bool Req;
  bool Fix;
};

struct TParamSpec {
  const char *Name;
  TFieldType Type;
};

// The three audit columns every audited table starts with.
constexpr TFieldSpec kActUsua{"ACT_USUA", kString, 8, true, false};
constexpr TFieldSpec kActHora{"ACT_HORA", kDateTime, 0, true, false};
constexpr TFieldSpec kActEsta{"ACT_ESTA", kString, 1, true, true};

SClientDataSet *MakeDataSet(QObject *pOwner, const char *pName, const char *pProvider,
                            std::initializer_list<TParamSpec> pParams,
                            std::initializer_list<TFieldSpec> pFields, bool pAudit = false,
                            bool pStoreDefs = false) {
  auto *ds = new SClientDataSet(pOwner);
  ds->setObjectName(QString::fromLatin1(pName));
  ds->SetProviderName(QString::fromLatin1(pProvider));
  ds->SetCompany(0);
  ds->SetSAuditFields(pAudit);
  ds->SetStoreDefs(pStoreDefs);
  for (const auto &p : pParams)
    ds->Params().Add(QString::fromLatin1(p.Name), p.Type);
  for (const auto &f : pFields)
    ds->CreateField(TFieldDef{QString::fromLatin1(f.Name), f.Type, f.Size, f.Req, f.Fix});
  return ds;
}

void SetStatement(SClientDataSet *pDataSet, const QStringList &pSlLines) {
  pDataSet->SetCommandText(pSlLines.join(QLatin1Char('\n')));
  pDataSet->SetSQL(pSlLines);
}

} // namespace

TDtmPlexar::TDtmPlexar(QObject *pParent) : QObject(pParent) {
  setObjectName(QStringLiteral("DtmPlexar"));

  QryPlexar = MakeDataSet(this, "QryPlexar", "DtsPPlexar", {},
                          {{"COD_EMPR", kSmallint, 0, true, false},
                           {"COD_EMPL", kFloat, 0, true, false},
                           {"NOM_EMPL", kString, 25, false, false},
                           {"APE_EMPL", kString, 25, false, false}},
                          true, true);
  SetStatement(QryPlexar,
               {QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE "
                               "1 = 0")});

  QryGnAplad = MakeDataSet(this, "QryGnAplad", "DtsPGnAplad", {{"PSM_COD_EMPR", kSmallint}},
                           {{"RMT_ANTE", kInteger, 0, true, false},
                            {"RMT_APLA", kInteger, 0, true, false},
                            {"COD_PPLA", kInteger, 0, true, false},
                            {"TIP_APLA", kString, 1, true, true},
                            {"NOM_APLA", kString, 128, true, false}},
                           true, true);

  QryGnPepla = MakeDataSet(
      this, "QryGnPepla", "DtsPGnPepla",
      {{"PSM_COD_EMPR", kSmallint}, {"PIN_COD_PPLA", kInteger}, {"PST_COD_USUA", kString}},
      {{"COD_USUA", kString, 8, true, false},
       {"COD_PPLA", kInteger, 0, true, false},
       {"PLA_PPLA", kBlob, 0, false, false},
       {"COD_DOCU", kSmallint, 0, false, false},
       {"COD_GENE", kFloat, 0, false, false},
       {"MAN_DGST", kString, 1, false, false},
       {"EMA_NOTI", kString, 1, false, false},
       {"TXT_NOTI", kMemo, 0, false, false},
       {"MAN_INGD", kString, 1, false, false},
       {"MAN_PAKC", kString, 1, false, false},
       {"MAN_ONLI", kString, 1, false, false},
       {"KEY_FLDS", kString, 255, false, false},
       {"MAN_FLWT", kString, 1, true, false},
       {"COD_TIPO", kSmallint, 0, false, false},
       {"NOM_PPLA", kString, 128, true, false},
       {"MAN_GRAF", kString, 1, false, false},
       {"USA_DQBE", kString, 1, true, false},
       {"QBE_SSQL", kMemo, 0, false, false},
       {"MAN_FLAD", kString, 1, false, false}},
      true, true);

  SClntDtStGnDetid = MakeDataSet(this, "SClntDtStGnDetid", "SPrvdrGnDetid",
                                 {{"COD_EMPR", kSmallint}, {"COD_TIPO", kSmallint}},
                                 {kActUsua,
                                  kActHora,
                                  kActEsta,
                                  {"COD_EMPR", kSmallint, 0, true, false},
                                  {"COD_TIPO", kSmallint, 0, true, false},
                                  {"NOM_TIPO", kString, 255, true, false},
                                  {"CAL_TIPO", kString, 1, true, false},
                                  {"SOP_TIPO", kString, 1, true, false},
                                  {"TIP_INFO", kString, 1, true, false},
                                  {"MAN_CONT", kString, 1, true, false},
                                  {"IND_ACTI", kString, 1, true, false},
                                  {"CON_JUAD", kString, 255, false, false},
                                  {"CON_DOCU", kString, 255, false, false},
                                  {"CON_PROC", kString, 255, false, false},
                                  {"CON_PROT", kString, 255, false, false},
                                  {"CON_TECN", kString, 255, false, false},
                                  {"CON_ADMO", kString, 255, false, false}});
  SetStatement(SClntDtStGnDetid, {QStringLiteral("Select * from GN_DETID"),
                                  QStringLiteral("where COD_EMPR = :COD_EMPR"),
                                  QStringLiteral("    and COD_TIPO  = :COD_TIPO")});

  SClntDtStInfoDetail = MakeDataSet(this, "SClntDtStInfoDetail", "SPrvdrInfoDetail", {}, {});

  SClntDtStGnDgpla = MakeDataSet(this, "SClntDtStGnDgpla", "SPrvdrGnDgpla", {},
                                 {kActUsua,
                                  kActHora,
                                  kActEsta,
                                  {"COD_EMPR", kSmallint, 0, true, false},
                                  {"RMT_GENE", kInteger, 0, true, false},
                                  {"CAS_CONT", kInteger, 0, false, false},
                                  {"NOM_KEYS", kString, 8, true, false},
                                  {"TIP_KEYS", kString, 1, true, false},
                                  {"KEY_VALU", kString, 20, true, false}});
  SClntDtStGnDgpla->OnNewRecord = [this](data::TDataSet &ds) { SClntDtStGnDgplaNewRecord(ds); };

  SClntDtStGnDcpla = MakeDataSet(this, "SClntDtStGnDcpla", "SPrvdrGnDcpla", {},
                                 {kActUsua,
                                  kActHora,
                                  kActEsta,
                                  {"COD_EMPR", kSmallint, 0, true, false},
                                  {"CAS_CONT", kInteger, 0, false, false},
                                  {"RMT_GENE", kInteger, 0, true, false},
                                  {"CON_JUAD", kString, 255, false, false},
                                  {"CON_DOCU", kString, 255, false, false},
                                  {"CON_PROC", kString, 255, false, false},
                                  {"CON_PROT", kString, 255, false, false},
                                  {"CON_TECN", kString, 255, false, false},
                                  {"CON_ADMO", kString, 255, false, false}});
  SClntDtStGnDcpla->OnNewRecord = [this](data::TDataSet &ds) { SClntDtStGnDcplaNewRecord(ds); };

  SClntDtStGnGrpla = MakeDataSet(this, "SClntDtStGnGrpla", "SPrvdrGnGrpla",
                                 {{"P_COD_EMPR", kSmallint}, {"P_COD_PPLA", kInteger}},
                                 {kActUsua,
                                  kActHora,
                                  kActEsta,
                                  {"COD_EMPR", kSmallint, 0, true, false},
                                  {"CAS_CONT", kInteger, 0, false, false},
                                  {"COD_PPLA", kInteger, 0, true, false},
                                  {"GRA_DGST", kBlob, 0, false, false}});

  QryGnDplad = MakeDataSet(this, "QryGnDplad", "DtsPGnDplad",
                           {{"PSM_COD_EMPR", kSmallint}, {"PIN_COD_PPLA", kInteger}},
                           {{"COD_EMPR", kSmallint, 0, true, false},
                            {"COD_PPLA", kInteger, 0, true, false},
                            {"COD_OPCI", kInteger, 0, true, false},
                            {"NOM_OPCI", kString, 128, true, false},
                            {"TIP_OPCI", kString, 1, true, true},
                            {"NOM_TABL", kString, 40, false, true},
                            {"NOM_CAMP", kString, 40, false, true},
                            {"NOM_RELA", kString, 200, false, true},
                            {"COD_ANTE", kInteger, 0, true, false},
                            {"TIP_RELA", kString, 1, false, true},
                            {"NOM_REL1", kString, 250, false, true}});

  QryDQBE = MakeDataSet(this, "QryDQBE", "DtsPDQbe", {}, {});

  SDtsGnDCpla = new data::SDataSource(this);
  SDtsGnDCpla->setObjectName(QStringLiteral("SDtsGnDCpla"));
  SDtsGnDCpla->SetDataSet(SClntDtStGnDcpla);
  DtsDQBE = new data::SDataSource(this);
  DtsDQBE->setObjectName(QStringLiteral("DtsDQBE"));
  DtsDQBE->SetDataSet(QryDQBE);
}

TDtmPlexar::~TDtmPlexar() = default;

void TDtmPlexar::SetConnection(framework::SDCOMConnection *pConnection) {
  disconnect(m_finConexion);
  m_connection = pConnection;
  for (SClientDataSet *ds : findChildren<SClientDataSet *>(Qt::FindDirectChildrenOnly))
    ds->SetRemoteServer(pConnection);
  // The connection belongs to the main form: when it goes, the datasets are
  // unbound instead of left pointing at it.
  if (pConnection)
    m_finConexion =
        connect(pConnection, &QObject::destroyed, this, [this] { SetConnection(nullptr); });
}

void TDtmPlexar::SetTree(tree::VirtualStringTree *pTree) {
  m_tree = pTree;
}

tree::VirtualStringTree *TDtmPlexar::Tree() const {
  return m_tree;
}

void TDtmPlexar::SetQbeButton(framework::TZSDBQbe *pButton) {
  m_qbeButton = pButton;
}

framework::TZSDBQbe *TDtmPlexar::QbeButton() const {
  return m_qbeButton;
}

void TDtmPlexar::SetAuditDefaults(data::TDataSet &pDataSet) {
  pDataSet.FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(framework::gStCodiUsua);
  pDataSet.FieldByName(QStringLiteral("ACT_ESTA"))->SetAsString(QStringLiteral("A"));
  if (m_connection == nullptr)
    throw rtl::EDatabaseError(
        QStringLiteral("%1: falta la conexión con el servidor de aplicaciones")
            .arg(pDataSet.Name()));
  const QVariant serverTime =
      m_connection->AppServer().CallMethod(QStringLiteral("BuscarFechaServidor"));
  bool ok = false;
  const double when = serverTime.toDouble(&ok);
  if (!ok)
    throw rtl::EConvertError(QStringLiteral("'%1' no es una fecha y hora válida del servidor")
                                 .arg(serverTime.toString()));
  pDataSet.FieldByName(QStringLiteral("ACT_HORA"))->SetAsDateTime(when);
  pDataSet.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(framework::Application().Tag());
}

void TDtmPlexar::SClntDtStGnDgplaNewRecord(data::TDataSet &DataSet) {
  SetAuditDefaults(DataSet);
}

void TDtmPlexar::SClntDtStGnDcplaNewRecord(data::TDataSet &DataSet) {
  SetAuditDefaults(DataSet);
}

} // namespace zplexar::catalogue
