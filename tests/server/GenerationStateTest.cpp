// A generation is pending until its run closes it, whole after, abandoned when a
// later start finds its run gone; readers never take a pending one for whole.
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"
#include "server/Schema.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QProcess>
#include <QSysInfo>

#include <sqlite3.h>

namespace zplexar::server::test {
namespace {

using data::TDeltaRow;
using data::TFieldType;
using data::TParams;
using GenerationStateTest = ServerFixture;

// Log sends these same bytes on each call, and the tests count on each call still getting a
// generation id of its own.
const QByteArray kPdf = QByteArrayLiteral("%PDF-1.4\n% generación\n%%EOF\n");

// The outcome of one CallMethod: its return code, and the output list and message it leaves in the
// argument list.
struct TCall {
  int Code;
  QVariantList Output;
  QString Message;
};

// Packs the three slots CallMethod works on: input at 0, output at 1, message at 2. The last two
// start empty and are read back from the same list afterwards, so args can't be const and the call
// must come before the reads. A refusal shows up as a nonzero Code with its text in Message, which
// is why the tests compare both.
TCall Call(IAppServerSession &pSession, const char *pMethod, const QVariantList &pInput) {
  QVariantList args{pInput, QVariantList(), QString()};
  const QVariant code = pSession.CallMethod(QLatin1String(pMethod), args);
  return {code.toInt(), args.at(1).toList(), args.at(2).toString()};
}

// Registers a generation for template 201 and makes it the session's current one, which Prepare
// and PrepareDataObject then work on without naming it. A failed call is reported but doesn't stop
// the test: value(0) on an empty list gives an invalid variant, so the id returned is 0.
int Log(IAppServerSession &pSession) {
  const TCall call = Call(
      pSession, "AddGenerationLogToDatabase",
      {kPdf, 7.0, 201, QStringLiteral("P=1;"), QStringLiteral("Certificado"), QStringLiteral("N")});
  EXPECT_EQ(call.Code, 0) << call.Message.toStdString();
  return call.Output.value(0).toInt();
}

// Stores the data object that CerrarGeneracion demands. No generation id is passed, so the session
// must have called Log before; the object goes to the generation logged there.
void Prepare(IAppServerSession &pSession) {
  const QString xml = QStringLiteral("<ParamsInfo></ParamsInfo>");
  const TCall call = Call(pSession, "PrepareDataObject",
                          {QStringLiteral("SELECT COD_EMPL FROM BI_EMPLE"),
                           QString::fromLatin1(xml.toLatin1().toBase64()), 0});
  EXPECT_EQ(call.Code, 0) << call.Message.toStdString();
}

// Builds the insert of one key value. The generation is the caller's choice and isn't checked
// here, so a test can aim a row at a pending, closed or abandoned generation and see how the
// server answers.
TDeltaRow KeyRow(int pInGeneration, const char *pValue) {
  TDeltaRow row;
  row.Kind = TDeltaRow::TKind::Insert;
  row.Values = {{QStringLiteral("ACT_USUA"), QStringLiteral("ANA")},
                {QStringLiteral("ACT_HORA"), QDateTime(QDate(2024, 1, 5), QTime(10, 30))},
                {QStringLiteral("ACT_ESTA"), QStringLiteral("A")},
                {QStringLiteral("COD_EMPR"), 1},
                {QStringLiteral("RMT_GENE"), pInGeneration},
                {QStringLiteral("NOM_KEYS"), QStringLiteral("COD_EMPL")},
                {QStringLiteral("TIP_KEYS"), QStringLiteral("6")},
                {QStringLiteral("KEY_VALU"), QLatin1String(pValue)}};
  return row;
}

// Reads the stored state straight from the database, past the session's rules: P while pending, C
// once closed, A when abandoned. The id must exist, since front() on an empty result is undefined.
QString State(SqliteStorage &pDb, int pInGeneration) {
  TParams key;
  key.Add(QStringLiteral("G"), TFieldType::ftInteger, pInGeneration);
  return pDb.Query(QStringLiteral("SELECT EST_GENE FROM ZS_GENE WHERE RMT_GENE = :G"), key)
      .Rows.front()
      .at(0)
      .toString();
}

// Walks one generation through its life in order: refused while it has no data object, refused to
// a foreign session, closed, closed again, then protected from later writes. The order matters,
// because each refusal is tested while the other conditions for closing are met or not yet
// reached.
TEST_F(GenerationStateTest, OnlyItsOwnRunClosesAGenerationAndOnlyOnceItsDataObjectIsStored) {
  auto session = SignInAna();
  const int id = Log(*session);
  EXPECT_EQ(State(*Inspect(), id), QStringLiteral("P"));
  // Only Log has run, so there is nothing to close yet. The refusal must leave the state at P, or
  // the generation could not be completed and closed below.
  const TCall early = Call(*session, "CerrarGeneracion", {id});
  EXPECT_EQ(early.Code, 2);
  EXPECT_EQ(early.Message, QStringLiteral("La generación %1 no tiene su objeto de datos").arg(id));
  EXPECT_EQ(State(*Inspect(), id), QStringLiteral("P"));

  Prepare(*session);
  ASSERT_EQ(
      session->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), {KeyRow(id, "10")}, -1).ErrorCount, 0);
  // A second session of the same user. The data object is stored by now, so the refusal can only
  // come from ownership, which belongs to the session and not to the user.
  auto other = SignInAna();
  const TCall foreign = Call(*other, "CerrarGeneracion", {id});
  EXPECT_EQ(foreign.Code, 2);
  EXPECT_EQ(foreign.Message,
            QStringLiteral("La generación %1 no es la registrada en esta sesión").arg(id));

  const TCall closed = Call(*session, "CerrarGeneracion", {id});
  EXPECT_EQ(closed.Code, 0) << closed.Message.toStdString();
  // The answer carries the id of the generation closed, as Log's answer carries the id created.
  EXPECT_EQ(closed.Output, QVariantList{id});
  EXPECT_EQ(State(*Inspect(), id), QStringLiteral("C"));
  // A retry after a lost answer gets the same answer.
  EXPECT_EQ(Call(*session, "CerrarGeneracion", {id}).Code, 0);

  // A whole generation stays as it was closed.
  const data::TApplyResult late =
      session->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), {KeyRow(id, "11")}, -1);
  // ApplyUpdates reports this refusal in its Errors list instead of throwing, so the whole list is
  // compared: one row sent, one error back.
  EXPECT_EQ(late.Errors, QStringList{QStringLiteral("La generación %1 ya está cerrada").arg(id)});
  // The call names no generation, yet it is refused with this id: the session still holds the
  // closed generation as its current one.
  const TCall again =
      Call(*session, "PrepareDataObject", {QStringLiteral("SELECT 1"), QString(), 0});
  EXPECT_EQ(again.Code, 2);
  EXPECT_EQ(again.Message, QStringLiteral("La generación %1 ya está cerrada").arg(id));
  // Key value 10 went in before closing and 11 came after it, so one row proves that the late
  // insert left nothing behind.
  EXPECT_EQ(Count(QStringLiteral("GN_DGPLA")), 1);
}

// Runs the same listing before and after closing. The two key rows are in the table both times, so
// the step from 0 to 2 rows comes from the state alone.
TEST_F(GenerationStateTest, ClientTextListsTheKeyRowsOfWholeGenerationsOnly) {
  auto session = SignInAna();
  const int id = Log(*session);
  Prepare(*session);
  ASSERT_EQ(
      session
          ->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), {KeyRow(id, "10"), KeyRow(id, "11")}, -1)
          .ErrorCount,
      0);
  const QString listing = QStringLiteral("SELECT RMT_GENE, KEY_VALU FROM GN_DGPLA");
  EXPECT_TRUE(session->Fetch(QStringLiteral("SQL"), listing, TParams()).Rows.empty());
  // The run itself reads its pending generation's rows through its own providers.
  EXPECT_EQ(session->Fetch(QStringLiteral("SPrvdrGnDgpla"), QString(), TParams()).Rows.size(), 2u);
  ASSERT_EQ(Call(*session, "CerrarGeneracion", {id}).Code, 0);
  EXPECT_EQ(session->Fetch(QStringLiteral("SQL"), listing, TParams()).Rows.size(), 2u);
  // The view reads the state; client text still may not read the generations themselves.
  try {
    // Fetch has to throw here; reaching the next line means the table was readable and fails the
    // test.
    session->Fetch(QStringLiteral("SQL"), QStringLiteral("SELECT EST_GENE FROM ZS_GENE"),
                   TParams());
    ADD_FAILURE();
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral(
                  "Sentencia no permitida: la tabla ZS_GENE no está disponible para consultas"));
  }
}

// Marks a generation as abandoned while its session is still open, then checks that the session's
// providers and its closing call both refuse it.
TEST_F(GenerationStateTest, TheProvidersOfAGenerationMarkedAbandonedNoLongerServeIt) {
  auto session = SignInAna();
  const int id = Log(*session);
  Prepare(*session);
  // Shows that the provider serves the pending generation first, so the refusals further down are
  // caused by the mark.
  EXPECT_EQ(session->Fetch(QStringLiteral("SPrvdrInfoDetail"), QString(), TParams()).Rows.size(),
            2u);
  // Another workstation's start, long after, cannot ask this run whether it lives.
  auto db = Inspect();
  TParams p;
  p.Add(QStringLiteral("G"), TFieldType::ftInteger, id);
  // Two changes are needed for the mark. The run now names a different host, so its process can't
  // be looked up here, and the last activity lies far beyond the 60 seconds allowed below.
  db->Execute(QStringLiteral("UPDATE ZS_GENE SET COR_GENE = 'otro-equipo/1/x', FEC_ACTI = "
                             "'2020-01-01T00:00:00.000' WHERE RMT_GENE = :G"),
              p);
  // One report, because this is the single pending generation in the database. The assert stops
  // the test if nothing was marked, since the loop below would then check the wrong state.
  ASSERT_EQ(MarkAbandonedGenerations(*db, 60).size(), 1);
  // All three are tried, including SPrvdrGnDcpla and SPrvdrGnDgpla, for which this test stored no
  // rows: the answer has to be an error and not an empty result, which would pass for a whole
  // generation without rows.
  for (const char *provider : {"SPrvdrInfoDetail", "SPrvdrGnDgpla", "SPrvdrGnDcpla"}) {
    SCOPED_TRACE(provider);
    try {
      session->Fetch(QLatin1String(provider), QString(), TParams());
      ADD_FAILURE();
    } catch (const rtl::EDatabaseError &e) {
      EXPECT_EQ(
          e.Message(),
          QStringLiteral("La generación %1 está incompleta: su registro no se terminó").arg(id));
    }
  }
  // The session still owns this generation in its own memory, but the stored state and run no
  // longer match, so closing must not turn A into C.
  EXPECT_EQ(Call(*session, "CerrarGeneracion", {id}).Message,
            QStringLiteral("La generación %1 no está pendiente de esta sesión").arg(id));
}

// Prepares one generation per case, sets its state, age and run by hand, and makes a single
// marking pass over all of them. ids and cases are parallel: ids[i] is the generation that
// cases[i] describes.
TEST_F(GenerationStateTest, AStartMarksPendingGenerationsWhoseRunIsGoneAndOnlyThose) {
  int gone = 0;
  {
    // The session ends at the closing brace, after logging. Its run then names this living process
    // but a session that no longer exists, so the process id alone can't decide the case.
    auto ended = SignInAna();
    gone = Log(*ended);
  }
  auto alive = SignInAna();
  const QString host = QSysInfo::machineHostName();
  const qint64 pid = QCoreApplication::applicationPid();
  // Gives a process id that was real on this host and has ended. Waiting for the finish is needed,
  // because a process still running would count as alive.
  QProcess dead;
  dead.start(QStringLiteral("true"), QStringList());
  ASSERT_TRUE(dead.waitForStarted(-1));
  const qint64 deadPid = dead.processId();
  ASSERT_TRUE(dead.waitForFinished(-1));
  // One situation of a generation before the marking pass, and whether the pass should mark it.
  // Old puts the last activity 7200 seconds back; otherwise it is now.
  struct Case {
    const char *Name;
    QString Run; // empty: keep the run the server wrote
    const char *State;
    bool Old;
    bool Marked;
  };
  const Case cases[] = {
      {"a session of this process that still exists", QString(), "P", true, false},
      {"a session of this process that has ended", QString(), "P", true, true},
      {"a session that has gone on to a new generation", QString(), "P", true, true},
      {"a process of this host that has ended", QStringLiteral("%1/%2/x").arg(host).arg(deadPid),
       "P", true, true},
      {"another host, past the time", QStringLiteral("otro-equipo/%1/x").arg(pid), "P", true, true},
      {"gone, but touched within the time", QStringLiteral("%1/%2/x").arg(host).arg(deadPid), "P",
       false, false},
      {"no run recorded (logged before runs were)", QStringLiteral(""), "P", true, true},
      {"whole", QStringLiteral("%1/%2/x").arg(host).arg(deadPid), "C", true, false},
  };
  // All logged first: each log call looks for abandoned generations itself. The live
  // session's generation is its last one.
  std::vector<int> ids{0, gone};
  // ids starts with two entries, so with eight cases this logs six more, at indexes 2 to 7. Index
  // 0 is logged after them, which makes it the live session's current generation and leaves index
  // 2 as one that session has moved on from.
  while (ids.size() < std::size(cases))
    ids.push_back(Log(*alive));
  ids[0] = Log(*alive);
  auto db = Inspect();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const int id = ids[i];
    TParams p;
    p.Add(QStringLiteral("G"), TFieldType::ftInteger, id);
    p.Add(QStringLiteral("S"), TFieldType::ftString, QLatin1String(c.State));
    // The pass below allows 3600 seconds, so 7200 is clearly past the limit and 0 clearly within
    // it, however slowly the test runs.
    p.Add(QStringLiteral("F"), TFieldType::ftString,
          QDateTime::currentDateTime().addSecs(c.Old ? -7200 : 0).toString(Qt::ISODateWithMs));
    db->Execute(
        QStringLiteral("UPDATE ZS_GENE SET EST_GENE = :S, FEC_ACTI = :F WHERE RMT_GENE = :G"), p);
    // Null and empty differ here. QString() is null and keeps the run the server wrote, while
    // QStringLiteral("") is empty but not null and stores a database NULL, the case with no run
    // recorded.
    if (!c.Run.isNull()) {
      p.Add(QStringLiteral("R"), TFieldType::ftString,
            c.Run.isEmpty() ? QVariant() : QVariant(c.Run));
      db->Execute(QStringLiteral("UPDATE ZS_GENE SET COR_GENE = :R WHERE RMT_GENE = :G"), p);
    }
  }
  const QStringList reports = MarkAbandonedGenerations(*db, 3600);
  int expectedReports = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // An unmarked generation must keep the state it was given: P for the live and the recently
    // touched ones, C for the whole one.
    const QString expected = cases[i].Marked ? QStringLiteral("A") : QLatin1String(cases[i].State);
    EXPECT_EQ(State(*db, ids[i]), expected);
    expectedReports += cases[i].Marked ? 1 : 0;
  }
  // Five of the eight cases are marked. This is an assert because front() below needs at least one
  // report.
  ASSERT_EQ(reports.size(), expectedReports);
  // The first report is expected for gone, which was logged before the others. Only Log ran for
  // it, hence no data object, 0 key values and no context.
  EXPECT_EQ(reports.front(),
            QStringLiteral("La generación %1 (empresa 1, plantilla 201, usuario ANA) quedó "
                           "incompleta: su corrida terminó sin cerrarla (objeto de datos: no; "
                           "valores clave: 0; contexto: no). Se marcó como abandonada.")
                .arg(gone));
  // Marked once: a second look finds nothing more.
  EXPECT_TRUE(MarkAbandonedGenerations(*db, 3600).isEmpty());
  // Nothing hangs from an abandoned generation any more.
  EXPECT_EQ(
      alive->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), {KeyRow(gone, "1")}, -1).Errors,
      QStringList{QStringLiteral("La generación %1 quedó incompleta y se marcó como abandonada")
                      .arg(gone)});
}

// Builds an old file by hand, opens it through SqliteStorage so that it migrates, and checks that
// rows, references and the id sequence survive the rebuilt table.
TEST_F(GenerationStateTest, AVersionTwoDatabaseKeepsItsGenerationsDocumentsAndIds) {
  // A database as version 2 left it: generation 5 with its data object and a key row,
  // generation 7 without, and id 9 handed out once and deleted.
  const QString file = m_dir.filePath(QStringLiteral("v2.db"));
  {
    // Uses the SQLite API directly, because SqliteStorage::Open would bring the file to the latest
    // schema before the old rows were in it.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
    const auto exec = [raw](const char *pSql) {
      char *error = nullptr;
      EXPECT_EQ(sqlite3_exec(raw, pSql, nullptr, nullptr, &error), SQLITE_OK) << error;
      sqlite3_free(error);
    };
    exec("CREATE TABLE schema_version (version INTEGER NOT NULL)");
    exec(Migrations()[0]);
    exec(Migrations()[1]);
    // The version rows tell Open that the first two migrations are done. Generation 9 is inserted
    // and deleted to push the id sequence to 9 while the highest row left is 7. The blobs are
    // X'25504446' for %PDF and X'2550' for %P.
    exec("INSERT INTO schema_version VALUES (1), (2);"
         "INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'UNO');"
         "INSERT INTO ZS_GENE (RMT_GENE, COD_EMPR, COD_PPLA, PAR_GENE, DOC_GENE, DIG_GENE, "
         "COD_USUA, FEC_GENE, TXT_TRAN, TXT_ADVE) VALUES "
         "(5, 1, 201, 'P=1;', X'25504446', 'd5', 'ANA', '2024-01-05T10:00:00.000', 't5', 'a5'),"
         "(7, 1, 201, 'P=2;', X'2550', 'd7', 'ANA', '2024-01-06T10:00:00.000', 't7', 'a7'),"
         "(9, 1, 201, '', X'00', 'd9', 'ANA', '2024-01-07T10:00:00.000', '', '');"
         "DELETE FROM ZS_GENE WHERE RMT_GENE = 9;"
         "INSERT INTO ZS_DOBJ VALUES (5, 'SELECT 1', '', 0, 'ANA', '2024-01-05T10:00:01.000');"
         "INSERT INTO GN_DGPLA (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_GENE, NOM_KEYS, "
         "TIP_KEYS, KEY_VALU) VALUES ('ANA', '2024-01-05T10:00:02', 'A', 1, 5, 'COD_EMPL', '6', "
         "'10');");
    sqlite3_close(raw);
  }
  auto db = SqliteStorage::Open(file);
  EXPECT_EQ(db->SchemaVersion(), SqliteStorage::LatestSchemaVersion());
  const auto rows = db->Query(QStringLiteral("SELECT RMT_GENE, EST_GENE, DOC_GENE, PAR_GENE, "
                                             "TXT_TRAN FROM ZS_GENE ORDER BY RMT_GENE"),
                              {});
  ASSERT_EQ(rows.Rows.size(), 2u);
  // Generation 5 has a row in ZS_DOBJ and becomes C; generation 7 has none and becomes P. The old
  // schema held no state, so the migration derives it.
  EXPECT_EQ(rows.Rows[0], (QVariantList{5, QStringLiteral("C"), QByteArray("%PDF"),
                                        QStringLiteral("P=1;"), QStringLiteral("t5")}));
  EXPECT_EQ(rows.Rows[1], (QVariantList{7, QStringLiteral("P"), QByteArray("%P"),
                                        QStringLiteral("P=2;"), QStringLiteral("t7")}));
  // The document is the last column: nothing read before it walks its pages.
  EXPECT_EQ(db->Query(QStringLiteral("SELECT name FROM pragma_table_info('ZS_GENE') ORDER BY cid "
                                     "DESC LIMIT 1"),
                      {})
                .Rows.front()
                .at(0),
            QVariant(QStringLiteral("DOC_GENE")));
  EXPECT_EQ(db->Query(QStringLiteral("SELECT COUNT(*) FROM GN_DGPLA WHERE RMT_GENE = 5"), {})
                .Rows.front()
                .at(0)
                .toInt(),
            1);
  // SQLite returns one row per broken reference, so an empty result means the key row and data
  // object still point at an existing generation.
  EXPECT_TRUE(db->Query(QStringLiteral("PRAGMA foreign_key_check"), {}).Rows.empty());
  // Id 9 was handed out once: the next generation gets 10.
  db->Execute(QStringLiteral("INSERT INTO ZS_GENE (COD_EMPR, COD_USUA, COD_PPLA, DIG_GENE, "
                             "FEC_GENE, TXT_TRAN, TXT_ADVE, PAR_GENE, DOC_GENE) VALUES (1, 'ANA', "
                             "201, 'x', 'x', '', '', '', X'00')"),
              {});
  // The insert leaves out RMT_GENE. Counting on from the highest row would give 8; 10 shows that
  // the sequence was carried over.
  EXPECT_EQ(db->LastInsertId(), 10);
  // References are enforced again once the file is open.
  EXPECT_THROW(db->Execute(QStringLiteral("DELETE FROM ZS_GENE WHERE RMT_GENE = 5"), {}),
               rtl::EDatabaseError);
}

} // namespace
} // namespace zplexar::server::test
