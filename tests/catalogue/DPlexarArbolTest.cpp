#include "catalogue/DPlexar.h"

#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "platform/tree/VirtualStringTree.h"

#include "fixtures/SqliteProviderConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace zplexar::catalogue {
namespace {

using tree::PVirtualNode;

// The server's own tables and provider statements: GN_APLAD rows come in the
// server's order (by RMT_APLA), whatever order they were inserted in. A case
// about the load over rows the real keys cannot hold (two nodes with one id)
// gives them in memory instead: ServirEnMemoria replaces the rows of
// DtsPGnAplad's answer, whose fields stay the server's.
class TCatalogueDb : public fixtures::TSqliteProviderConnection {
public:
  TCatalogueDb() {
    CrearEsquema();
    Exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'Uno'), (2, 'Dos')"));
    UsarProveedorDelServidor(QStringLiteral("DtsPGnAplad"));
    UsarProveedorDelServidor(QStringLiteral("DtsPGnPepla"));
  }

  void Row(int pInEmpresa, int pInAnte, int pInApla, int pInPpla, const char *pTip,
           const char *pNom) {
    Exec(QStringLiteral("INSERT INTO GN_APLAD (COD_EMPR, RMT_ANTE, RMT_APLA, COD_PPLA, TIP_APLA,"
                        " NOM_APLA) VALUES (%1, %2, %3, %4, '%5', '%6')")
             .arg(pInEmpresa)
             .arg(pInAnte)
             .arg(pInApla)
             .arg(pInPpla)
             .arg(QString::fromUtf8(pTip), QString::fromUtf8(pNom)));
  }
  void Grant(int pInEmpresa, const char *pUsuario, int pInPpla) {
    Exec(QStringLiteral("INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA,"
                        " USA_DQBE) VALUES (%1, '%2', %3, 'N', 'P', 'N')")
             .arg(pInEmpresa)
             .arg(QString::fromUtf8(pUsuario))
             .arg(pInPpla));
  }

  /// From now on DtsPGnAplad answers pRows (RMT_ANTE, RMT_APLA, COD_PPLA,
  /// TIP_APLA, NOM_APLA) in this order; std::nullopt goes back to the table.
  void ServirEnMemoria(std::optional<std::vector<QVariantList>> pRows) {
    m_memoria = std::move(pRows);
  }

  data::TDataPacket FetchProvider(const QString &pStProvider, const QString &pStCommandText,
                                  const data::TParams &pParams) override {
    data::TDataPacket packet =
        TSqliteProviderConnection::FetchProvider(pStProvider, pStCommandText, pParams);
    if (m_memoria && pStProvider == QLatin1String("DtsPGnAplad"))
      packet.Rows = *m_memoria;
    return packet;
  }

private:
  std::optional<std::vector<QVariantList>> m_memoria;
};

class TreeLoad : public ::testing::Test {
protected:
  void SetUp() override {
    m_tree.SetNodeDataType<TDatosNodo>();
    m_dtm.SetTree(&m_tree);
    m_dtm.QryGnAplad->SetRemoteServer(&m_db);
    m_dtm.QryGnPepla->SetRemoteServer(&m_db);
    framework::Application().SetTag(1);
    framework::gStCodiUsua = QStringLiteral("ADMIN");
  }
  void TearDown() override { framework::ResetSessionGlobals(); }

  // The tree as `zplexar tree` prints it: two blanks per level, NomApla,
  // TipApla, ImageIndex, CodPpla, tab-separated.
  QString Printed() {
    QStringList lines;
    for (PVirtualNode node = m_tree.GetFirstInitialized(true); node;
         node = m_tree.GetNextInitialized(node, true)) {
      const TDatosNodo *data = m_tree.GetNodeData<TDatosNodo>(node);
      lines << QString(2 * m_tree.GetNodeLevel(node), QLatin1Char(' ')) + data->NomApla +
                   QLatin1Char('\t') + data->TipApla + QLatin1Char('\t') +
                   QString::number(data->ImageIndex) + QLatin1Char('\t') +
                   QString::number(data->CodPpla);
    }
    return lines.join(QLatin1Char('\n'));
  }

  TCatalogueDb m_db;
  TDtmPlexar m_dtm;
  tree::VirtualStringTree m_tree;
};

struct TRow {
  int Ante, Apla, Ppla;
  const char *Tip, *Nom;
  int Empresa = 1;
};
struct TGrant {
  const char *Usuario;
  int Ppla;
  int Empresa = 1;
};
struct TTreeCase {
  const char *Name;
  std::vector<TRow> Rows; // in the order the provider returns them (by Apla in the table)
  std::vector<TGrant> Grants;
  const char *Expected; // "|" separates lines, ">" is one level of depth, ";" a tab
  int GrantQueries;
  bool InMemory = false; // rows the table's keys forbid: given to the load as they are
};

std::vector<QVariantList> MemoryRows(const std::vector<TRow> &pRows) {
  std::vector<QVariantList> rows;
  for (const TRow &row : pRows)
    rows.push_back(
        {row.Ante, row.Apla, row.Ppla, QString::fromUtf8(row.Tip), QString::fromUtf8(row.Nom)});
  return rows;
}

QString Expand(const char *pExpected) {
  QString text = QString::fromUtf8(pExpected);
  text.replace(QLatin1Char('|'), QLatin1Char('\n'));
  text.replace(QLatin1Char('>'), QStringLiteral("  "));
  text.replace(QLatin1Char(';'), QLatin1Char('\t'));
  return text;
}

TEST_F(TreeLoad, BuildsTheTreeTheUserSees) {
  const TTreeCase cases[] = {
      {"empty catalogue", {}, {}, "", 0},
      {"folders and granted templates",
       {{0, 1, 0, "N", "Nómina"},
        {1, 2, 101, "P", "Recibo"},
        {1, 3, 102, "P", "Constancia"},
        {1, 4, 0, "N", "Vacía"}},
       {{"ADMIN", 101}, {"OTRO", 102}, {"ADMIN", 102, 2}},
       "Nómina;N;0;0|>Recibo;P;2;101|>Vacía;N;0;0",
       2},
      {"only the current company's rows",
       {{0, 1, 0, "N", "Mía"}, {0, 2, 0, "N", "Ajena", 2}, {1, 3, 101, "P", "Recibo"}},
       {{"ADMIN", 101}},
       "Mía;N;0;0|>Recibo;P;2;101",
       1},
      {"missing parent and child before its parent go to the top",
       {{7, 1, 0, "N", "Huérfana"},
        {4, 2, 0, "N", "Hija"},
        {0, 4, 0, "N", "Padre"},
        {4, 5, 0, "N", "Hija tardía"}},
       {},
       "Huérfana;N;0;0|Hija;N;0;0|Padre;N;0;0|>Hija tardía;N;0;0",
       0},
      {"children attach to the first same-id node in tree order",
       // The second node with id 2 lands under node 1, so in tree order it
       // comes before the first node with id 2 although it was added later.
       {{0, 1, 0, "N", "A"},
        {0, 2, 0, "N", "B"},
        {1, 2, 0, "N", "A-dos"},
        {2, 9, 0, "N", "Hijo"},
        {0, 5, 0, "N", "C"},
        {0, 5, 0, "N", "C-bis"},
        {5, 6, 0, "N", "Hijo de C"}},
       {},
       "A;N;0;0|>A-dos;N;0;0|>>Hijo;N;0;0|B;N;0;0|C;N;0;0|>Hijo de C;N;0;0|C-bis;N;0;0",
       0,
       true},
      {"other kinds need no grant and show the template image",
       {{0, 1, 0, "N", "Carpeta"}, {1, 2, 55, "X", "Otro"}, {1, 3, 56, "p", "minúscula"}},
       {},
       "Carpeta;N;0;0|>Otro;X;2;55|>minúscula;p;2;56",
       0},
      {"names are shown without surrounding blanks",
       {{0, 1, 0, "N", "  Reportes  "}, {1, 2, 101, "P", "\tRecibo "}},
       {{"ADMIN", 101}},
       "Reportes;N;0;0|>Recibo;P;2;101",
       1},
      {"consecutive rows of a granted template ask once",
       {{0, 1, 0, "N", "F"},
        {1, 2, 101, "P", "Uno"},
        {1, 3, 101, "P", "Uno otra vez"},
        {1, 4, 102, "P", "Dos"},
        {1, 5, 101, "P", "Uno de nuevo"}},
       {{"ADMIN", 101}, {"ADMIN", 102}},
       "F;N;0;0|>Uno;P;2;101|>Uno otra vez;P;2;101|>Dos;P;2;102|>Uno de nuevo;P;2;101",
       3},
      {"an empty grant is asked again for the next row",
       {{0, 1, 0, "N", "F"}, {1, 2, 101, "P", "Uno"}, {1, 3, 101, "P", "Uno otra vez"}},
       {{"OTRO", 101}},
       "F;N;0;0",
       2},
  };
  for (const TTreeCase &c : cases) {
    SCOPED_TRACE(c.Name);
    m_db.Exec(QStringLiteral("DELETE FROM GN_APLAD; DELETE FROM GN_PEPLA"));
    m_db.ServirEnMemoria(std::nullopt);
    if (c.InMemory) {
      m_db.ServirEnMemoria(MemoryRows(c.Rows));
    } else {
      ASSERT_TRUE(std::is_sorted(c.Rows.begin(), c.Rows.end(),
                                 [](const TRow &a, const TRow &b) { return a.Apla < b.Apla; }));
      // Last row first: the tree follows the server's order, not the insertion's.
      for (auto row = c.Rows.rbegin(); row != c.Rows.rend(); ++row)
        m_db.Row(row->Empresa, row->Ante, row->Apla, row->Ppla, row->Tip, row->Nom);
    }
    for (const TGrant &grant : c.Grants)
      m_db.Grant(grant.Empresa, grant.Usuario, grant.Ppla);
    m_dtm.QryGnPepla->Close();
    m_db.Fetches.clear();

    m_dtm.CargarArbol();
    EXPECT_EQ(Printed(), Expand(c.Expected));
    EXPECT_EQ(m_db.FetchCount(QStringLiteral("DtsPGnPepla")), c.GrantQueries);
    EXPECT_EQ(m_db.FetchCount(QStringLiteral("DtsPGnAplad")), 1);
  }
}

TEST_F(TreeLoad, ReloadReplacesTheTreeAndKeepsTheLastGrantOpen) {
  m_db.Row(1, 0, 1, 0, "N", "F");
  m_db.Row(1, 1, 2, 101, "P", "Uno");
  m_db.Row(1, 1, 3, 102, "P", "Dos");
  m_db.Grant(1, "ADMIN", 101);
  m_db.Grant(1, "ADMIN", 102);
  m_dtm.CargarArbol();
  ASSERT_TRUE(m_dtm.QryGnPepla->Active());
  EXPECT_EQ(m_dtm.QryGnPepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(), 102);

  // The first template differs from the open grant: asked again; the second
  // is the open one.
  m_db.Fetches.clear();
  m_dtm.CargarArbol();
  EXPECT_EQ(m_tree.TotalCount(), 3);
  EXPECT_EQ(m_db.FetchCount(QStringLiteral("DtsPGnPepla")), 2);
  const data::TParams &params = m_db.Fetches.back().Params;
  EXPECT_EQ(params.FindParam(QStringLiteral("PST_COD_USUA"))->Value.toString(),
            QStringLiteral("ADMIN"));
  EXPECT_EQ(params.FindParam(QStringLiteral("PIN_COD_PPLA"))->Value.toInt(), 102);

  // Another user: the open grant is not theirs.
  framework::gStCodiUsua = QStringLiteral("CONSULTA");
  m_db.Grant(1, "CONSULTA", 102);
  m_dtm.CargarArbol();
  EXPECT_EQ(Printed(), Expand("F;N;0;0|>Dos;P;2;102"));
}

TEST_F(TreeLoad, AFailingGrantQueryKeepsTheNodesAddedBefore) {
  m_db.Row(1, 0, 1, 0, "N", "Antes");
  m_db.Row(1, 1, 2, 101, "P", "Falla");
  m_db.Row(1, 0, 3, 0, "N", "Después");
  m_db.SetProvider(QStringLiteral("DtsPGnPepla"), QStringLiteral("SELECT * FROM NO_EXISTE"));
  try {
    m_dtm.CargarArbol();
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("no such table: NO_EXISTE"));
  }
  EXPECT_EQ(Printed(), Expand("Antes;N;0;0"));
}

// Reference tree: parents found by walking every node in tree order, as the
// description of the load puts it, on plain structures.
struct TRefNode {
  int Id;
  QString Name;
  std::vector<int> Children;
};

QString ReferenceTree(const std::vector<TRow> &pRows) {
  std::vector<TRefNode> nodes;
  std::vector<int> roots;
  std::function<void(const std::vector<int> &, std::vector<int> &)> preorder =
      [&](const std::vector<int> &pLevel, std::vector<int> &pOut) {
        for (int i : pLevel) {
          pOut.push_back(i);
          preorder(nodes[static_cast<size_t>(i)].Children, pOut);
        }
      };
  for (const TRow &row : pRows) {
    std::vector<int> order;
    preorder(roots, order);
    int parent = -1;
    for (int i : order)
      if (nodes[static_cast<size_t>(i)].Id == row.Ante) {
        parent = i;
        break;
      }
    nodes.push_back({row.Apla, QString::fromUtf8(row.Nom), {}});
    (parent < 0 ? roots : nodes[static_cast<size_t>(parent)].Children)
        .push_back(static_cast<int>(nodes.size()) - 1);
  }
  QStringList lines;
  std::function<void(const std::vector<int> &, int)> print = [&](const std::vector<int> &pLevel,
                                                                 int pDepth) {
    for (int i : pLevel) {
      lines << QString(2 * pDepth, QLatin1Char(' ')) + nodes[static_cast<size_t>(i)].Name +
                   QStringLiteral("\tN\t0\t0");
      print(nodes[static_cast<size_t>(i)].Children, pDepth + 1);
    }
  };
  print(roots, 0);
  return lines.join(QLatin1Char('\n'));
}

TEST_F(TreeLoad, IndexedParentLookupMatchesTheTreeOrderWalk) {
  // Few distinct ids over many rows: duplicates, late parents and nodes that
  // overtake earlier ones in tree order all occur.
  for (const unsigned seed : {1u, 7u, 42u, 2026u}) {
    SCOPED_TRACE(seed);
    unsigned state = seed;
    auto next = [&state](int pInMod) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 16) % static_cast<unsigned>(pInMod));
    };
    std::vector<TRow> rows;
    std::vector<QByteArray> names;
    for (int i = 0; i < 120; ++i)
      names.push_back(QByteArray::number(i));
    for (int i = 0; i < 120; ++i)
      rows.push_back({next(25), next(25), 0, "N", names[static_cast<size_t>(i)].constData()});
    // Duplicate ids in any order: no table with the real keys holds them.
    m_db.ServirEnMemoria(MemoryRows(rows));
    m_dtm.CargarArbol();
    EXPECT_EQ(Printed(), ReferenceTree(rows));
  }
}

} // namespace
} // namespace zplexar::catalogue
