/*
 * Gives each server test its own SQLite file with known rows, and holds the batch registration
 * checks that can run on any storage. SetUp creates the file and fills it through FillFixtureRows;
 * SignInAna, Inspect and Count then open further handles on that same file. The batch checks get
 * their sessions from pSignIn, call remote methods through BatchCall, and count rows of ZS_GENE
 * through pStorage. A record passes through two steps in one session: LogRecord opens its
 * generation, and CloseRecord stores the data object and closes it. Until that close, other
 * sessions do not find the generation as a whole one.
 */
#include "ServerFixture.h"

#include "server/Users.h"

#include <QByteArray>
#include <QUuid>

#include <latch>
#include <thread>
#include <vector>

namespace zplexar::server::test {

namespace {

// The server tests sign in many times: a cheap hash and a one-millisecond
// slowdown keep them fast; the slowdown's growth is tested as a function.
class TEntornoRapido : public ::testing::Environment {
public:
  // gtest runs the SetUp of a global environment before the first test's own SetUp, so these
  // values are in place before FillFixtureRows saves a user or a test signs in. They are set for
  // the whole process and nothing here unsets them.
  void SetUp() override {
    qputenv("ZPLEXAR_PBKDF2_ITERATIONS", QByteArray("1000"));
    qputenv("ZPLEXAR_LOGIN_DELAY_MS", QByteArray("1"));
    // The bound keeps repeated failures cheap too: with the doubling that the LoginDelay test
    // checks, a start of 1 ms reaches 4 ms at the third failure and grows no further.
    qputenv("ZPLEXAR_LOGIN_DELAY_MAX_MS", QByteArray("4"));
  }
};

// The constant exists for its initializer, which registers the environment during static
// initialization, before main can start the tests. gtest takes ownership of the object, so nothing
// here deletes it.
[[maybe_unused]] const ::testing::Environment *const kEntornoRapido =
    ::testing::AddGlobalTestEnvironment(new TEntornoRapido);

} // namespace

using data::TFieldType;
using data::TParams;

// gtest builds a new fixture object for each test, so the directory, the file and the password are
// not shared between tests. A failed ASSERT here ends SetUp, and gtest then skips the test body.
void ServerFixture::SetUp() {
  ASSERT_TRUE(m_dir.isValid());
  // Kept in the member because the sign-ins must later give the same text that SaveUser receives
  // here.
  m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  TSqliteOptions options;
  // The file does not exist yet, and opening a missing file without this option is refused.
  options.Create = true;
  // The storage is a temporary that lives until the end of this statement, so this handle is gone
  // before the test opens its own.
  FillFixtureRows(*SqliteStorage::Open(DbFile(), options), m_password);
}

// Uses nothing but IStorage, so other storages can be filled with the same rows. The tests compare
// names, counts and order with these literals, so a changed or added row here changes what they
// must expect.
void FillFixtureRows(IStorage &pStorage, const QString &pStPassword) {
  IStorage *storage = &pStorage;
  storage->Execute(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES "
                                  "(1, 'EMPRESA UNO', '900-1'), (2, 'EMPRESA DOS', '900-2')"),
                   {});
  // The first number after the company is the parent node and the second the node itself: (1, 1,
  // 2, ...) hangs node 2 under node 1. Node 3 is inserted before 1 and 2, so a tree that comes
  // back in insertion order fails TheTreeComesInNodeOrder.
  storage->Execute(
      QStringLiteral("INSERT INTO GN_APLAD (COD_EMPR, RMT_ANTE, RMT_APLA, COD_PPLA, TIP_APLA, "
                     "NOM_APLA) VALUES (1, 0, 3, 201, 'P', 'Certificado'), "
                     "(1, 0, 1, 0, 'N', 'Carpeta'), (1, 1, 2, 101, 'P', 'Listado'), "
                     "(2, 0, 1, 0, 'N', 'Otra')"),
      {});
  // ANA holds templates 101 and 201, LUIS just 101, and nobody 999. The batch checks register
  // under 201 and ask for 999 to be refused, so pSignIn must sign in a user with the first grant
  // and without the second.
  storage->Execute(
      QStringLiteral("INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, "
                     "USA_DQBE, KEY_FLDS) VALUES (1, 'ANA', 101, 'N', 'Listado', 'N', NULL), "
                     "(1, 'ANA', 201, 'S', 'Certificado', 'N', 'COD_EMPL'), "
                     "(1, 'LUIS', 101, 'N', 'Listado', 'N', NULL)"),
      {});
  // Employees 10 and 11 of company 1 are the record keys of the batch checks. Employee 20 belongs
  // to company 2 and shows up wherever a query is not limited to company 1.
  storage->Execute(
      QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, SAL_BASI, "
                     "FEC_INGR, IND_ACTI) VALUES (1, 10, 'ANA', 'RUIZ', 1500000.5, '2020-02-01', "
                     "'A'), (1, 11, 'JUAN', 'PEREZ', 2000000, '2021-03-15', 'A'), "
                     "(2, 20, 'LUZ', 'GOMEZ', 900000, '2019-07-30', 'I')"),
      {});
  // The code is given in lower case on purpose for the tests that sign in as ANA: the session
  // reports it in upper case. The flag is what UserAudit returns, and the last list holds the
  // companies granted.
  SaveUser(*storage, QStringLiteral("ana"), QStringLiteral("Ana"), pStPassword, true, {1});
  SaveUser(*storage, QStringLiteral("LUIS"), QStringLiteral("Luis"), pStPassword, false, {1, 2});
}

// Opens without Create, so the file must already be there from SetUp. Each call makes a new
// connection, which sees what other connections have committed.
std::unique_ptr<SqliteStorage> ServerFixture::Inspect() const {
  return SqliteStorage::Open(DbFile());
}

// Connect leaves the session without a chosen company, so SetCompany must follow before company
// data can be read. Company 1 is the one ANA is granted; 2 would throw.
std::unique_ptr<IAppServerSession> ServerFixture::SignInAna() {
  auto session = Connect(QString(), DbFile(), QString(), QStringLiteral("ANA"), m_password);
  session->SetCompany(1);
  return session;
}

// A table name cannot be a bound parameter, so it goes into the SQL text as it comes: pass fixed
// names. COUNT(*) yields one row even for an empty table, which is why front() needs no check.
int ServerFixture::Count(const QString &pStTable) const {
  return Inspect()
      ->Query(QStringLiteral("SELECT COUNT(*) FROM %1").arg(pStTable), TParams())
      .Rows.front()
      .at(0)
      .toInt();
}

} // namespace zplexar::server::test

namespace zplexar::server::test {

namespace {

// What a remote batch method answers. In these checks Code 0 means done or nothing found, 2
// refused with the reason in Message, and 4 that a whole generation already exists, whose number
// is then the first value of Output.
struct TBatchCall {
  int Code;
  QVariantList Output;
  QString Message;
};

TBatchCall BatchCall(IAppServerSession &pSession, const char *pMethod, const QVariantList &pInput) {
  // Slot 0 carries the input; the call fills slot 1 with the output values and slot 2 with the
  // message, in place. They can be read only after CallMethod returns.
  QVariantList args{pInput, QVariantList(), QString()};
  const int code = pSession.CallMethod(QLatin1String(pMethod), args).toInt();
  return {code, args.at(1).toList(), args.at(2).toString()};
}

// One record of the batch: the document names the record, and so do the parameters.
TBatchCall LogRecord(IAppServerSession &pSession, int pInKey, const QString &pStBatch) {
  // The UUID gives two calls for one key different bytes, so a repeated record cannot be
  // recognized by its document. QString::arg replaces just the %1 marker; it has no %% escape, so
  // %%EOF stays as written.
  const QByteArray pdf = QStringLiteral("%PDF-1.4\n% registro %1\n%%EOF\n").arg(pInKey).toLatin1() +
                         QUuid::createUuid().toByteArray();
  // The parameter text identifies the record: for key 11 it is PSM_COD_EMPR=1;ZP_LOTE_CLAVE=11;
  // and the checks look up that exact text, final semicolon included, through BuscarGeneracionLote
  // and in PAR_GENE.
  return BatchCall(pSession, "AddGenerationLogToDatabase",
                   {pdf, 7.0, 201, QStringLiteral("PSM_COD_EMPR=1;ZP_LOTE_CLAVE=%1;").arg(pInKey),
                    QStringLiteral("Certificado"), QStringLiteral("N"),
                    QUuid::createUuid().toString(), pStBatch});
}

// Stores the record's data object and closes its generation, as a run does
// once the document is registered.
void CloseRecord(IAppServerSession &pSession, int pInKey, int pInGeneration) {
  // The two DataName values must match the :PSM_COD_EMPR and :ZP_LOTE_CLAVE markers of the
  // statement below, which take their values from this document.
  const QString xml =
      QStringLiteral(
          "<ParamsInfo><ParamNode><DataType>2</DataType><DataName>PSM_COD_EMPR</DataName>"
          "<DataValue>1</DataValue></ParamNode><ParamNode><DataType>6</DataType><DataName>"
          "ZP_LOTE_CLAVE</DataName><DataValue>%1</DataValue></ParamNode></ParamsInfo>")
          .arg(pInKey);
  const TBatchCall object = BatchCall(
      pSession, "PrepareDataObject",
      {QStringLiteral("SELECT * FROM (\r\nSELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR = "
                      ":PSM_COD_EMPR\r\n) ZP_LOTE WHERE ZP_LOTE.COD_EMPL = :ZP_LOTE_CLAVE"),
       QString::fromLatin1(xml.toLatin1().toBase64()), 2});
  // An ASSERT returns from this function alone: the generation then stays open and the caller goes
  // on with its failure recorded.
  ASSERT_EQ(object.Code, 0) << object.Message.toStdString();
  const TBatchCall close = BatchCall(pSession, "CerrarGeneracion", {pInGeneration});
  ASSERT_EQ(close.Code, 0) << close.Message.toStdString();
}

} // namespace

void ExpectConcurrentBatchesRegisterOnce(
    const std::function<std::unique_ptr<IAppServerSession>()> &pSignIn, IStorage &pStorage) {
  // Counts the whole table, so the totals below hold only if pStorage starts without generations.
  const auto rows = [&] {
    return pStorage.Query(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE"), {})
        .Rows.front()
        .at(0)
        .toInt();
  };
  // Both sessions stay open and are driven in turn from one thread, so the overlap of the two
  // batches happens in a fixed order instead of by chance.
  auto first = pSignIn();
  auto second = pSignIn();
  // The second batch reaches the record while the first is registering it.
  const TBatchCall running = LogRecord(*first, 11, QStringLiteral("S"));
  ASSERT_EQ(running.Code, 0) << running.Message.toStdString();
  const int id = running.Output.value(0).toInt();
  const TBatchCall meanwhile = LogRecord(*second, 11, QStringLiteral("S"));
  EXPECT_EQ(meanwhile.Code, 2);
  EXPECT_EQ(meanwhile.Message,
            QStringLiteral("Otra ejecución está registrando este registro ahora (generación %1): "
                           "se omitió para no registrarlo dos veces; reintente cuando termine")
                .arg(id));
  EXPECT_EQ(rows(), 1);
  // Asked before preparing: a pending generation is not whole yet.
  const QString parameters = QStringLiteral("PSM_COD_EMPR=1;ZP_LOTE_CLAVE=11;");
  // Code 0 with an empty output is the answer for "no whole generation": the open one is not
  // offered, and it is no error either.
  const TBatchCall pending = BatchCall(*second, "BuscarGeneracionLote", {201, parameters});
  EXPECT_EQ(pending.Code, 0) << pending.Message.toStdString();
  EXPECT_TRUE(pending.Output.isEmpty());
  CloseRecord(*first, 11, id);
  const TBatchCall whole = BatchCall(*second, "BuscarGeneracionLote", {201, parameters});
  EXPECT_EQ(whole.Code, 4);
  EXPECT_EQ(whole.Output.value(0).toInt(), id);
  EXPECT_EQ(whole.Output.value(1).toString(), running.Output.value(1).toString());
  // Key 10 differs from 11 only in the last value of the text and was not registered here, so the
  // lookup must compare the complete parameters.
  EXPECT_EQ(BatchCall(*second, "BuscarGeneracionLote",
                      {201, QStringLiteral("PSM_COD_EMPR=1;ZP_LOTE_CLAVE=10;")})
                .Code,
            0);
  // Another template, which the user may not run, says nothing of its generations.
  EXPECT_EQ(BatchCall(*second, "BuscarGeneracionLote", {999, parameters}).Code, 2);
  // A batch that registers without asking first gets the same answer: code 4 with the old number,
  // and still one row.
  const TBatchCall after = LogRecord(*second, 11, QStringLiteral("S"));
  EXPECT_EQ(after.Code, 4);
  EXPECT_EQ(after.Output.value(0).toInt(), id);
  EXPECT_EQ(rows(), 1);
}

void ExpectSimultaneousBatchesRegisterOnce(
    const std::function<std::unique_ptr<IAppServerSession>()> &pSignIn, IStorage &pStorage) {
  // Each batch covers the same records and registers each one whole, as a run does.
  const std::vector<int> keys{10, 11};
  constexpr int kBatches = 4;
  std::vector<std::unique_ptr<IAppServerSession>> sessions;
  // All sessions are opened before any thread starts, so the race covers the registering alone,
  // and each thread uses a session of its own.
  for (int i = 0; i < kBatches; ++i)
    sessions.push_back(pSignIn());
  // One inner vector per thread and an outer one that is not resized: the threads write to
  // separate objects and need no lock.
  std::vector<std::vector<int>> codes(kBatches);
  // Lets no thread go on until all have arrived. Its count must equal the number of threads
  // started, or they would wait forever.
  std::latch start(kBatches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBatches; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (const int key : keys) {
        const TBatchCall log =
            LogRecord(*sessions[static_cast<size_t>(i)], key, QStringLiteral("S"));
        // Stored before the continue, for each key in turn, so that codes[i][k] belongs to keys[k]
        // even when the batch was refused.
        codes[static_cast<size_t>(i)].push_back(log.Code);
        if (log.Code != 0)
          continue;
        // gtest records a failure from any thread.
        CloseRecord(*sessions[static_cast<size_t>(i)], key, log.Output.value(0).toInt());
      }
    });
  // The threads use these locals by reference and codes is read next, so all must have ended
  // first.
  for (std::thread &t : threads)
    t.join();
  for (size_t k = 0; k < keys.size(); ++k) {
    SCOPED_TRACE(keys[k]);
    // Counts the batches that got code 0 for this key: the answers 2, 0, 4, 2 give 1, and two
    // zeros would mean a record registered twice.
    int registered = 0;
    for (int i = 0; i < kBatches; ++i) {
      const int code = codes[static_cast<size_t>(i)].at(k);
      // The others were told it is whole or being registered.
      EXPECT_TRUE(code == 0 || code == 2 || code == 4) << code;
      registered += code == 0 ? 1 : 0;
    }
    EXPECT_EQ(registered, 1);
    TParams key;
    key.Add(QStringLiteral("PAR"), TFieldType::ftMemo,
            QStringLiteral("PSM_COD_EMPR=1;ZP_LOTE_CLAVE=%1;").arg(keys[k]));
    // The codes say what the batches were told; this asks the storage, by the record's own
    // parameter text, how many generations it really holds.
    EXPECT_EQ(
        pStorage.Query(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE PAR_GENE = :PAR"), key)
            .Rows.front()
            .at(0)
            .toInt(),
        1);
  }
}

void ExpectBatchRecordsRegisterOnce(
    const std::function<std::unique_ptr<IAppServerSession>()> &pSignIn, IStorage &pStorage) {
  const auto count = [&](const char *pSql) {
    return pStorage.Query(QLatin1String(pSql), {}).Rows.front().at(0).toInt();
  };
  const QString xml = QStringLiteral(
      "<ParamsInfo><ParamNode><DataType>2</DataType><DataName>PSM_COD_EMPR</DataName><DataValue>1"
      "</DataValue></ParamNode><ParamNode><DataType>6</DataType><DataName>ZP_LOTE_CLAVE</DataName>"
      "<DataValue>11</DataValue></ParamNode></ParamsInfo>");
  int whole = 0;
  {
    // The session lives in this block so that it is gone before the retry, with record 11 closed
    // and record 10 still open.
    auto session = pSignIn();
    const TBatchCall log = LogRecord(*session, 11, QStringLiteral("S"));
    ASSERT_EQ(log.Code, 0) << log.Message.toStdString();
    whole = log.Output.value(0).toInt();
    // The record's own rows, through the statement restricted to its key.
    const TBatchCall object = BatchCall(
        *session, "PrepareDataObject",
        {QStringLiteral("SELECT * FROM (\r\nSELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR "
                        "= :PSM_COD_EMPR ORDER BY COD_EMPL\r\n) ZP_LOTE WHERE ZP_LOTE.COD_EMPL = "
                        ":ZP_LOTE_CLAVE"),
         QString::fromLatin1(xml.toLatin1().toBase64()), 2});
    ASSERT_EQ(object.Code, 0) << object.Message.toStdString();
    const auto detail =
        session->Fetch(QStringLiteral("SPrvdrInfoDetail"), QString(), data::TParams());
    // Company 1 has employees 10 and 11; the outer condition on key 11 leaves one row, whose
    // second column is JUAN's name.
    ASSERT_EQ(detail.Rows.size(), 1u);
    EXPECT_EQ(detail.Rows.front().at(1).toString(), QStringLiteral("JUAN"));
    ASSERT_EQ(BatchCall(*session, "CerrarGeneracion", {whole}).Code, 0);
    // A record whose generation never closed blocks nothing.
    ASSERT_EQ(LogRecord(*session, 10, QStringLiteral("S")).Code, 0);
  }
  auto retry = pSignIn();
  const TBatchCall again = LogRecord(*retry, 11, QStringLiteral("S"));
  EXPECT_EQ(again.Code, 4);
  EXPECT_EQ(again.Output.value(0).toInt(), whole);
  EXPECT_EQ(again.Message,
            QStringLiteral("El registro ya tiene su generación %1, completa").arg(whole));
  // The open generation of record 10 no longer has a live session, so it is registered again. In
  // ExpectConcurrentBatchesRegisterOnce the first session is still alive and the same call gets
  // code 2.
  EXPECT_EQ(LogRecord(*retry, 10, QStringLiteral("S")).Code, 0);
  // One row for record 11 and two for record 10, the abandoned one and the new one. The retry of
  // 11 added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ZS_GENE"), 3);
  // A run that is not a batch's registers what it is given.
  EXPECT_EQ(LogRecord(*retry, 11, QString()).Code, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ZS_GENE"), 4);
}

} // namespace zplexar::server::test
