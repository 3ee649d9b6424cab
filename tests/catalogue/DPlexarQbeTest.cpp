/*
 * These tests check how a query template's stored options become a SELECT statement and how the
 * query button then narrows that statement to the clerk's choice. AjustarQBE reads the options of
 * one template for the company in the application tag, opens QryDQBE with a clause that matches no
 * row to learn its columns, and prepares the button. Ejecutar then runs a scripted dialog whose
 * accepted choice reopens the same dataset. One fixture works on a local SQLite connection that
 * records its fetches, the other through an embedded server session. Both change process-wide
 * state, so each ends with the shared reset.
 */
#include "catalogue/DPlexar.h"

#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include "fixtures/EstadoProceso.h"
#include "fixtures/SqliteProviderConnection.h"
#include "platform/framework/SDCOMConnection.h"
#include "seed/DemoSeed.h"
#include "server/AppServer.h"
#include "server/SqliteStorage.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

namespace zplexar::catalogue {
namespace {

// The server's own tables and GN_DPLAD's provider statement (options by
// COD_OPCI). T1, T2 and T3 belong to no schema: they only give the statement
// cases about table lists tables to name.
class TQbeDb : public fixtures::TSqliteProviderConnection {
public:
  // The schema comes first because the inserts below need GN_EMPRE and BI_EMPLE. BRUNO is the one
  // inactive employee and CARLA the one outside company 0, so a filter on IND_ACTI = 'A' leaves
  // ANA, CARLA and DANIEL.
  TQbeDb() {
    CrearEsquema();
    Exec(QStringLiteral(
        "CREATE TABLE T1 (X INTEGER); CREATE TABLE T2 (Y INTEGER); CREATE TABLE T3 (Z INTEGER);"
        "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (0, 'CENTRAL'), (3, 'SUCURSAL');"
        "INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, IND_ACTI) VALUES (0, 1, 'ANA', 'A'),"
        " (0, 2, 'BRUNO', 'I'), (3, 3, 'CARLA', 'A'), (0, 4, 'DANIEL', 'A')"));
    UsarProveedorDelServidor(QStringLiteral("DtsPGnDplad"));
  }
};

// One GN_DPLAD row, cut down to the columns that the cases vary; Options fills the rest with
// constants.
struct TOption {
  const char *Campo;
  const char *Tabla;
  // Gets WHERE or AND put before it in the statement. Rel1 gets nothing, so its text has to bring
  // its own connector.
  const char *Rela;
  const char *Rel1; // nullptr = NULL
  const char *Opci;
};

class QbeStatement : public ::testing::Test {
protected:
  void SetUp() override {
    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    // The raw pointer is taken before the move, as the unique_ptr is empty afterwards.
    m_interactor = interactor.get();
    ui::SetInteractor(std::move(interactor));
    framework::Application().SetTitle(QStringLiteral("ZPlexar"));
    framework::Application().SetTag(0);
    framework::gBoUsuaAudi = true;
    m_dtm.SetQbeButton(&m_button);
    // Both datasets use one connection, so its fetch list shows the reading of the options and the
    // opening of the statement in order.
    m_dtm.QryGnDplad->SetRemoteServer(&m_db);
    m_dtm.QryDQBE->SetRemoteServer(&m_db);
    // As the main form leaves it before a template is clicked.
    m_button.setVisible(false);
    // The starting state is the opposite of what a successful AjustarQBE leaves, so the later
    // checks cannot pass on leftovers.
    m_button.setEnabled(false);
    m_button.setFlat(true);
  }
  void TearDown() override { fixtures::ReiniciarEstadoDelProceso(); }

  // The options in the order given: their codes rise, as the provider orders them.
  void Options(int pInEmpresa, int pInPpla, const std::vector<TOption> &pOptions) {
    // Makes an SQL literal by doubling the quotes inside: E.IND_ACTI = 'A' is stored through
    // 'E.IND_ACTI = ''A'''.
    const auto quoted = [](const char *pText) {
      return QLatin1Char('\'') +
             QString::fromUtf8(pText).replace(QLatin1Char('\''), QStringLiteral("''")) +
             QLatin1Char('\'');
    };
    // Codes restart at 0 on every call, so each pair of company and template should be filled
    // once.
    int opci = 0;
    for (const TOption &o : pOptions) {
      // The five texts go into one arg call, which replaces its markers in a single pass; a
      // percent sign followed by a digit in an option would otherwise be taken for a marker.
      m_db.Exec(QStringLiteral("INSERT INTO GN_DPLAD (COD_EMPR, COD_PPLA, COD_OPCI, NOM_OPCI,"
                               " TIP_OPCI, NOM_TABL, NOM_CAMP, NOM_RELA, COD_ANTE, TIP_RELA,"
                               " NOM_REL1) VALUES (%1, %2, %3, %4, 'C', %5, %6, %7, 0, 'N', %8)")
                    .arg(pInEmpresa)
                    .arg(pInPpla)
                    .arg(opci++)
                    .arg(quoted(o.Opci), quoted(o.Tabla), quoted(o.Campo), quoted(o.Rela),
                         o.Rel1 ? quoted(o.Rel1) : QStringLiteral("NULL")));
    }
  }

  // The statement QryDQBE sent when it was opened for its columns.
  QStringList OpenedLines() {
    // Takes the first DtsPDQbe fetch on record, so a test that adjusts more than once has to clear
    // Fetches in between.
    for (const auto &fetch : m_db.Fetches)
      if (fetch.Provider == QLatin1String("DtsPDQbe"))
        return fetch.CommandText.split(QLatin1Char('\n'));
    return {};
  }

  // Reads the field objects and not the rows, so it also works while the dataset is closed.
  QStringList Labels() {
    QStringList labels;
    for (int i = 0; i < m_dtm.QryDQBE->FieldCount(); ++i)
      labels << m_dtm.QryDQBE->Field(i)->FieldName() + QLatin1Char('=') +
                    m_dtm.QryDQBE->Field(i)->DisplayLabel();
    return labels;
  }

  // Declared before m_dtm and therefore destroyed after it, because the datasets in m_dtm were
  // given its address.
  TQbeDb m_db;
  TDtmPlexar m_dtm;
  framework::TZSDBQbe m_button;
  ui::TScriptedInteractor *m_interactor = nullptr; // Not owned.
};

// One AjustarQBE run. Empresa serves both as the application tag and as the company the options
// are stored under.
struct TStatementCase {
  const char *Name;
  int Empresa;
  std::vector<TOption> Options;
  QStringList Opened; // SQL lines while QryDQBE was opened
  QStringList Labels; // FIELD=caption
  // 1 when the options add a condition of their own, 0 when the placeholder is the whole WHERE
  // clause.
  int Tag;
  // The clause the button keeps. It equals the last opened line except for company 3, where the
  // statement ends in WHERE 1=0 and the button holds AND 1=0.
  const char *Zquery;
};

TEST_F(QbeStatement, BuildsTheSelectionStatementFromTheOptions) {
  const TStatementCase cases[] = {
      {"two columns of one table",
       0,
       {{"COD_EMPL", "BI_EMPLE", "", nullptr, "Código"},
        {"NOM_EMPL", "BI_EMPLE", "", nullptr, "Nombre"}},
       {"SELECT ", "COD_EMPL,", "NOM_EMPL", " FROM ", "BI_EMPLE", " ", "WHERE 1=0"},
       {"COD_EMPL=Código", "NOM_EMPL=Nombre"},
       0,
       "WHERE 1=0"},
      {"a join and a filter",
       0,
       {{"E.COD_EMPL", "BI_EMPLE E", "", nullptr, "Código"},
        {"G.NOM_EMPR", "BI_EMPLE E, GN_EMPRE G", "E.COD_EMPR = G.COD_EMPR", nullptr, "Empresa"},
        {"E.NOM_EMPL", "BI_EMPLE E", "E.IND_ACTI = 'A'", nullptr, "Nombre"}},
       {"SELECT ", "E.COD_EMPL,", "G.NOM_EMPR,", "E.NOM_EMPL", " FROM ", "BI_EMPLE E,",
        " GN_EMPRE G", " WHERE E.COD_EMPR = G.COD_EMPR", "  AND ", "E.IND_ACTI = 'A'", "AND 1=0"},
       {"COD_EMPL=Código", "NOM_EMPR=Empresa", "NOM_EMPL=Nombre"},
       1,
       "AND 1=0"},
      {"columns and tables are listed once, compared by substring",
       0,
       {{" nom_empl ", "bi_emple", "", nullptr, " Nombre "},
        {"NOM", "BI_EMPLE", "", nullptr, "Corto"},
        {"EMPL", "BI_EMPLE,BI_EMPLE", "", nullptr, "Parte"},
        {"COD_EMPL", "BI_EMPLE", "", nullptr, "Código"}},
       {"SELECT ", "NOM_EMPL,", "COD_EMPL", " FROM ", "BI_EMPLE", " ", "WHERE 1=0"},
       {"NOM_EMPL=Nombre", "COD_EMPL=Código"},
       0,
       "WHERE 1=0"},
      {"table segments keep their blanks",
       0,
       {{"A.X", "T1 A,T2 B", "", nullptr, "Equis"}, {"B.Y", "T2 B, T3 C", "", nullptr, "Ye"}},
       {"SELECT ", "A.X,", "B.Y", " FROM ", "T1 A,", "T2 B,", " T3 C", " ", "WHERE 1=0"},
       {"X=Equis", "Y=Ye"},
       0,
       "WHERE 1=0"},
      {"a second condition gets no AND before it and is compared as written",
       0,
       {{"E.COD_EMPL", "BI_EMPLE E", "E.COD_EMPR = G.COD_EMPR", "and g.nom_empr <> 'x'", "Código"},
        {"G.NOM_EMPR", "GN_EMPRE G", "E.IND_ACTI = 'A'", "", "Empresa"},
        {"E.NOM_EMPL", "BI_EMPLE E", "", "and g.nom_empr <> 'x'", "Nombre"}},
       {"SELECT ", "E.COD_EMPL,", "G.NOM_EMPR,", "E.NOM_EMPL", " FROM ", "BI_EMPLE E,",
        "GN_EMPRE G", " WHERE E.COD_EMPR = G.COD_EMPR", "AND G.NOM_EMPR <> 'X'", "  AND ",
        "E.IND_ACTI = 'A'", "AND G.NOM_EMPR <> 'X'", "AND 1=0"},
       {"COD_EMPL=Código", "NOM_EMPR=Empresa", "NOM_EMPL=Nombre"},
       1,
       "AND 1=0"},
      {"a column no option names takes the last option's caption",
       0,
       {{"G.NOM_EMPR", "GN_EMPRE G", "", nullptr, "Empresa"},
        {"E.*", "BI_EMPLE E", "", nullptr, "Todos"}},
       {"SELECT ", "G.NOM_EMPR,", "E.*", " FROM ", "GN_EMPRE G,", "BI_EMPLE E", " ", "WHERE 1=0"},
       {"NOM_EMPR=Empresa", "COD_EMPR=Todos", "COD_EMPL=Todos", "NOM_EMPL=Todos", "APE_EMPL=Todos",
        "NUM_IDEN=Todos", "CAR_EMPL=Todos", "SAL_BASI=Todos", "FEC_INGR=Todos", "IND_ACTI=Todos"},
       0,
       "WHERE 1=0"},
      {"another company always gets AND",
       3,
       {{"COD_EMPL", "BI_EMPLE", "", nullptr, "Código"}},
       {"SELECT ", "COD_EMPL", " FROM ", "BI_EMPLE", " ", "WHERE 1=0"},
       {"COD_EMPL=Código"},
       0,
       "AND 1=0"},
  };
  // Raised before use, so the cases run as templates 501, 502 and so on, and none reads the
  // options stored by an earlier one.
  int ppla = 500;
  for (const TStatementCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ++ppla;
    // Has to precede AjustarQBE, which takes from the tag the company whose options it reads.
    framework::Application().SetTag(c.Empresa);
    Options(c.Empresa, ppla, c.Options);
    // Leaves only this case's fetches for OpenedLines and for the look at the first fetch below.
    m_db.Fetches.clear();
    // What the clerk's last selection leaves bound in the dataset.
    m_dtm.QryDQBE->Params().Add(QStringLiteral("QBE_1"), data::TFieldType::ftString,
                                QStringLiteral("ANA"));

    m_dtm.AjustarQBE(ppla);

    EXPECT_EQ(OpenedLines(), c.Opened);
    // The first case opens seven lines and keeps seven, the last one empty, so the joined base
    // statement ends in a line break.
    QStringList after = c.Opened;
    after.last().clear(); // the placeholder clause goes, its line stays
    EXPECT_EQ(m_dtm.QryDQBE->SQL(), after);
    // The dataset is closed again, yet its fields and captions have to remain for Labels and for
    // the dialog.
    EXPECT_FALSE(m_dtm.QryDQBE->Active());
    EXPECT_EQ(Labels(), c.Labels);
    EXPECT_EQ(m_button.Tag(), c.Tag);
    EXPECT_EQ(m_button.ClausulaZquery(), QString::fromUtf8(c.Zquery));
    EXPECT_EQ(m_button.Dataset(), m_dtm.QryDQBE);
    EXPECT_EQ(m_button.SentenciaBase(), after.join(QLatin1Char('\n')));
    EXPECT_EQ(m_dtm.QryDQBE->Params().Count(), 0);
    EXPECT_EQ(m_button.ParametrosBase().Count(), 0);
    EXPECT_EQ(m_button.CodigoEmpresa(), QString::number(c.Empresa));
    EXPECT_EQ(m_button.FormatoFecha(), rtl::FormatSettings().ShortDateFormat);
    EXPECT_TRUE(m_button.UsuaAudi());
    EXPECT_TRUE(m_button.isEnabled());
    EXPECT_FALSE(m_button.isHidden());
    EXPECT_EQ(m_button.size(), QSize(89, 31));
    EXPECT_FALSE(m_button.isFlat());
    EXPECT_TRUE(m_interactor->Shown().empty());
    // The parameters the options were read with.
    const data::TParams &params = m_db.Fetches.front().Params;
    // The options read is the first fetch, since the statement is built from its rows.
    EXPECT_EQ(params.FindParam(QStringLiteral("PSM_COD_EMPR"))->Value.toInt(), c.Empresa);
    EXPECT_EQ(params.FindParam(QStringLiteral("PIN_COD_PPLA"))->Value.toInt(), ppla);
  }
}

TEST_F(QbeStatement, NoColumnAndNoTableShowsAMessageAndChangesNothing) {
  // Conditions alone make no statement, and a column or table of blanks counts as empty.
  Options(0, 7, {{"", "", "E.IND_ACTI = 'A'", "X = 1", "Nada"}, {" ", " ", "", nullptr, "Otra"}});
  m_dtm.QryDQBE->SetSQL({QStringLiteral("SELECT 1")});
  // With SELECT 1, a mark that shows whether anything was touched: the successful cases leave 0 or
  // 1 here.
  m_button.SetTag(5);

  m_dtm.AjustarQBE(7);

  // Fatal on purpose, because the next lines index the first entry.
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_EQ(m_interactor->Shown()[0].Kind, QStringLiteral("message"));
  EXPECT_EQ(m_interactor->Shown()[0].Caption, QStringLiteral("ZPlexar"));
  EXPECT_EQ(m_interactor->Shown()[0].Texts,
            QStringList{QStringLiteral("Sentencia SQL no Definida.")});
  EXPECT_EQ(m_dtm.QryDQBE->SQL(), QStringList{QStringLiteral("SELECT 1")});
  EXPECT_EQ(m_button.Tag(), 5);
  EXPECT_EQ(m_button.Dataset(), nullptr);
  EXPECT_TRUE(m_button.isHidden());
  // The refusal comes before anything is opened.
  EXPECT_EQ(m_db.FetchCount(QStringLiteral("DtsPDQbe")), 0);
}

TEST_F(QbeStatement, AStatementTheServerRefusesPropagatesAndLeavesTheButtonHidden) {
  // Columns without a table still build a statement, which cannot run.
  Options(0, 8, {{"COD_EMPL", "", "", nullptr, "Código"}});
  try {
    m_dtm.AjustarQBE(8);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EDatabaseError &e) {
    // FROM is followed by a blank line and then WHERE, so the parser stops at that word.
    EXPECT_EQ(e.Message(), QStringLiteral("near \"WHERE\": syntax error"));
  }
  EXPECT_EQ(OpenedLines(), QStringList({QStringLiteral("SELECT "), QStringLiteral("COD_EMPL"),
                                        QStringLiteral(" FROM "), QStringLiteral(" "),
                                        QStringLiteral("WHERE 1=0")}));
  // The statement is opened before the button is shown and enabled, so a failed open leaves it as
  // it was.
  EXPECT_TRUE(m_button.isHidden());
  EXPECT_FALSE(m_button.isEnabled());
}

// A dialog criterion with the employees expected afterwards, in row order. Empty Names stands for
// a search that finds nothing and a dialog that is rejected.
struct TSelectionCase {
  const char *Name;
  const char *Field;
  framework::TQbeOperador Op;
  const char *Value;
  // Counted from 0: CENTRAL has the active employees ANA and DANIEL, so row 1 is DANIEL.
  std::optional<int> Row; // picked row; none = all
  QStringList Names;
};

TEST_F(QbeStatement, TheButtonLeavesTheDatasetOnTheClerksSelection) {
  Options(0, 9,
          {{"E.COD_EMPL", "BI_EMPLE E", "", nullptr, "Código"},
           {"G.NOM_EMPR", "BI_EMPLE E, GN_EMPRE G", "E.COD_EMPR = G.COD_EMPR", nullptr, "Empresa"},
           {"E.NOM_EMPL", "BI_EMPLE E", "E.IND_ACTI = 'A'", nullptr, "Nombre"}});
  const TSelectionCase cases[] = {
      {"all active employees",
       "NOM_EMPL",
       framework::TQbeOperador::opNinguno,
       "",
       std::nullopt,
       {"ANA", "CARLA", "DANIEL"}},
      {"one picked", "NOM_EMPR", framework::TQbeOperador::opIgual, "CENTRAL", 1, {"DANIEL"}},
      {"a criterion over a joined column",
       "COD_EMPL",
       framework::TQbeOperador::opMayor,
       "1",
       std::nullopt,
       {"CARLA", "DANIEL"}},
      {"a quote in the value is only a value",
       "NOM_EMPL",
       framework::TQbeOperador::opIgual,
       "x' OR '1'='1",
       std::nullopt,
       {}},
  };
  for (const TSelectionCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Goes back to the base statement, as the previous case left the dataset on its own selection.
    m_dtm.AjustarQBE(9);
    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    interactor->OnDialog(QStringLiteral("ZQbeDialog"), [&c](QDialog &pDialog) {
      auto &dialog = static_cast<framework::TZQbeDialog &>(pDialog);
      dialog.SetCriterio(QString::fromUtf8(c.Field), c.Op, QString::fromUtf8(c.Value));
      // With nothing to pick the dialog is rejected, which Ejecutar reports as false.
      if (dialog.Buscar() == 0)
        return static_cast<int>(QDialog::Rejected);
      if (c.Row)
        dialog.SeleccionarFilas({*c.Row});
      else
        dialog.Todas();
      return dialog.Aceptar() ? static_cast<int>(QDialog::Accepted)
                              : static_cast<int>(QDialog::Rejected);
    });
    ui::SetInteractor(std::move(interactor));

    const bool accepted = m_button.Ejecutar();
    EXPECT_EQ(accepted, !c.Names.isEmpty());
    QStringList names;
    // After a rejected dialog the dataset need not be open; the list then stays empty, as the case
    // expects.
    if (m_dtm.QryDQBE->Active())
      for (m_dtm.QryDQBE->First(); !m_dtm.QryDQBE->Eof(); m_dtm.QryDQBE->Next())
        names << m_dtm.QryDQBE->FieldByName(QStringLiteral("NOM_EMPL"))->AsString();
    EXPECT_EQ(names, c.Names);
    // Captions survive the selection's reopen.
    EXPECT_EQ(m_dtm.QryDQBE->FieldByName(QStringLiteral("NOM_EMPR"))->DisplayLabel(),
              QStringLiteral("Empresa"));
  }
  // All four employees are still stored after the value with quotes in it has been searched for.
  EXPECT_EQ(m_db.Scalar(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE")), 4);
}

// The same work against the embedded server on the seeded demo database: the
// selection statement must pass the server's read-only checks.
class QbeOnTheServer : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without a database.
    ASSERT_TRUE(m_dir.isValid());
    const QString file = m_dir.filePath(QStringLiteral("demo.db"));
    // New on each run; seeding and login must be given the same value.
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    qputenv("ZPLEXAR_PBKDF2_ITERATIONS", "1000");
    server::TSqliteOptions options;
    // The temporary directory starts empty, so the database file has to be created.
    options.Create = true;
    m_storage = server::SqliteStorage::Open(file, options);
    // Seeding precedes the connection, which logs in with the password handed over here.
    server::SembrarDemo(*m_storage, password);
    m_connection.AttachSession(
        server::Connect(QString(), file, QString(), QStringLiteral("ADMIN"), password));
    m_connection.SetCompany(1);
    // The same company as on the connection: AjustarQBE goes by the tag, the session by its own
    // setting.
    framework::Application().SetTag(1);
    m_dtm.SetConnection(&m_connection);
    m_dtm.SetQbeButton(&m_button);
  }
  void TearDown() override { fixtures::ReiniciarEstadoDelProceso(); }

  // Counts straight on the storage, past the session and the dialog, to give an independent
  // expected value. The text is appended to an existing condition, so it must be empty or begin
  // with AND.
  qint64 Count(const QString &pStWhere, const data::TParams &pParams = {}) {
    const data::TDataPacket packet = m_storage->Query(
        // Company 1's clerk: the other company's employees are not offered.
        QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE E, GN_EMPRE G WHERE E.COD_EMPR = "
                       "G.COD_EMPR AND E.COD_EMPR = 1") +
            pStWhere,
        pParams);
    // COUNT(*) returns one row even when nothing matches, so the first row exists.
    return packet.Rows.front().value(0).toLongLong();
  }

  // Declared first so that the directory is removed last, after the storage that works on a file
  // in it is gone.
  QTemporaryDir m_dir;
  std::unique_ptr<server::SqliteStorage> m_storage;
  framework::SDCOMConnection m_connection;
  TDtmPlexar m_dtm;
  framework::TZSDBQbe m_button;
};

TEST_F(QbeOnTheServer, SelectsTheClerksRowsThroughTheServer) {
  m_dtm.AjustarQBE(102);
  ASSERT_NE(m_dtm.QryDQBE->FindField(QStringLiteral("NOM_EMPL")), nullptr);
  EXPECT_EQ(m_dtm.QryDQBE->FieldByName(QStringLiteral("NOM_EMPL"))->DisplayLabel(),
            QStringLiteral("Nombre"));
  EXPECT_EQ(m_dtm.QryDQBE->FieldByName(QStringLiteral("NOM_EMPR"))->DisplayLabel(),
            QStringLiteral("Empresa"));

  data::TParams like;
  // Percent signs on both sides make LIKE match AN anywhere, the counterpart of opContiene.
  like.Add(QStringLiteral("P"), data::TFieldType::ftString, QStringLiteral("%AN%"));
  struct TCase {
    const char *Field;
    framework::TQbeOperador Op;
    const char *Value;
    qint64 Expected;
  };
  const TCase cases[] = {
      {"NOM_EMPL", framework::TQbeOperador::opContiene, "AN",
       Count(QStringLiteral(" AND E.NOM_EMPL LIKE :P"), like)},
      {"NOM_EMPL", framework::TQbeOperador::opIgual, "x' OR '1'='1", 0},
      {"COD_EMPL", framework::TQbeOperador::opMenor, "11",
       Count(QStringLiteral(" AND E.COD_EMPL < 11"))},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Value);
    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    // Tells a dialog that never ran from a search that found 0 rows.
    qint64 found = -1;
    interactor->OnDialog(QStringLiteral("ZQbeDialog"), [&](QDialog &pDialog) {
      auto &dialog = static_cast<framework::TZQbeDialog &>(pDialog);
      dialog.SetCriterio(QString::fromUtf8(c.Field), c.Op, QString::fromUtf8(c.Value));
      found = dialog.Buscar();
      // The first and the last row are picked, which are two different rows only from 2 hits on;
      // with 5 hits they are rows 0 and 4.
      if (found < 2)
        return static_cast<int>(QDialog::Rejected);
      dialog.SeleccionarFilas({0, static_cast<int>(found) - 1});
      return dialog.Aceptar() ? static_cast<int>(QDialog::Accepted)
                              : static_cast<int>(QDialog::Rejected);
    });
    ui::SetInteractor(std::move(interactor));
    const bool accepted = m_button.Ejecutar();
    EXPECT_EQ(found, c.Expected);
    EXPECT_EQ(accepted, c.Expected >= 2);
    if (accepted) {
      // Two rows were picked, however many the search found.
      EXPECT_EQ(m_dtm.QryDQBE->RecordCount(), 2);
    }
  }
  // Shows that the seed has rows for company 1; without any, the comparisons above could agree on
  // 0.
  EXPECT_GT(Count(QString()), 0);
}

} // namespace
} // namespace zplexar::catalogue
