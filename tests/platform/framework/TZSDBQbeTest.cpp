/*
 * Runs the selection button TZSDBQbe and its dialog TZQbeDialog over a small employee table. A
 * search wraps the dataset's own statement as a subquery and adds the criteria with bound QBE_n
 * parameters; accepting leaves the dataset on the picked rows. Some cases build the dialog
 * directly, others call Ejecutar and let a scripted interactor answer the dialog by its object
 * name. That interactor is process-wide, so the fixture installs one before each case and removes
 * it afterwards. The connection records its fetches, which is how the cases see what was sent or
 * that nothing was.
 */
#include "platform/framework/TZSDBQbe.h"

#include "platform/data/SClientDataSet.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include "fixtures/SqliteProviderConnection.h"

#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zplexar::framework {
namespace {

using data::TFieldType;

// The employees the selections run over.
class TSqliteConnection : public fixtures::TSqliteProviderConnection {
public:
  // Three employees belong to company 1 and one to company 2. CARLA's name holds a "%" for the
  // Contiene cases, and DIEGO has no date, so a comparison on FEC_INGR does not find him.
  TSqliteConnection() {
    CrearEsquema();
    Exec(QStringLiteral(
        "INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, FEC_INGR) VALUES (1, 10, 'ANA', "
        "'2020-01-15'), (1, 20, 'BRUNO', "
        "'2021-06-01'), (1, 30, 'CARLA 50%', '2022-03-10'), (2, 40, 'DIEGO', NULL)"));
  }
};

// The line break is where the text is split into the lines of the dataset's SQL, and the same text
// must reappear whole inside the wrapped statement.
constexpr const char *kBase = "SELECT COD_EMPR, COD_EMPL, NOM_EMPL, FEC_INGR\nFROM BI_EMPLE";

class QbeFixture : public ::testing::Test {
protected:
  void SetUp() override {
    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    // Taken before the move, which leaves the local pointer null.
    m_interactor = interactor.get();
    ui::SetInteractor(std::move(interactor));
    // The messages shown later are expected to carry this title as their caption.
    Application().SetTitle(QStringLiteral("Prueba"));

    m_dataSet.SetProviderName(QStringLiteral("DtsPDQbe"));
    m_dataSet.SetRemoteServer(&m_connection);
    m_dataSet.SetSQL(QString::fromUtf8(kBase).split(QLatin1Char('\n')));
    // Persistent fields with captions, as the statement builder leaves them.
    m_dataSet.Open();
    m_dataSet.Close();
    const char *captions[] = {"Empresa", "Código", "Nombre", "Ingreso"};
    // A copy, taken before ClearFields. The captions are matched by position, so they must follow
    // the column order of kBase and there must be one for each column.
    std::vector<data::TFieldDef> defs = m_dataSet.FieldDefs();
    m_dataSet.ClearFields();
    for (size_t i = 0; i < defs.size(); ++i)
      m_dataSet.CreateField(defs[i], QString::fromUtf8(captions[i]));
    // Given last, when the statement and the captioned fields are in place, since the dialogs take
    // both from the dataset.
    m_button.SetDataset(&m_dataSet);
    // Opening the dataset above already fetched once. Clearing the record lets a case read an
    // empty list as "nothing ran".
    m_connection.Fetches.clear();
  }
  // Handlers may hold references to a case's local variables, so the interactor that keeps them
  // must not stay installed after the case.
  void TearDown() override { ui::SetInteractor(nullptr); }

  // Names of the employees the dataset holds now.
  QStringList Names() {
    // A closed dataset gives the same empty list as one without rows; a case that must tell them
    // apart checks Active as well. The walk starts at the first row and leaves the cursor at the
    // end.
    QStringList names;
    if (!m_dataSet.Active())
      return names;
    for (m_dataSet.First(); !m_dataSet.Eof(); m_dataSet.Next())
      names << m_dataSet.FieldByName(QStringLiteral("NOM_EMPL"))->AsString();
    return names;
  }

  TSqliteConnection m_connection;
  data::SClientDataSet m_dataSet;
  TZSDBQbe m_button;
  ui::TScriptedInteractor *m_interactor = nullptr; // Not owned.
};

struct TCriterionCase {
  const char *Field;
  TQbeOperador Op;
  const char *Value;
  const char *Value2;
  const char *Names; // employees found, joined by ","
  const char *Where; // the criterion as written into the statement
};

// The rows follow from the four employees. With "20.5" on COD_EMPL, 30 and 40 are greater, so
// CARLA and DIEGO are found, and the field typed in lower case appears in the statement with its
// own spelling. The range of dates is read as day/month/year and takes in 2021-06-01 and
// 2022-03-10.
constexpr TCriterionCase kCriteria[] = {
    {"COD_EMPL", TQbeOperador::opIgual, "20", "", "BRUNO", "QBE.COD_EMPL = :QBE_1"},
    {"NOM_EMPL", TQbeOperador::opDiferente, "ANA", "", "BRUNO,CARLA 50%,DIEGO",
     "QBE.NOM_EMPL <> :QBE_1"},
    {"COD_EMPL", TQbeOperador::opMenor, "20", "", "ANA", "QBE.COD_EMPL < :QBE_1"},
    {"cod_empl", TQbeOperador::opMayor, "20.5", "", "CARLA 50%,DIEGO", "QBE.COD_EMPL > :QBE_1"},
    {"FEC_INGR", TQbeOperador::opEntre, "01/01/2021", "31/12/2022", "BRUNO,CARLA 50%",
     "QBE.FEC_INGR BETWEEN :QBE_1 AND :QBE_2"},
    {"NOM_EMPL", TQbeOperador::opContiene, "RL", "", "CARLA 50%",
     "CAST(QBE.NOM_EMPL AS VARCHAR(4000)) LIKE :QBE_1 ESCAPE '\\'"},
    // "%" is the clerk's character: only the name holding "0%" matches.
    {"NOM_EMPL", TQbeOperador::opContiene, "0%", "", "CARLA 50%",
     "CAST(QBE.NOM_EMPL AS VARCHAR(4000)) LIKE :QBE_1 ESCAPE '\\'"},
    // A value that would change a spliced statement is only a value.
    {"NOM_EMPL", TQbeOperador::opIgual, "x' OR '1'='1", "", "", "QBE.NOM_EMPL = :QBE_1"},
};

TEST_F(QbeFixture, EachOperatorFindsTheMatchingRowsThroughBoundValues) {
  for (const TCriterionCase &c : kCriteria) {
    SCOPED_TRACE(testing::Message() << c.Field << " " << c.Value);
    // A new dialog on the same dataset for each criterion. The dataset still holds the rows of the
    // previous search, yet the new statement must wrap kBase once and not the earlier wrapped
    // text.
    TZQbeDialog dialog(m_button, m_dataSet);
    dialog.SetCriterio(QString::fromUtf8(c.Field), c.Op, QString::fromUtf8(c.Value),
                       QString::fromUtf8(c.Value2));
    // Skipping empty parts turns "" into no names at all; otherwise the case that finds nobody
    // would expect one empty name.
    const QStringList expected =
        QString::fromUtf8(c.Names).split(QLatin1Char(','), Qt::SkipEmptyParts);
    EXPECT_EQ(dialog.Buscar(), expected.size());
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(dialog.UltimaSentencia().Texto,
              QStringLiteral("SELECT * FROM (\n") + QString::fromUtf8(kBase) +
                  QStringLiteral("\n) QBE\nWHERE ") + QString::fromUtf8(c.Where));
    // The typed text never reaches the statement.
    EXPECT_FALSE(m_connection.Fetches.back().CommandText.contains(QString::fromUtf8(c.Value)));
    EXPECT_EQ(dialog.findChild<QTableWidget *>(QStringLiteral("TablaResultado"))->rowCount(),
              expected.size());
  }
  // After all the searches, the one with the quote included, the table still has its four rows.
  EXPECT_EQ(m_connection.Scalar(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE")), 4);
}

TEST_F(QbeFixture, ValuesAreBoundWithTheFieldsTypes) {
  TZQbeDialog dialog(m_button, m_dataSet);
  // The blanks around the number are dropped and it is bound as an integer, not as text.
  dialog.SetCriterio(QStringLiteral("COD_EMPR"), TQbeOperador::opIgual, QStringLiteral(" 1 "));
  dialog.SetCriterio(QStringLiteral("FEC_INGR"), TQbeOperador::opMayor,
                     QStringLiteral("14/01/2020"));
  dialog.SetCriterio(QStringLiteral("NOM_EMPL"), TQbeOperador::opContiene, QStringLiteral("a_b\\"));
  dialog.Buscar();
  const data::TParams &params = m_dataSet.Params();
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params[0].Name, QStringLiteral("QBE_1"));
  EXPECT_EQ(params[0].Value, QVariant(qlonglong(1)));
  // Criteria come in the order of the fields, whatever order they were written in.
  EXPECT_EQ(params[1].Value, QVariant(QStringLiteral("%a\\_b\\\\%")));
  EXPECT_EQ(params[2].Value, QVariant(QDate(2020, 1, 14)));
  // The numbering follows the fields as well: the date was written second but becomes QBE_3,
  // because NOM_EMPL comes before FEC_INGR.
  EXPECT_TRUE(dialog.UltimaSentencia().Texto.endsWith(
      QStringLiteral("WHERE QBE.COD_EMPR = :QBE_1\n  AND CAST(QBE.NOM_EMPL AS VARCHAR(4000)) "
                     "LIKE :QBE_2 ESCAPE '\\'\n  AND QBE.FEC_INGR > :QBE_3")));
}

struct TBadCase {
  const char *Field;
  TQbeOperador Op;
  const char *Value;
  const char *Value2;
  const char *Message;
};

// The first value ends in the letter O, not a zero. "1.5" is refused for COD_EMPR although
// COD_EMPL takes "20.5" above, so the check depends on the field's type. February has no day 31,
// blanks alone count as no value, and opEntre needs its second value. The messages name the field
// by its caption.
constexpr TBadCase kBad[] = {
    {"COD_EMPL", TQbeOperador::opIgual, "1O", "",
     "El valor '1O' no es válido para el campo 'Código'."},
    {"COD_EMPR", TQbeOperador::opIgual, "1.5", "",
     "El valor '1.5' no es válido para el campo 'Empresa'."},
    {"FEC_INGR", TQbeOperador::opIgual, "31/02/2020", "",
     "El valor '31/02/2020' no es válido para el campo 'Ingreso'."},
    {"NOM_EMPL", TQbeOperador::opIgual, "  ", "", "Escriba un valor para el campo 'Nombre'."},
    {"COD_EMPL", TQbeOperador::opEntre, "1", "", "Escriba un valor para el campo 'Código'."},
};

TEST_F(QbeFixture, BadValuesAreRefusedBeforeAnythingRuns) {
  for (const TBadCase &c : kBad) {
    SCOPED_TRACE(c.Message);
    TZQbeDialog dialog(m_button, m_dataSet);
    dialog.SetCriterio(QString::fromUtf8(c.Field), c.Op, QString::fromUtf8(c.Value),
                       QString::fromUtf8(c.Value2));
    try {
      dialog.Buscar();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
    }
    // The record is not cleared between these cases, so a fetch made by any of them would show up
    // here.
    EXPECT_TRUE(m_connection.Fetches.empty());
    EXPECT_TRUE(dialog.Resultado().empty());
  }
}

TEST_F(QbeFixture, UnknownFieldIsRefused) {
  TZQbeDialog dialog(m_button, m_dataSet);
  try {
    // A field's name is written into the statement itself and cannot be bound like a value, so
    // only names of the dataset's own fields are accepted, and they are checked when the criterion
    // is set.
    dialog.SetCriterio(QStringLiteral("NOM_EMPL) OR (1=1"), TQbeOperador::opIgual,
                       QStringLiteral("A"));
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("El campo 'NOM_EMPL) OR (1=1' no pertenece a la consulta."));
  }
  try {
    // The function that builds the statement makes the same check by itself, for criteria that did
    // not pass through SetCriterio.
    ArmarSentenciaQbe(
        QString::fromUtf8(kBase), m_dataSet,
        {{QStringLiteral("APE_EMPL"), TQbeOperador::opIgual, QStringLiteral("A"), {}}},
        QStringLiteral("dd/mm/yyyy"));
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El campo 'APE_EMPL' no pertenece a la consulta."));
  }
}

TEST_F(QbeFixture, TheDialogListsFieldsByTheirCaptions) {
  TZQbeDialog dialog(m_button, m_dataSet);
  // This name is the key under which the other cases register their answers with OnDialog.
  EXPECT_EQ(dialog.objectName(), QStringLiteral("ZQbeDialog"));
  auto *criteria = dialog.findChild<QTableWidget *>(QStringLiteral("TablaCriterios"));
  ASSERT_NE(criteria, nullptr);
  QStringList labels;
  // One row per field, in field order. The cases that work on the widgets rely on it when they
  // take row 1 for Código and row 2 for Nombre.
  for (int r = 0; r < criteria->rowCount(); ++r)
    labels << criteria->item(r, 0)->text();
  EXPECT_EQ(labels, QStringList({QStringLiteral("Empresa"), QStringLiteral("Código"),
                                 QStringLiteral("Nombre"), QStringLiteral("Ingreso")}));
}

struct TPickCase {
  const char *Name;
  std::vector<int> Rows; // picked rows of the result; empty = all
  const char *Names;     // what the dataset holds afterwards
};

TEST_F(QbeFixture, AcceptingLeavesTheDatasetOnThePickedRows) {
  // Rows count from 0 within the search result, here ANA, BRUNO and CARLA of company 1, so {0, 2}
  // leaves out BRUNO.
  const TPickCase cases[] = {
      {"some", {0, 2}, "ANA,CARLA 50%"},
      {"one", {1}, "BRUNO"},
      {"all", {}, "ANA,BRUNO,CARLA 50%"},
  };
  for (const TPickCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // The handler refers to the case of this pass, which is still alive because Ejecutar runs it
    // before the pass ends.
    m_interactor->OnDialog(QStringLiteral("ZQbeDialog"), [&c](QDialog &pDialog) {
      // The cast is unchecked and rests on the object name: what is registered as ZQbeDialog must
      // be a TZQbeDialog.
      auto &dialog = static_cast<TZQbeDialog &>(pDialog);
      dialog.SetCriterio(QStringLiteral("COD_EMPR"), TQbeOperador::opIgual, QStringLiteral("1"));
      dialog.Buscar();
      if (c.Rows.empty())
        dialog.Todas();
      else
        dialog.SeleccionarFilas(c.Rows);
      // The value returned stands for the way the dialog was closed, and Ejecutar answers true
      // only for an accepted one.
      return dialog.Aceptar() ? QDialog::Accepted : QDialog::Rejected;
    });
    EXPECT_TRUE(m_button.Ejecutar());
    EXPECT_TRUE(m_dataSet.Active());
    EXPECT_EQ(Names(), QString::fromUtf8(c.Names).split(QLatin1Char(',')));
    // Reopening gives the same rows: the dataset keeps the selection's statement.
    m_dataSet.Close();
    m_dataSet.Open();
    EXPECT_EQ(Names(), QString::fromUtf8(c.Names).split(QLatin1Char(',')));
    // The next selection starts again from the base statement.
    EXPECT_EQ(m_button.SentenciaBase(), QString::fromUtf8(kBase));
    // Handlers pile up in an interactor: the next case gets a new one.
    auto fresh = std::make_unique<ui::TScriptedInteractor>();
    // The member has to follow the replacement, or it would go on pointing at the interactor being
    // replaced.
    m_interactor = fresh.get();
    ui::SetInteractor(std::move(fresh));
  }
}

TEST_F(QbeFixture, AcceptingWithoutAPickedRowAsksForOne) {
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"), [](QDialog &pDialog) {
    auto &dialog = static_cast<TZQbeDialog &>(pDialog);
    EXPECT_FALSE(dialog.Aceptar()); // searches with no criteria, picks nothing
    EXPECT_EQ(dialog.Resultado().size(), 4u);
    return QDialog::Rejected;
  });
  EXPECT_FALSE(m_button.Ejecutar());
  // The message comes first in the list, as it was raised while the dialog was still being
  // answered.
  ASSERT_EQ(m_interactor->Shown().size(), 2u);
  EXPECT_EQ(m_interactor->Shown()[0].Kind, QStringLiteral("message"));
  EXPECT_EQ(m_interactor->Shown()[0].Texts,
            QStringList{QStringLiteral("Debe seleccionar al menos un registro.")});
  EXPECT_EQ(m_interactor->Shown()[0].Caption, QStringLiteral("Prueba"));
  // Cancelled: the dataset has its own statement back, closed as it was.
  EXPECT_FALSE(m_dataSet.Active());
  EXPECT_EQ(m_dataSet.SQL(), QString::fromUtf8(kBase).split(QLatin1Char('\n')));
  // The parameters of the search must go along with its statement; the base statement has none.
  EXPECT_EQ(m_dataSet.Params().Count(), 0);
}

TEST_F(QbeFixture, PressingTheButtonWithoutDatasetShowsAMessage) {
  // A button of its own, without a dataset. One entry in the list means that the message was shown
  // and no dialog was opened.
  TZSDBQbe button;
  button.click();
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_EQ(m_interactor->Shown()[0].Texts,
            QStringList{QStringLiteral("No hay una consulta asociada a la selección.")});
}

TEST_F(QbeFixture, AStatementRewrittenByItsOwnerBecomesTheNewBase) {
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"), [](QDialog &pDialog) {
    auto &dialog = static_cast<TZQbeDialog &>(pDialog);
    dialog.Buscar();
    dialog.Todas();
    return dialog.Aceptar() ? QDialog::Accepted : QDialog::Rejected;
  });
  ASSERT_TRUE(m_button.Ejecutar());
  m_dataSet.Close();
  const QStringList rewritten = {QStringLiteral("SELECT COD_EMPR, COD_EMPL, NOM_EMPL, FEC_INGR"),
                                 QStringLiteral("FROM BI_EMPLE WHERE COD_EMPR = 2")};
  // The owner changes the statement without telling the button. Ejecutar has to notice that the
  // text is no longer the selection it left there, and take it as the new base.
  m_dataSet.SetSQL(rewritten);
  ASSERT_TRUE(m_button.Ejecutar());
  // The handler sets no criterion and takes all rows, so only the new base can have narrowed the
  // result to company 2.
  EXPECT_EQ(Names(), QStringList{QStringLiteral("DIEGO")});
  EXPECT_EQ(m_button.SentenciaBase(), rewritten.join(QLatin1Char('\n')));
}

TEST_F(QbeFixture, ANewSelectionBindsItsOwnValuesOverAnEarlierSelections) {
  // The owner rebinds the dataset with the statement rebuilt but the values of
  // the last selection still in its parameters.
  const char *valor = "1";
  // These variables are captured by reference, so changing them later makes the same handler
  // answer the second selection differently.
  std::vector<int> filas = {0, 2};
  std::vector<size_t> hallados;
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"), [&](QDialog &pDialog) {
    auto &dialog = static_cast<TZQbeDialog &>(pDialog);
    dialog.SetCriterio(QStringLiteral("COD_EMPR"), TQbeOperador::opIgual, QString::fromUtf8(valor));
    hallados.push_back(static_cast<size_t>(dialog.Buscar()));
    dialog.SeleccionarFilas(filas);
    return dialog.Aceptar() ? QDialog::Accepted : QDialog::Rejected;
  });
  ASSERT_TRUE(m_button.Ejecutar());
  ASSERT_EQ(Names(), (QStringList{QStringLiteral("ANA"), QStringLiteral("CARLA 50%")}));
  m_dataSet.Close();
  // Only the statement goes back to the base. QBE_1 still holds 1 from the first selection, which
  // is the situation under test.
  m_dataSet.SetSQL(QString::fromUtf8(kBase).split(QLatin1Char('\n')));
  m_button.SetDataset(&m_dataSet);

  valor = "2";
  filas = {0};
  // From here on the record holds only the fetches of the second selection.
  m_connection.Fetches.clear();
  ASSERT_TRUE(m_button.Ejecutar());
  // Company 1 has three employees and company 2 has one. Had the old value 1 been bound again, the
  // second search would also have found three.
  EXPECT_EQ(hallados, (std::vector<size_t>{3, 1}));
  EXPECT_EQ(Names(), QStringList{QStringLiteral("DIEGO")});
  // A server reads a name once: each name is sent once, with this selection's value.
  ASSERT_FALSE(m_connection.Fetches.empty());
  for (const auto &fetch : m_connection.Fetches) {
    QStringList nombres;
    for (const data::TParam &p : fetch.Params)
      nombres << p.Name.toUpper();
    // removeDuplicates returns how many entries it took out, so 0 means that no name was repeated.
    // Upper case makes QBE_1 and qbe_1 count as the same name.
    EXPECT_EQ(nombres.removeDuplicates(), 0) << nombres.join(QLatin1Char(',')).toStdString();
    const data::TParam *criterio = fetch.Params.FindParam(QStringLiteral("QBE_1"));
    ASSERT_NE(criterio, nullptr);
    EXPECT_EQ(criterio->Value.toInt(), 2);
  }
}

TEST_F(QbeFixture, TheDialogsOwnButtonsDoTheSameWork) {
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"), [](QDialog &pDialog) {
    auto *criteria = pDialog.findChild<QTableWidget *>(QStringLiteral("TablaCriterios"));
    // Cells are addressed by row and column: column 1 holds the operator's combo box and column 2
    // the first value.
    auto *operador = qobject_cast<QComboBox *>(criteria->cellWidget(2, 1)); // Nombre
    auto *valor = qobject_cast<QLineEdit *>(criteria->cellWidget(2, 2));
    operador->setCurrentText(QStringLiteral("Contiene"));
    valor->setText(QStringLiteral("N"));
    pDialog.findChild<QPushButton *>(QStringLiteral("BtnBuscar"))->click();
    auto *result = pDialog.findChild<QTableWidget *>(QStringLiteral("TablaResultado"));
    EXPECT_EQ(result->rowCount(), 2); // ANA, BRUNO
    EXPECT_EQ(result->item(1, 2)->text(), QStringLiteral("BRUNO"));
    // The stored 2021-06-01 is shown as day/month/year, the form in which dates are typed into the
    // criteria.
    EXPECT_EQ(result->item(1, 3)->text(), QStringLiteral("01/06/2021"));
    // Accepting with nothing picked only asks for a row.
    pDialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    // A refused accept must leave the dialog open, so that a row can still be picked and the same
    // button pressed again.
    EXPECT_NE(pDialog.result(), QDialog::Accepted);
    result->selectRow(1);
    pDialog.findChild<QPushButton *>(QStringLiteral("BtnAceptar"))->click();
    return pDialog.result();
  });
  EXPECT_TRUE(m_button.Ejecutar());
  EXPECT_EQ(Names(), QStringList{QStringLiteral("BRUNO")});
  ASSERT_EQ(m_interactor->Shown().size(), 2u);
  EXPECT_EQ(m_interactor->Shown()[0].Texts,
            QStringList{QStringLiteral("Debe seleccionar al menos un registro.")});
}

TEST_F(QbeFixture, ASearchErrorFromTheDialogsButtonIsShown) {
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"), [](QDialog &pDialog) {
    auto *criteria = pDialog.findChild<QTableWidget *>(QStringLiteral("TablaCriterios"));
    qobject_cast<QComboBox *>(criteria->cellWidget(1, 1))
        ->setCurrentText(QStringLiteral("Igual a"));
    qobject_cast<QLineEdit *>(criteria->cellWidget(1, 2))->setText(QStringLiteral("diez"));
    // The error has to be caught behind the button and shown as a message. An exception must not
    // leave a slot called by Qt, and here it would also skip the cancel that follows.
    pDialog.findChild<QPushButton *>(QStringLiteral("BtnBuscar"))->click();
    pDialog.findChild<QPushButton *>(QStringLiteral("BtnCancelar"))->click();
    return pDialog.result();
  });
  EXPECT_FALSE(m_button.Ejecutar());
  ASSERT_EQ(m_interactor->Shown().size(), 2u);
  EXPECT_EQ(m_interactor->Shown()[0].Texts,
            QStringList{QStringLiteral("El valor 'diez' no es válido para el campo 'Código'.")});
  EXPECT_EQ(m_interactor->Shown()[0].Caption, QStringLiteral("Prueba"));
  // "diez" is refused while the values are being read, so no statement was sent.
  EXPECT_TRUE(m_connection.Fetches.empty());
}

struct TAnswerCase {
  const char *Seleccion;
  const char *Names; // what the dataset holds afterwards; nullptr = refused
};

TEST_F(QbeFixture, TheCommandLineAnswerPicksRowsByNumber) {
  // Numbers count from 1 as a person would, so "1,3" means rows 0 and 2 of the result. Blanks and
  // case do not matter, and the rows keep the result's order: "4, 2" gives BRUNO before DIEGO. Row
  // 0, an empty part between commas, another word and an empty text are refused.
  const TAnswerCase cases[] = {
      {"all", "ANA,BRUNO,CARLA 50%,DIEGO"},
      {" ALL ", "ANA,BRUNO,CARLA 50%,DIEGO"},
      {"1,3", "ANA,CARLA 50%"},
      {"4, 2", "BRUNO,DIEGO"},
      {"0", nullptr},
      {"1,,2", nullptr},
      {"todas", nullptr},
      {"", nullptr},
  };
  for (const TAnswerCase &c : cases) {
    SCOPED_TRACE(c.Seleccion);
    const QString seleccion = QString::fromUtf8(c.Seleccion);
    if (!c.Names) {
      try {
        // The text is checked when the answer is built, before any dialog exists to receive it.
        RespuestaSeleccionQbe(seleccion);
        ADD_FAILURE() << "no exception";
      } catch (const rtl::Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("La selección '%1' no es válida: use all o números "
                                              "de fila separados por comas.")
                                   .arg(seleccion));
      }
      continue;
    }
    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    interactor->OnDialog(QStringLiteral("ZQbeDialog"), RespuestaSeleccionQbe(seleccion));
    // This replaces the fixture's interactor, so m_interactor must not be used in this case from
    // here on.
    ui::SetInteractor(std::move(interactor));
    EXPECT_TRUE(m_button.Ejecutar());
    EXPECT_EQ(Names(), QString::fromUtf8(c.Names).split(QLatin1Char(',')));
  }
}

TEST_F(QbeFixture, AnswerForARowBeyondTheResultFails) {
  // "2,5" is well formed, so building the answer succeeds outside the try. That row 5 does not
  // exist is known only once the search has returned its four rows, and the error then comes out
  // of Ejecutar.
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"),
                         RespuestaSeleccionQbe(QStringLiteral("2,5")));
  try {
    m_button.Ejecutar();
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("La fila 5 no existe en el resultado."));
  }
}

} // namespace
} // namespace zplexar::framework
