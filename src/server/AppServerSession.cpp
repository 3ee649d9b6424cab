/*
 * Serves one signed-in user: Connect opens a remote session or a local SQLite one, SignIn checks
 * the password, and every request is then limited to the companies granted to that user. A
 * generated document passes through fixed stages. AddGenerationLog stores it as pending ('P') and
 * makes it the current generation, ApplyUpdates adds key values and context, PrepareDataObject
 * stores its query, and CloseGeneration marks it whole ('C'). Each session has a run identifier; a
 * pending generation whose run is gone is marked abandoned ('A') at a later start or registration.
 */
#include "server/AppServerSession.h"

#include "platform/rtl/Exception.h"
#include "server/DataObject.h"
#include "server/Password.h"
#include "server/RemoteSession.h"
#include "server/SqliteStorage.h"
#include "words/MontoEscrito.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QMutex>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>

#include <cstring>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#endif

namespace zplexar::server {

using data::TDataPacket;
using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;

IAppServerSession::~IAppServerSession() = default;

namespace {

// A provider without a statement ends in one of two ways in Fetch: SPrvdrInfoDetail is answered
// from the stored data object, while DtsPDQbe needs command text from the client and is refused
// without it.
struct TProviderDef {
  const char *Name;
  const char *Sql; // nullptr: the provider has no statement of its own
};

// The providers of the template module with their statements. GN_APLAD rows
// come by RMT_APLA, so a folder (created before its children) precedes them.
constexpr TProviderDef kProviders[] = {
    {"DtsPPlexar", "SELECT COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL FROM BI_EMPLE WHERE 1 = 0"},
    {"DtsPGnAplad", "SELECT RMT_ANTE, RMT_APLA, COD_PPLA, TIP_APLA, NOM_APLA FROM GN_APLAD "
                    "WHERE COD_EMPR = :PSM_COD_EMPR ORDER BY RMT_APLA"},
    {"DtsPGnPepla",
     "SELECT COD_USUA, COD_PPLA, PLA_PPLA, COD_DOCU, COD_GENE, MAN_DGST, EMA_NOTI, TXT_NOTI, "
     "MAN_INGD, MAN_PAKC, MAN_ONLI, KEY_FLDS, MAN_FLWT, COD_TIPO, NOM_PPLA, MAN_GRAF, USA_DQBE, "
     "QBE_SSQL, MAN_FLAD FROM GN_PEPLA WHERE COD_EMPR = :PSM_COD_EMPR AND COD_PPLA = "
     ":PIN_COD_PPLA AND COD_USUA = :PST_COD_USUA"},
    {"DtsPGnDplad", "SELECT COD_EMPR, COD_PPLA, COD_OPCI, NOM_OPCI, TIP_OPCI, NOM_TABL, NOM_CAMP, "
                    "NOM_RELA, COD_ANTE, TIP_RELA, NOM_REL1 FROM GN_DPLAD WHERE COD_EMPR = "
                    ":PSM_COD_EMPR AND COD_PPLA = :PIN_COD_PPLA ORDER BY COD_OPCI"},
    {"DtsPDQbe", nullptr},
    {"SPrvdrGnDetid", "Select * from GN_DETID where COD_EMPR = :COD_EMPR and COD_TIPO = :COD_TIPO"},
    {"SPrvdrInfoDetail", nullptr},
    {"SPrvdrGnDgpla", "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_GENE, CAS_CONT, "
                      "NOM_KEYS, TIP_KEYS, KEY_VALU FROM GN_DGPLA WHERE COD_EMPR = :ZS_EMPR "
                      "AND RMT_GENE = :ZS_GENE ORDER BY rowid"},
    {"SPrvdrGnDcpla", "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, RMT_GENE, "
                      "CON_JUAD, CON_DOCU, CON_PROC, CON_PROT, CON_TECN, CON_ADMO FROM GN_DCPLA "
                      "WHERE COD_EMPR = :ZS_EMPR AND RMT_GENE = :ZS_GENE"},
    {"SPrvdrGnGrpla", "SELECT ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, CAS_CONT, COD_PPLA, "
                      "GRA_DGST FROM GN_GRPLA WHERE COD_EMPR = :P_COD_EMPR AND COD_PPLA = "
                      ":P_COD_PPLA"},
};

// Kept out of kProviders because it has no statement to look up: Fetch handles it before the
// search, and ApplyUpdates has to name it separately to refuse changes for it.
const QString kSqlProvider = QStringLiteral("SQL");

// The request may use any letter case. Callers go on with the Name of the entry found, so their
// later exact comparisons work whatever spelling the client sent.
const TProviderDef *FindProvider(const QString &pStName) {
  for (const auto &p : kProviders)
    if (pStName.compare(QLatin1String(p.Name), Qt::CaseInsensitive) == 0)
      return &p;
  return nullptr;
}

} // namespace

// Returns an empty string both for an unknown provider and for one without a statement of its own;
// a caller cannot tell the two apart from the result.
QString ProviderStatement(const QString &pStName) {
  const TProviderDef *provider = FindProvider(pStName);
  return provider && provider->Sql ? QString::fromLatin1(provider->Sql) : QString();
}

namespace {

// Serves for comparison only. It also changes spacing and case inside quoted literals, which does
// no harm because Fetch runs the provider's own text after a match and not the text that was sent.
QString Normalized(const QString &pStSql) {
  return pStSql.simplified().toUpper();
}

// The parameter names under which clients send a company code. ZS_EMPR is absent because Fetch
// overwrites it with the session's company. A provider that takes the company under another name
// needs that name here, or CheckCompanyParams will not look at it.
constexpr const char *kCompanyParams[] = {"PSM_COD_EMPR", "COD_EMPR", "P_COD_EMPR"};

// Users who do not exist still have their failures counted, in the database as those of
// real users are, so that the slowdown does not tell which user codes are real.
constexpr int kMaxUnknownCodes = 10000;

// The typed code is stored as its SHA-256 in hex, so the table of failures holds no names as they
// were typed and each key has the same 64 characters.
TParams UnknownKey(const QString &pStUser) {
  TParams params;
  params.Add(QStringLiteral("K"), TFieldType::ftString,
             QString::fromLatin1(
                 QCryptographicHash::hash(pStUser.toUtf8(), QCryptographicHash::Sha256).toHex()));
  return params;
}

// A stored hash no password matches, with the iterations of a real one: checking a
// password against it costs what checking a real user's costs, one derivation.
TPasswordHash NoUserHash() {
  static const QByteArray salt =
      QCryptographicHash::hash("zplexar-sin-usuario", QCryptographicHash::Sha256).left(16);
  return {QByteArray(32, '\0'), salt, DefaultPbkdf2Iterations()};
}

// A missing argument reads as an invalid QVariant, which converts to an empty text, an empty list
// or 0. Callers that need to know the difference check the size of the list or the ok flag of the
// conversion. The index must not be negative.
QVariant ListArg(const QVariantList &pArgs, int pInIndex) {
  return pInIndex < pArgs.size() ? pArgs.at(pInIndex) : QVariant();
}

// The text has a fixed width, as in 2024-01-02T08:00:00.000, so comparing two of them as strings
// also orders them by time. The queries on FEC_ACTI depend on that, and each writer of the column
// has to keep the format.
QString ServerNow() {
  return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

// The runs of this process that still have their session: a pending generation of this
// process whose session is gone has lost its run, although the process lives on.
QMutex g_runsMutex;
// Shared by all sessions of the process and guarded by g_runsMutex: the constructor adds a run,
// the destructor removes it and RunAlive asks for it.
QSet<QString> g_liveRuns;

// Builds host/process/random, for example pc1/4321/00000000000000ff. Host and process let another
// process find out whether the run can still exist; the random part tells sessions of the same
// process apart.
QString NewRun() {
  return QStringLiteral("%1/%2/%3")
      .arg(QSysInfo::machineHostName())
      .arg(QCoreApplication::applicationPid())
      .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// Just an identifier of three parts can be alive. AddGenerationLog relies on this when it appends
// "/terminada" to a run: the fourth part makes it count as ended.
bool RunAlive(const QString &pStRun) {
  const QStringList parts = pStRun.split(QLatin1Char('/'));
  if (parts.size() != 3 || parts.at(0) != QSysInfo::machineHostName())
    return false; // another host's run cannot be asked: only the time speaks for it
  bool ok = false;
  const qint64 pid = parts.at(1).toLongLong(&ok);
  if (!ok || pid <= 0)
    return false;
  // The process is plainly alive here, so asking the system would say nothing about the session.
  // The set of live runs answers instead.
  if (pid == QCoreApplication::applicationPid()) {
    const QMutexLocker lock(&g_runsMutex);
    return g_liveRuns.contains(pStRun);
  }
#ifdef Q_OS_UNIX
  // Signal 0 delivers nothing and just tests whether the process exists. EPERM means that it
  // exists but belongs to another user, so it counts as alive too.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#else
  // Without that test, a run of another process on this host counts as alive.
  return true;
#endif
}

// The statement has to bind :G and return a row even when nothing matches, as COUNT(*) does,
// because the first row is read unchecked.
int CountWhere(IStorage &pStorage, const char *pSql, int pInGeneration) {
  TParams key;
  key.Add(QStringLiteral("G"), TFieldType::ftInteger, pInGeneration);
  return pStorage.Query(QLatin1String(pSql), key).Rows.front().at(0).toInt();
}

// A registration step of the generation keeps it from looking abandoned.
void Touch(IStorage &pStorage, int pInGeneration) {
  // The condition on 'P' leaves closed and abandoned generations as they are, so a late step
  // cannot change the activity time of either.
  TParams row;
  row.Add(QStringLiteral("G"), TFieldType::ftInteger, pInGeneration);
  row.Add(QStringLiteral("F"), TFieldType::ftString, ServerNow());
  pStorage.Execute(
      QStringLiteral("UPDATE ZS_GENE SET FEC_ACTI = :F WHERE RMT_GENE = :G AND EST_GENE = 'P'"),
      row);
}

// Both flags can be set at once, when a pending generation was seen before a whole one. Row then
// belongs to the whole one, so callers have to test Whole first.
struct TBatchRecordState {
  bool Whole = false;   ///< a generation of the record is whole
  bool Running = false; ///< another live run has one pending
  QVariantList Row;     ///< that generation's id, transaction and warnings
};

// What is stored of a batch record. A pending generation of another run blocks
// while that run can still close it: a live run of this host, or another
// host's run touched within the abandon time.
TBatchRecordState BatchRecordState(IStorage &pStorage, int pInCompany, int pInCodPpla,
                                   const QString &pStParameters, const QString &pStOwnRun) {
  TParams same;
  same.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
  same.Add(QStringLiteral("P"), TFieldType::ftInteger, pInCodPpla);
  same.Add(QStringLiteral("PAR"), TFieldType::ftMemo, pStParameters);
  // The parameters are compared as exact text, so the same record has to be written the same way
  // each time. Abandoned generations are not selected: they neither block the record nor count as
  // its document.
  const TDataPacket rows = pStorage.Query(
      QStringLiteral("SELECT RMT_GENE, TXT_TRAN, TXT_ADVE, EST_GENE, COR_GENE, FEC_ACTI FROM "
                     "ZS_GENE WHERE COD_EMPR = :E AND COD_PPLA = :P AND PAR_GENE = :PAR AND "
                     "EST_GENE IN ('C', 'P') ORDER BY RMT_GENE"),
      same);
  TBatchRecordState state;
  // With 900 seconds, a check at 10:00:00.000 gives 09:45:00.000. Another host's run last active
  // at 09:50 still blocks the record, one last active at 09:40 does not.
  const QString recent =
      QDateTime::currentDateTime().addSecs(-AbandonSeconds()).toString(Qt::ISODateWithMs);
  for (const QVariantList &row : rows.Rows) {
    const QVariantList found{row.at(0).toInt(), row.at(1).toString(), row.at(2).toString()};
    if (row.at(3).toString() == QLatin1String("C")) {
      // A whole generation settles the matter, even if a pending one with a lower id came first.
      state.Whole = true;
      state.Row = found;
      return state;
    }
    const QString run = row.at(4).toString();
    // The first running generation found is the one reported. The loop goes on all the same,
    // because a later row may be whole. This session's own pending rows do not block it.
    if (state.Running || run.isEmpty() || run == pStOwnRun)
      continue;
    const QStringList parts = run.split(QLatin1Char('/'));
    // An ended run has four parts, so it is not taken for another host's run even when it was
    // active recently.
    const bool otherHost = parts.size() == 3 && parts.at(0) != QSysInfo::machineHostName();
    if (RunAlive(run) || (otherHost && row.at(5).toString() > recent)) {
      state.Running = true;
      state.Row = found;
    }
  }
  return state;
}

} // namespace

// A variable that is missing, not a number or negative gives 900. Zero is accepted and means that
// a pending generation without a live run counts as abandoned at once.
int AbandonSeconds() {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue("ZPLEXAR_GENERACION_ABANDONO_S", &ok);
  return ok && value >= 0 ? value : 900;
}

// Works in two passes. The first reads old pending generations and keeps those whose run is not
// alive; the second marks them in one transaction. Returns one Spanish sentence for each
// generation marked, and throws EDatabaseBusy if the database stays held past the wait.
QStringList MarkAbandonedGenerations(IStorage &pStorage, int pInSeconds) {
  QStringList reports;
  const QString cutText =
      QDateTime::currentDateTime().addSecs(-pInSeconds).toString(Qt::ISODateWithMs);
  TParams cut;
  cut.Add(QStringLiteral("F"), TFieldType::ftString, cutText);
  // Looked for outside a transaction: most starts find nothing and take no write lock.
  std::vector<QVariantList> abandoned;
  for (const QVariantList &row :
       pStorage
           .Query(QStringLiteral("SELECT RMT_GENE, COD_EMPR, COD_PPLA, COD_USUA, COR_GENE FROM "
                                 "ZS_GENE WHERE EST_GENE = 'P' AND (FEC_ACTI IS NULL OR FEC_ACTI "
                                 "<= :F) ORDER BY RMT_GENE"),
                  cut)
           .Rows)
    if (row.at(4).toString().isEmpty() || !RunAlive(row.at(4).toString()))
      abandoned.push_back(row);
  if (abandoned.empty())
    return reports;
  // The block may run again after a busy database, so it starts by dropping the reports of the
  // failed attempt; otherwise a generation would be reported twice.
  RetryWhileBusy([&] {
    reports.clear();
    TTransaction transaction(pStorage);
    const QString now = ServerNow();
    for (const QVariantList &row : abandoned) {
      const int id = row.at(0).toInt();
      TParams mark;
      mark.Add(QStringLiteral("G"), TFieldType::ftInteger, id);
      mark.Add(QStringLiteral("F"), TFieldType::ftString, now);
      mark.Add(QStringLiteral("C"), TFieldType::ftString, cutText);
      // Unless its run came back meanwhile.
      if (pStorage.Execute(QStringLiteral("UPDATE ZS_GENE SET EST_GENE = 'A', FEC_ABAN = :F "
                                          "WHERE RMT_GENE = :G AND EST_GENE = 'P' AND "
                                          "(FEC_ACTI IS NULL OR FEC_ACTI <= :C)"),
                           mark) != 1)
        continue;
      // The three counts feed just the report, so that a reader can see how far the run got. They
      // do not decide whether the generation is marked.
      const bool dataObject =
          CountWhere(pStorage, "SELECT COUNT(*) FROM ZS_DOBJ WHERE RMT_GENE = :G", id) > 0;
      const int keys =
          CountWhere(pStorage, "SELECT COUNT(*) FROM GN_DGPLA WHERE RMT_GENE = :G", id);
      const bool context =
          CountWhere(pStorage, "SELECT COUNT(*) FROM GN_DCPLA WHERE RMT_GENE = :G", id) > 0;
      reports.append(
          QStringLiteral("La generación %1 (empresa %2, plantilla %3, usuario %4) quedó "
                         "incompleta: su corrida terminó sin cerrarla (objeto de datos: "
                         "%5; valores clave: %6; contexto: %7). Se marcó como "
                         "abandonada.")
              .arg(id)
              .arg(row.at(1).toInt())
              .arg(row.at(2).toInt())
              .arg(row.at(3).toString(), dataObject ? QStringLiteral("sí") : QStringLiteral("no"))
              .arg(keys)
              .arg(context ? QStringLiteral("sí") : QStringLiteral("no")));
    }
    transaction.Commit();
  });
  return reports;
}

TAppServerSession::TAppServerSession(std::unique_ptr<IStorage> pStorage, QString pStUser,
                                     bool pBoAudit)
    : m_storage(std::move(pStorage)), m_user(std::move(pStUser)), m_audit(pBoAudit),
      m_run(NewRun()) {
  {
    // The lock covers just the insertion and is released before Companies() goes to the database,
    // so other sessions do not wait for that query.
    const QMutexLocker lock(&g_runsMutex);
    g_liveRuns.insert(m_run);
  }
  // Client text reads company tables directly: it must see only the user's companies.
  for (const auto &company : Companies())
    m_allowed.insert(company.first);
  m_allowedLoaded = true;
  // Has to happen before the first client statement, since QueryClient and PrepareClient rely on
  // this limit. The set is filled once here: a company granted or withdrawn later takes effect at
  // the next sign-in.
  m_storage->SetClientCompanies(m_allowed);
}

TAppServerSession::~TAppServerSession() {
  const QMutexLocker lock(&g_runsMutex);
  g_liveRuns.remove(m_run);
}

// Just a busy database is tolerated. Other failures go on to the caller: they stop a sign-in, and
// AddGenerationLog turns them into its storage error.
void TAppServerSession::MarkAbandonedOnStart() {
  // Housekeeping of earlier runs: a database held past the wait leaves it to the next start.
  try {
    for (const QString &report : MarkAbandonedGenerations(*m_storage, AbandonSeconds()))
      qWarning().noquote() << report;
  } catch (const rtl::EDatabaseBusy &e) {
    qWarning().noquote()
        << QStringLiteral("No se revisaron las generaciones abandonadas: %1").arg(e.Message());
  }
}

// Takes ownership of the storage and hands it to the session; if the sign-in is refused, the
// storage is destroyed with the argument. The steps are: count earlier failures, wait accordingly,
// check the password, then record the failure or clear the count.
std::unique_ptr<TAppServerSession> TAppServerSession::SignIn(std::unique_ptr<IStorage> pStorage,
                                                             const QString &pStUser,
                                                             const QString &pStPassword) {
  // User codes are looked up trimmed and in upper case, so " admin " finds ADMIN. A code stored in
  // lower case would not be found.
  const QString user = pStUser.trimmed().toUpper();
  // One exception serves both refusals, so the message cannot differ between an unknown user and a
  // wrong password.
  const EDatabaseError refused(QStringLiteral("Usuario o contraseña incorrectos"));
  TParams params;
  params.Add(QStringLiteral("U"), TFieldType::ftString, user);
  const TDataPacket row = pStorage->Query(
      QStringLiteral("SELECT COD_USUA, HAS_PASS, SAL_PASS, NUM_ITER, IND_AUDI, NUM_FALL FROM "
                     "ZS_USUA WHERE COD_USUA = :U"),
      params);
  int failures = 0;
  const TParams unknownKey = UnknownKey(user);
  if (row.Rows.empty()) {
    // A code that is not in ZS_USUA has its failures counted in ZS_FALL under its hash; no row
    // there means no failure so far.
    const TDataPacket fall = pStorage->Query(
        QStringLiteral("SELECT NUM_FALL FROM ZS_FALL WHERE COD_HASH = :K"), unknownKey);
    failures = fall.Rows.empty() ? 0 : fall.Rows.front().at(0).toInt();
  } else {
    failures = row.Rows.front().at(5).toInt();
  }
  // The wait comes from earlier failures and precedes the password check, so a correct password
  // waits just as long as a wrong one.
  const int delay = LoginDelayMs(failures, LoginDelayBaseMs(), LoginDelayMaxMs());
  if (delay > 0)
    QThread::msleep(static_cast<unsigned long>(delay));

  if (row.Rows.empty() || user.isEmpty()) {
    // The same work as for a real user before refusing: one derivation, one write.
    VerifyPassword(pStPassword, NoUserHash());
    // Bounded: guessed names must not grow the table without end.
    if (failures == 0 && pStorage->Query(QStringLiteral("SELECT COUNT(*) FROM ZS_FALL"), {})
                                 .Rows.front()
                                 .at(0)
                                 .toInt() >= kMaxUnknownCodes)
      pStorage->Execute(QStringLiteral("DELETE FROM ZS_FALL WHERE COD_HASH IN (SELECT COD_HASH "
                                       "FROM ZS_FALL ORDER BY NUM_FALL LIMIT 1000)"),
                        {});
    // The first failure inserts the row with 1 and each further one adds 1, so the third leaves 3,
    // which is what the next attempt reads to compute its wait.
    pStorage->Execute(QStringLiteral("INSERT INTO ZS_FALL (COD_HASH, NUM_FALL) VALUES (:K, 1) ON "
                                     "CONFLICT (COD_HASH) DO UPDATE SET NUM_FALL = NUM_FALL + 1"),
                      unknownKey);
    throw refused;
  }
  const QVariantList &r = row.Rows.front();
  const TPasswordHash stored{r.at(1).toByteArray(), r.at(2).toByteArray(), r.at(3).toInt()};
  if (!VerifyPassword(pStPassword, stored)) {
    // The database does the addition, rather than this code storing failures + 1, so two failed
    // attempts at the same time both count.
    pStorage->Execute(
        QStringLiteral("UPDATE ZS_USUA SET NUM_FALL = NUM_FALL + 1 WHERE COD_USUA = :U"), params);
    throw refused;
  }
  // Writes just when there is something to clear, so an ordinary sign-in leaves the user's row
  // alone.
  if (failures > 0)
    pStorage->Execute(QStringLiteral("UPDATE ZS_USUA SET NUM_FALL = 0 WHERE COD_USUA = :U"),
                      params);
  const bool audit = r.at(4).toString() == QLatin1String("S");
  // The user code is taken from the stored row and not from what was typed, because ApplyRow and
  // the registration calls compare it exactly with stored codes. The packet is a local copy, so
  // its row stays readable after the storage has moved.
  std::unique_ptr<TAppServerSession> session(
      new TAppServerSession(std::move(pStorage), r.at(0).toString(), audit));
  session->MarkAbandonedOnStart();
  return session;
}

// Reads the grants anew at each call, unlike m_allowed. The join leaves out a grant whose company
// does not exist in GN_EMPRE.
QList<QPair<int, QString>> TAppServerSession::Companies() {
  TParams params;
  params.Add(QStringLiteral("U"), TFieldType::ftString, m_user);
  const TDataPacket packet = m_storage->Query(
      QStringLiteral("SELECT E.COD_EMPR, E.NOM_EMPR FROM ZS_USEM U JOIN GN_EMPRE E ON "
                     "E.COD_EMPR = U.COD_EMPR WHERE U.COD_USUA = :U ORDER BY E.COD_EMPR"),
      params);
  QList<QPair<int, QString>> companies;
  for (const auto &row : packet.Rows)
    companies.append({row.at(0).toInt(), row.at(1).toString()});
  return companies;
}

// Passes silently or throws; callers depend on the exception and get no result to test.
void TAppServerSession::CheckCompany(int pInCompany) {
  // The grants are read once per session: every fetch checks them.
  if (!m_allowedLoaded) {
    for (const auto &company : Companies())
      m_allowed.insert(company.first);
    m_allowedLoaded = true;
  }
  if (m_allowed.contains(pInCompany))
    return;
  throw EDatabaseError(
      QStringLiteral("El usuario %1 no tiene acceso a la empresa %2").arg(m_user).arg(pInCompany));
}

bool TAppServerSession::CompanyExists(int pInCompany) {
  TParams params;
  params.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
  return !m_storage->Query(QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = :E"), params)
              .Rows.empty();
}

// The check comes first, so a refused company leaves the previous one current.
void TAppServerSession::SetCompany(int pInCompany) {
  CheckCompany(pInCompany);
  m_company = pInCompany;
}

// Runs at the start of Fetch for each provider and for free client text alike, before any
// statement is executed.
void TAppServerSession::CheckCompanyParams(const TParams &pParams) {
  for (const char *name : kCompanyParams) {
    const data::TParam *param = pParams.FindParam(QLatin1String(name));
    // A null passes because an SQL comparison with NULL is not true for any row.
    if (param == nullptr || param->IsNull())
      continue;
    bool ok = false;
    const int company = param->Value.toInt(&ok);
    // Without this test a text such as "2x" would convert to 0 and be taken for "no company yet"
    // instead of being refused.
    if (!ok)
      throw EDatabaseError(QStringLiteral("El parámetro %1 no es un código de empresa válido")
                               .arg(QLatin1String(name)));
    // Code 0 is the host's "no company yet": it reads nothing unless such a company exists.
    if (company == 0 && !CompanyExists(0))
      continue;
    CheckCompany(company);
  }
}

// Decides in a fixed order: company parameters, free SQL, known provider, state of the generation,
// permissions, and last whether the text is the provider's own. Own statements run with the
// session's values bound; any other text goes through QueryClient, which keeps it read-only and
// within the user's companies.
TDataPacket TAppServerSession::Fetch(const QString &pStProvider, const QString &pStCommandText,
                                     const TParams &pParams) {
  CheckCompanyParams(pParams);
  if (pStProvider.compare(kSqlProvider, Qt::CaseInsensitive) == 0) {
    if (pStCommandText.trimmed().isEmpty())
      throw EDatabaseError(QStringLiteral("La sentencia SQL está vacía"));
    return m_storage->QueryClient(pStCommandText, pParams);
  }
  const TProviderDef *provider = FindProvider(pStProvider);
  if (provider == nullptr)
    throw EDatabaseError(QStringLiteral("Proveedor desconocido: %1").arg(pStProvider));
  // The spelling of the table, not that of the request, so the exact comparisons below hold for
  // any letter case.
  const QString name = QLatin1String(provider->Name);
  // These three providers read what belongs to the current generation, so they must not show one
  // that another run left unfinished. With no generation yet the check is skipped: InfoDetail
  // refuses by itself, and the other two are bound to generation 0.
  const bool ofTheGeneration = name == QLatin1String("SPrvdrInfoDetail") ||
                               name == QLatin1String("SPrvdrGnDgpla") ||
                               name == QLatin1String("SPrvdrGnDcpla");
  if (ofTheGeneration && m_generation != 0)
    CheckCurrentGeneration();
  if (name == QLatin1String("SPrvdrInfoDetail"))
    return InfoDetail();
  if (name == QLatin1String("DtsPGnPepla")) {
    // An absent parameter passes, because the session's user is bound further down. The check
    // comes before the choice between own and client text, so it covers both.
    const data::TParam *user = pParams.FindParam(QStringLiteral("PST_COD_USUA"));
    if (user != nullptr && user->Value.toString().trimmed().compare(m_user, Qt::CaseInsensitive))
      throw EDatabaseError(QStringLiteral("No se permite consultar los permisos de otro usuario"));
  }
  // Client text that is not the provider's own statement goes the read-only way.
  const bool ownText = pStCommandText.trimmed().isEmpty() ||
                       (provider->Sql != nullptr &&
                        Normalized(pStCommandText) == Normalized(QLatin1String(provider->Sql)));
  if (!ownText)
    return m_storage->QueryClient(pStCommandText, pParams);
  // Reached by a provider that has no statement when the client sends none either, as with
  // DtsPDQbe and an empty command text.
  if (provider->Sql == nullptr)
    throw EDatabaseError(QStringLiteral("Falta la sentencia SQL del proveedor %1").arg(name));
  // The session's own values: a client parameter of the same name must not stand in for them.
  TParams params;
  for (const auto &param : pParams)
    if (!param.Name.startsWith(QLatin1String("ZS_"), Qt::CaseInsensitive))
      params.Add(param.Name, param.DataType, param.Value);
  // Added after the loop has dropped incoming names that start with ZS_, so each appears once and
  // holds the session's value.
  params.Add(QStringLiteral("ZS_EMPR"), TFieldType::ftSmallint, m_company);
  params.Add(QStringLiteral("ZS_GENE"), TFieldType::ftInteger, m_generation);
  if (name == QLatin1String("DtsPGnPepla")) {
    // The check above allows only the session's own user; bind its stored spelling.
    if (data::TParam *user = params.FindParam(QStringLiteral("PST_COD_USUA")))
      user->Value = m_user;
    else
      params.Add(QStringLiteral("PST_COD_USUA"), TFieldType::ftString, m_user);
  }
  return m_storage->Query(QLatin1String(provider->Sql), params);
}

// A whole generation passes for any run, a pending one just for the run that owns it. An abandoned
// one, or one that another session has taken over through its request identifier, throws. Callers
// have to make sure that m_generation is set.
void TAppServerSession::CheckCurrentGeneration() {
  TParams key;
  key.Add(QStringLiteral("G"), TFieldType::ftInteger, m_generation);
  const TDataPacket state = m_storage->Query(
      QStringLiteral("SELECT EST_GENE, COR_GENE FROM ZS_GENE WHERE RMT_GENE = :G"), key);
  if (state.Rows.empty())
    throw EDatabaseError(QStringLiteral("La generación %1 no existe").arg(m_generation));
  const QString est = state.Rows.front().at(0).toString();
  if (est == QLatin1String("C") ||
      (est == QLatin1String("P") && state.Rows.front().at(1).toString() == m_run))
    return;
  throw EDatabaseError(QStringLiteral("La generación %1 está incompleta: su registro no se terminó")
                           .arg(m_generation));
}

// Runs the query saved by PrepareDataObject again, with the parameters saved beside it, and so
// returns the detail as the database holds it now.
TDataPacket TAppServerSession::InfoDetail() {
  TParams key;
  key.Add(QStringLiteral("G"), TFieldType::ftInteger, m_generation);
  const TDataPacket object = m_storage->Query(
      QStringLiteral("SELECT SQL_TEXT, XML_B64 FROM ZS_DOBJ WHERE RMT_GENE = :G"), key);
  if (m_generation == 0 || object.Rows.empty())
    throw EDatabaseError(
        QStringLiteral("No hay un objeto de datos preparado para la generación actual"));
  const QString sql = object.Rows.front().at(0).toString();
  // A generation may have a data object without a query; that is an empty result and not an error.
  if (sql.trimmed().isEmpty())
    return {};
  // The saved text came from a client, so it goes the read-only way, where the limit to the user's
  // companies applies again.
  return m_storage->QueryClient(sql, ParseParamsInfo(object.Rows.front().at(1).toString()));
}

// Reads the columns of a table through a query that matches no row, and keeps them for the life of
// the session. The table name is pasted into the statement, so pass just names fixed in the code,
// as ApplyUpdates does.
const std::vector<data::TFieldDef> &TAppServerSession::TableDefs(const QString &pStTable) {
  auto it = m_tableDefs.find(pStTable);
  if (it == m_tableDefs.end())
    it = m_tableDefs.insert(
        pStTable, m_storage->Query(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(pStTable), {})
                      .FieldDefs);
  return *it;
}

// Accepts changes for two tables, key values and contexts. Each row runs inside its own savepoint,
// so a rejected row is undone alone and reported by its index, while the others stay if the number
// of errors is within the limit.
TApplyResult TAppServerSession::ApplyUpdates(const QString &pStProvider,
                                             const std::vector<TDeltaRow> &pDelta,
                                             int pInMaxErrors) {
  QString table;
  if (pStProvider.compare(QLatin1String("SPrvdrGnDgpla"), Qt::CaseInsensitive) == 0)
    table = QStringLiteral("GN_DGPLA");
  else if (pStProvider.compare(QLatin1String("SPrvdrGnDcpla"), Qt::CaseInsensitive) == 0)
    table = QStringLiteral("GN_DCPLA");
  else if (FindProvider(pStProvider) != nullptr ||
           pStProvider.compare(kSqlProvider, Qt::CaseInsensitive) == 0)
    throw EDatabaseError(QStringLiteral("El proveedor %1 no admite cambios").arg(pStProvider));
  else
    throw EDatabaseError(QStringLiteral("Proveedor desconocido: %1").arg(pStProvider));

  TApplyResult result;
  // Contexts inserted by this call are collected apart from m_contexts, so an attempt that is
  // rolled back does not leave the session believing it owns them.
  QSet<QString> newContexts;
  RetryWhileBusy([&] {
    // The block may run more than once, so each attempt starts from empty results; otherwise
    // errors of a failed attempt would be counted again.
    result = TApplyResult();
    newContexts.clear();
    TTransaction transaction(*m_storage);
    // The generation of every row is looked up once per apply: all rows of a run share it.
    QHash<QString, TGenerationCheck> generations;
    for (size_t i = 0; i < pDelta.size(); ++i) {
      const QString savepoint = QStringLiteral("ZS_FILA");
      m_storage->Savepoint(savepoint);
      try {
        ApplyRow(table, pDelta[i], newContexts, generations);
        m_storage->ReleaseSavepoint(savepoint);
      } catch (const rtl::EDatabaseBusy &) {
        // Not a refusal of the row: the whole delta goes back and is tried again.
        throw;
      } catch (const rtl::Exception &e) {
        // Rolling back to a savepoint undoes the row but leaves the savepoint open, hence the
        // release that follows.
        m_storage->RollbackToSavepoint(savepoint);
        m_storage->ReleaseSavepoint(savepoint);
        result.Errors.append(e.Message());
        result.FailedIndexes.push_back(static_cast<int>(i));
        ++result.ErrorCount;
      }
    }
    // With a limit of 0 a single rejected row undoes the delta; with 2, the third does; with -1
    // the accepted rows are committed however many fail. The errors are returned in each case.
    if (pInMaxErrors >= 0 && result.ErrorCount > pInMaxErrors)
      return; // the transaction rolls back: nothing of this delta stays
    // One activity mark for each generation, however many rows it had. Generations that failed
    // their check are passed over.
    for (const TGenerationCheck &generation : generations)
      if (generation.Error.isEmpty())
        Touch(*m_storage, generation.Id);
    transaction.Commit();
  });
  // Repeats the condition of the commit: just contexts that were really stored become open to
  // changes later in the session.
  if (pInMaxErrors < 0 || result.ErrorCount <= pInMaxErrors)
    m_contexts.unite(newContexts);
  return result;
}

// Rejects a row by throwing, which the caller turns into an error entry. Inserts are allowed for
// an open generation of the session's user, changes just for a context registered in this session,
// and deletions not at all.
void TAppServerSession::ApplyRow(const QString &pStTable, const TDeltaRow &pRow,
                                 QSet<QString> &pNewContexts,
                                 QHash<QString, TGenerationCheck> &pGenerations) {
  const auto &defs = TableDefs(pStTable);
  // Finds a column whatever its letter case and returns null for an unknown one; the loop below
  // makes sure that later uses do not meet that null.
  const auto defOf = [&](const QString &pStColumn) -> const data::TFieldDef * {
    for (const auto &def : defs)
      if (def.Name.compare(pStColumn, Qt::CaseInsensitive) == 0)
        return &def;
    return nullptr;
  };
  // Unknown columns are refused before any statement is built. The column names put into the SQL
  // further down come from the table definition and not from the client.
  for (auto it = pRow.Values.cbegin(); it != pRow.Values.cend(); ++it)
    if (defOf(it.key()) == nullptr)
      throw EDatabaseError(QStringLiteral("La columna %1 no existe en %2").arg(it.key(), pStTable));
  const auto isNull = [](const QVariant &v) { return !v.isValid() || v.isNull(); };
  // A row without ACT_USUA passes here; whether the column may be missing is decided by the test
  // for required columns.
  const auto checkAudit = [&](const QVariantMap &pValues) {
    if (pValues.contains(QStringLiteral("ACT_USUA")) &&
        pValues.value(QStringLiteral("ACT_USUA"))
                .toString()
                .trimmed()
                .compare(m_user, Qt::CaseInsensitive) != 0)
      throw EDatabaseError(
          QStringLiteral("El registro debe llevar el usuario de la sesión en ACT_USUA"));
  };

  switch (pRow.Kind) {
  case TDeltaRow::TKind::Delete:
    throw EDatabaseError(QStringLiteral("No se permite borrar registros de %1").arg(pStTable));
  case TDeltaRow::TKind::Insert: {
    // value() gives an invalid QVariant for a column that was not sent, so a missing value and an
    // explicit null are refused alike.
    for (const auto &def : defs)
      if (def.Required && isNull(pRow.Values.value(def.Name)))
        throw EDatabaseError(QStringLiteral("Falta el valor de %1 en %2").arg(def.Name, pStTable));
    checkAudit(pRow.Values);
    const int company = pRow.Values.value(QStringLiteral("COD_EMPR")).toInt();
    const int generation = pRow.Values.value(QStringLiteral("RMT_GENE")).toInt();
    CheckCompany(company);
    TParams key;
    key.Add(QStringLiteral("E"), TFieldType::ftSmallint, company);
    key.Add(QStringLiteral("G"), TFieldType::ftInteger, generation);
    const QString generationKey = QStringLiteral("%1/%2").arg(company).arg(generation);
    auto checked = pGenerations.find(generationKey);
    // A failed check is kept as well as a good one. Ten key values of one generation cost one
    // query, and if the generation is refused each of the ten rows gets the same message.
    if (checked == pGenerations.end()) {
      TGenerationCheck check;
      check.Id = generation;
      const TDataPacket owner = m_storage->Query(
          QStringLiteral(
              "SELECT COD_USUA, EST_GENE FROM ZS_GENE WHERE COD_EMPR = :E AND RMT_GENE = :G"),
          key);
      if (owner.Rows.empty())
        check.Error = QStringLiteral("La generación %1 no existe en la empresa %2")
                          .arg(generation)
                          .arg(company);
      // Key values and contexts belong to the generation's own user.
      else if (owner.Rows.front().at(0).toString() != m_user)
        check.Error =
            QStringLiteral("La generación %1 no es del usuario %2").arg(generation).arg(m_user);
      // A whole generation stays as it was closed; an abandoned one is not completed later.
      else if (owner.Rows.front().at(1).toString() == QLatin1String("C"))
        check.Error = QStringLiteral("La generación %1 ya está cerrada").arg(generation);
      else if (owner.Rows.front().at(1).toString() == QLatin1String("A"))
        check.Error = QStringLiteral("La generación %1 quedó incompleta y se marcó como abandonada")
                          .arg(generation);
      checked = pGenerations.insert(generationKey, check);
    }
    if (!checked->Error.isEmpty())
      throw EDatabaseError(checked->Error);
    // A generation has a single context. The query runs inside the transaction, so it also sees a
    // context inserted by an earlier row of the same delta.
    if (pStTable == QLatin1String("GN_DCPLA") &&
        !m_storage
             ->Query(QStringLiteral("SELECT 1 FROM GN_DCPLA WHERE COD_EMPR = :E AND RMT_GENE = :G"),
                     key)
             .Rows.empty())
      throw EDatabaseError(
          QStringLiteral("La generación %1 ya tiene su contexto registrado").arg(generation));
    QStringList columns;
    QStringList holders;
    TParams params;
    // Just the columns that were sent are named, so the others take the defaults of the table.
    // Going through the definition also binds each value with the type of its column.
    for (const auto &def : defs) {
      if (!pRow.Values.contains(def.Name))
        continue;
      columns.append(def.Name);
      holders.append(QLatin1Char(':') + def.Name);
      params.Add(def.Name, def.DataType, pRow.Values.value(def.Name));
    }
    m_storage->Execute(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(pStTable, columns.join(QStringLiteral(", ")), holders.join(QStringLiteral(", "))),
        params);
    if (pStTable == QLatin1String("GN_DCPLA"))
      pNewContexts.insert(QStringLiteral("%1/%2").arg(company).arg(generation));
    return;
  }
  case TDeltaRow::TKind::Modify: {
    // The old values identify the row to change, because Values holds just the columns that are
    // sent.
    const int company = pRow.OldValues.value(QStringLiteral("COD_EMPR")).toInt();
    const int generation = pRow.OldValues.value(QStringLiteral("RMT_GENE")).toInt();
    const QString contextKey = QStringLiteral("%1/%2").arg(company).arg(generation);
    // Looks in both sets so that a delta may insert a context and change it in the same call,
    // before it reaches m_contexts. The key has the form company/generation, for example "1/57".
    if (pStTable != QLatin1String("GN_DCPLA") ||
        (!m_contexts.contains(contextKey) && !pNewContexts.contains(contextKey)))
      throw EDatabaseError(
          QStringLiteral("Solo se puede modificar el contexto registrado en esta sesión"));
    // The key columns may be sent along as long as they repeat the old values; a different value
    // would move the context to another generation.
    for (const char *keyColumn : {"COD_EMPR", "RMT_GENE"})
      if (pRow.Values.contains(QLatin1String(keyColumn)) &&
          pRow.Values.value(QLatin1String(keyColumn)).toInt() !=
              pRow.OldValues.value(QLatin1String(keyColumn)).toInt())
        throw EDatabaseError(QStringLiteral("No se permite cambiar %1 de un contexto")
                                 .arg(QLatin1String(keyColumn)));
    checkAudit(pRow.Values);
    QStringList sets;
    TParams params;
    for (auto it = pRow.Values.cbegin(); it != pRow.Values.cend(); ++it) {
      const data::TFieldDef *def = defOf(it.key());
      if (def->Required && isNull(it.value()))
        throw EDatabaseError(QStringLiteral("Falta el valor de %1 en %2").arg(def->Name, pStTable));
      sets.append(QStringLiteral("%1 = :%1").arg(def->Name));
      params.Add(def->Name, def->DataType, it.value());
    }
    // Nothing to change is a success. An UPDATE with an empty SET list would not be valid SQL.
    if (sets.isEmpty())
      return;
    // Names of their own for the condition, because the SET list may already bind COD_EMPR and
    // RMT_GENE.
    params.Add(QStringLiteral("ZS_K_EMPR"), TFieldType::ftSmallint, company);
    params.Add(QStringLiteral("ZS_K_GENE"), TFieldType::ftInteger, generation);
    const int changed = m_storage->Execute(
        QStringLiteral("UPDATE %1 SET %2 WHERE COD_EMPR = :ZS_K_EMPR AND RMT_GENE = :ZS_K_GENE")
            .arg(pStTable, sets.join(QStringLiteral(", "))),
        params);
    // Exactly one row has to match. None means that the context has gone, and the exception makes
    // the savepoint undo the row.
    if (changed != 1)
      throw EDatabaseError(
          QStringLiteral("El contexto de la generación %1 ya no existe").arg(generation));
    return;
  }
  }
}

// Method names are matched exactly, including case. The registration calls return a code and put
// their output and message into pArgs; the others return their value and report failure by
// throwing.
QVariant TAppServerSession::CallMethod(const QString &pStMethod, QVariantList &pArgs) {
  if (pStMethod == QLatin1String("BuscarFechaServidor"))
    return data::DateTimeToTDateTime(QDateTime::currentDateTime());
  if (pStMethod == QLatin1String("AddGenerationLogToDatabase"))
    return AddGenerationLog(pArgs);
  if (pStMethod == QLatin1String("PrepareDataObject"))
    return PrepareDataObject(pArgs);
  if (pStMethod == QLatin1String("CerrarGeneracion"))
    return CloseGeneration(pArgs);
  if (pStMethod == QLatin1String("BuscarGeneracionLote"))
    return FindBatchRecord(pArgs);
  if (pStMethod == QLatin1String("GenerarMontoEscrito"))
    return GenerarMontoEscrito(pArgs);
  if (pStMethod == QLatin1String("BuscarGeneracionPorDigesto"))
    return FindGenerationByDigest(pArgs);
  if (pStMethod == QLatin1String("RevisarSentencia"))
    return CheckStatement(pArgs);
  if (pStMethod == QLatin1String("ExecRemoteFunction")) {
    const QString name = ListArg(pArgs, 0).toString();
    // The wrapper may not call itself, so a nested argument list cannot drive this method into
    // deep recursion.
    if (name == QLatin1String("ExecRemoteFunction"))
      throw EDatabaseError(QStringLiteral("Método remoto desconocido: %1").arg(name));
    QVariantList inner = ListArg(pArgs, 1).toList();
    return CallMethod(name, inner);
  }
  throw EDatabaseError(QStringLiteral("Método remoto desconocido: %1").arg(pStMethod));
}

namespace {

// Out parameters of the registration calls: args[1] the output array, args[2] the message.
int Answer(QVariantList &pArgs, int pInCode, const QVariantList &pOutput, const QString &pStMsg) {
  // Assigning by index needs the place to exist, so a call that came with just its input list
  // grows to three entries.
  while (pArgs.size() < 3)
    pArgs.append(QVariant());
  pArgs[1] = pOutput;
  pArgs[2] = pStMsg;
  return pInCode;
}

// These codes leave the server as plain numbers in the answer of CallMethod, so their values must
// not change.
constexpr int kOk = 0;
constexpr int kBadArguments = 1;
constexpr int kRefused = 2;
// Given when an exception reaches the registration call, as opposed to a rule of the call that
// says no.
constexpr int kStorageFailed = 3;
// Not a failure: the output then carries the id, transaction text and warnings of the generation
// that already exists.
constexpr int kAlreadyRegistered = 4;

} // namespace

// Stores a document as a pending generation and makes it current. A request identifier seen before
// gives back its generation; a batch record already whole is reported instead of registered again.
// The input holds the document, COD_GENE, the template, the parameters, an unread fifth value and
// the information flag, then optionally the request identifier and the batch flag.
int TAppServerSession::AddGenerationLog(QVariantList &pArgs) {
  const QVariantList input = ListArg(pArgs, 0).toList();
  // Six because the flag at index 5 is read; the two after it are optional.
  if (input.size() < 6)
    return Answer(pArgs, kBadArguments, {},
                  QStringLiteral("Argumentos inválidos para AddGenerationLogToDatabase"));
  const QByteArray document = input.at(0).toByteArray();
  const double codGene = input.at(1).toDouble();
  bool okPpla = false;
  const int codPpla = input.at(2).toInt(&okPpla);
  const QString parameters = input.at(3).toString();
  const QString infoFlag = input.at(5).toString();
  const QString requestId = input.size() > 6 ? input.at(6).toString().trimmed() : QString();
  if (m_company == 0)
    return Answer(pArgs, kRefused, {},
                  QStringLiteral("No hay una empresa seleccionada en la sesión"));
  if (document.isEmpty())
    return Answer(pArgs, kRefused, {}, QStringLiteral("El documento generado está vacío"));
  if (requestId.size() > 64)
    return Answer(pArgs, kBadArguments, {},
                  QStringLiteral("El identificador de la solicitud es demasiado largo"));
  try {
    // The next registration looks for earlier runs that died halfway, as a start does.
    MarkAbandonedOnStart();
    if (!requestId.isEmpty()) {
      TParams key;
      key.Add(QStringLiteral("R"), TFieldType::ftString, requestId);
      const TDataPacket stored = m_storage->Query(
          QStringLiteral("SELECT RMT_GENE, TXT_TRAN, TXT_ADVE, COD_USUA, COD_EMPR, DIG_GENE, "
                         "COD_PPLA, EST_GENE FROM ZS_GENE WHERE REQ_GENE = :R"),
          key);
      // The same request has come before, so its stored answer is repeated instead of registering
      // the document a second time.
      if (!stored.Rows.empty()) {
        const QVariantList &row = stored.Rows.front();
        const QByteArray digest =
            QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex();
        // User, company, document digest and template all have to match. Otherwise the identifier
        // would hand one caller the generation of another document.
        if (row.at(3).toString() != m_user || row.at(4).toInt() != m_company ||
            row.at(5).toString().toLatin1() != digest || row.at(6).toInt() != codPpla)
          return Answer(pArgs, kRefused, {},
                        QStringLiteral("El identificador de la solicitud %1 ya se usó para otra "
                                       "generación")
                            .arg(requestId));
        // The run that lost the answer goes on with its generation: it owns it again.
        if (row.at(7).toString() != QLatin1String("C")) {
          TParams own;
          own.Add(QStringLiteral("G"), TFieldType::ftInteger, row.at(0).toInt());
          own.Add(QStringLiteral("R"), TFieldType::ftString, m_run);
          own.Add(QStringLiteral("F"), TFieldType::ftString, ServerNow());
          RetryWhileBusy([&] {
            TTransaction transaction(*m_storage);
            // Takes back a generation that is pending or was marked abandoned meanwhile. The state
            // is tested again in the statement, since the row was read before this transaction
            // began.
            m_storage->Execute(QStringLiteral("UPDATE ZS_GENE SET EST_GENE = 'P', COR_GENE = :R, "
                                              "FEC_ACTI = :F, FEC_ABAN = NULL WHERE RMT_GENE = :G "
                                              "AND EST_GENE <> 'C'"),
                               own);
            transaction.Commit();
          });
        }
        // Makes the found generation current, so PrepareDataObject and CloseGeneration can go on
        // from where the lost answer left them.
        m_generation = row.at(0).toInt();
        return Answer(pArgs, kOk, {row.at(0).toInt(), row.at(1).toString(), row.at(2).toString()},
                      QString());
      }
    }
    TParams grant;
    grant.Add(QStringLiteral("E"), TFieldType::ftSmallint, m_company);
    grant.Add(QStringLiteral("P"), TFieldType::ftInteger, codPpla);
    grant.Add(QStringLiteral("U"), TFieldType::ftString, m_user);
    // The row in GN_PEPLA is itself the permission. A template code that is not a number is
    // refused here too, and the message quotes it as it was sent.
    if (!okPpla ||
        m_storage
            ->Query(QStringLiteral("SELECT 1 FROM GN_PEPLA WHERE COD_EMPR = :E AND COD_PPLA = :P "
                                   "AND COD_USUA = :U"),
                    grant)
            .Rows.empty())
      return Answer(pArgs, kRefused, {},
                    QStringLiteral("La plantilla %1 no existe o el usuario %2 no puede usarla en "
                                   "la empresa %3")
                        .arg(input.at(2).toString(), m_user)
                        .arg(m_company));

    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex());
    const QString warnings =
        QStringLiteral("Documento de %1 bytes; SHA-256 %2").arg(document.size()).arg(digest);
    const bool batchRecord = input.size() > 7 && input.at(7).toString() == QLatin1String("S");
    int id = 0;
    QString transactionText;
    // Stays empty unless the block below ends without registering; it then carries the code to
    // return. It is reset at each attempt, so a retry does not keep an earlier verdict.
    std::optional<int> answer;
    QVariantList answerOutput;
    QString answerMessage;
    RetryWhileBusy([&] {
      answer.reset();
      TTransaction transaction(*m_storage);
      // A record of a batch is one document of the company, template and
      // parameters (its key among them): once whole, a retry gets it back. Looked
      // for inside the write transaction, under a lock on the record, so that two
      // batches on the same records cannot both register one.
      if (batchRecord) {
        m_storage->LockKey(QStringLiteral("%1|%2|%3").arg(m_company).arg(codPpla).arg(parameters));
        const TBatchRecordState state =
            BatchRecordState(*m_storage, m_company, codPpla, parameters, m_run);
        // Whole is tested before Running, because both can be set. Leaving here without a commit
        // loses nothing, as no row has been written yet.
        if (state.Whole) {
          answer = kAlreadyRegistered;
          answerOutput = state.Row;
          answerMessage = QStringLiteral("El registro ya tiene su generación %1, completa")
                              .arg(state.Row.at(0).toInt());
          return;
        }
        if (state.Running) {
          answer = kRefused;
          answerMessage = QStringLiteral("Otra ejecución está registrando este registro ahora "
                                         "(generación %1): se omitió para no registrarlo dos "
                                         "veces; reintente cuando termine")
                              .arg(state.Row.at(0).toInt());
          return;
        }
      }
      TParams row;
      row.Add(QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, m_company);
      row.Add(QStringLiteral("COD_PPLA"), TFieldType::ftInteger, codPpla);
      row.Add(QStringLiteral("COD_GENE"), TFieldType::ftFloat, codGene);
      row.Add(QStringLiteral("PAR_GENE"), TFieldType::ftMemo, parameters);
      row.Add(QStringLiteral("IND_INFO"), TFieldType::ftString, infoFlag);
      row.Add(QStringLiteral("DOC_GENE"), TFieldType::ftBlob, document);
      row.Add(QStringLiteral("DIG_GENE"), TFieldType::ftString, digest);
      row.Add(QStringLiteral("COD_USUA"), TFieldType::ftString, m_user);
      row.Add(QStringLiteral("FEC_GENE"), TFieldType::ftString, ServerNow());
      row.Add(QStringLiteral("TXT_ADVE"), TFieldType::ftMemo, warnings);
      // Without an identifier a null is stored, which the search by REQ_GENE above cannot match,
      // so unrelated generations are not taken for repeats.
      row.Add(QStringLiteral("REQ_GENE"), TFieldType::ftString,
              requestId.isEmpty() ? QVariant() : QVariant(requestId));
      row.Add(QStringLiteral("COR_GENE"), TFieldType::ftString, m_run);
      // A session runs one template at a time: a generation it left pending belongs to a run
      // that is over, and a later start may mark it once the time is past.
      TParams ended;
      ended.Add(QStringLiteral("R"), TFieldType::ftString, m_run);
      // The suffix changes the identifier in two ways that matter: it no longer equals m_run, so
      // this session cannot close the old generation, and its four parts make RunAlive answer
      // false.
      m_storage->Execute(QStringLiteral("UPDATE ZS_GENE SET COR_GENE = COR_GENE || '/terminada' "
                                        "WHERE COR_GENE = :R AND EST_GENE = 'P'"),
                         ended);
      // The id the insert will get (the transaction holds the write lock): the transaction
      // text goes in with the row, and the row with its document is written once, not again
      // by an update.
      id = static_cast<int>(
          m_storage->NextId(QStringLiteral("ZS_GENE"), QStringLiteral("RMT_GENE")));
      // Company 1, generation 57 and a digest that begins with ab12cd34ef56 give
      // ZPX-001-00000057-AB12CD34EF56. The numbers are padded and not cut, so a longer id just
      // makes the text longer.
      transactionText = QStringLiteral("ZPX-%1-%2-%3")
                            .arg(m_company, 3, 10, QLatin1Char('0'))
                            .arg(id, 8, 10, QLatin1Char('0'))
                            .arg(digest.left(12).toUpper());
      row.Add(QStringLiteral("RMT_GENE"), TFieldType::ftInteger, id);
      row.Add(QStringLiteral("TXT_TRAN"), TFieldType::ftMemo, transactionText);
      // Pending until its run closes it: until then no reader takes it for whole.
      m_storage->Execute(
          QStringLiteral(
              "INSERT INTO ZS_GENE (RMT_GENE, COD_EMPR, COD_PPLA, COD_GENE, PAR_GENE, IND_INFO, "
              "DOC_GENE, DIG_GENE, COD_USUA, FEC_GENE, TXT_TRAN, TXT_ADVE, REQ_GENE, EST_GENE, "
              "COR_GENE, FEC_ACTI) VALUES (:RMT_GENE, :COD_EMPR, :COD_PPLA, :COD_GENE, :PAR_GENE, "
              ":IND_INFO, :DOC_GENE, :DIG_GENE, :COD_USUA, :FEC_GENE, :TXT_TRAN, :TXT_ADVE, "
              ":REQ_GENE, 'P', :COR_GENE, :FEC_GENE)"),
          row);
      transaction.Commit();
    });
    if (answer)
      return Answer(pArgs, *answer, answerOutput, answerMessage);
    // Set after the commit, so a failed registration leaves the previous generation current.
    m_generation = id;
    return Answer(pArgs, kOk, {id, transactionText, warnings}, QString());
  } catch (const rtl::Exception &e) {
    return Answer(pArgs, kStorageFailed, {},
                  QStringLiteral("No se pudo registrar la generación: %1").arg(e.Message()));
  }
}

// Tells a batch beforehand whether a record already has its whole document, so that it need not be
// produced again. It takes no lock and the answer can be out of date at once; AddGenerationLog
// therefore repeats the test inside its transaction.
int TAppServerSession::FindBatchRecord(QVariantList &pArgs) {
  const QVariantList input = ListArg(pArgs, 0).toList();
  bool okPpla = false;
  // value(0) gives an invalid QVariant for an empty list, so the conversion fails and the call is
  // refused without reading past the end.
  const int codPpla = input.value(0).toInt(&okPpla);
  if (input.size() < 2 || !okPpla)
    return Answer(pArgs, kBadArguments, {},
                  QStringLiteral("Argumentos inválidos para BuscarGeneracionLote"));
  if (m_company == 0)
    return Answer(pArgs, kRefused, {},
                  QStringLiteral("No hay una empresa seleccionada en la sesión"));
  try {
    TParams grant;
    grant.Add(QStringLiteral("E"), TFieldType::ftSmallint, m_company);
    grant.Add(QStringLiteral("P"), TFieldType::ftInteger, codPpla);
    grant.Add(QStringLiteral("U"), TFieldType::ftString, m_user);
    if (m_storage
            ->Query(QStringLiteral("SELECT 1 FROM GN_PEPLA WHERE COD_EMPR = :E AND COD_PPLA = :P "
                                   "AND COD_USUA = :U"),
                    grant)
            .Rows.empty())
      return Answer(pArgs, kRefused, {},
                    QStringLiteral("La plantilla %1 no existe o el usuario %2 no puede usarla en "
                                   "la empresa %3")
                        .arg(codPpla)
                        .arg(m_user)
                        .arg(m_company));
    const TBatchRecordState state =
        BatchRecordState(*m_storage, m_company, codPpla, input.at(1).toString(), m_run);
    // A record being registered by another run is answered like one that has none;
    // AddGenerationLog is what refuses it later.
    if (!state.Whole)
      return Answer(pArgs, kOk, {}, QString());
    return Answer(pArgs, kAlreadyRegistered, state.Row,
                  QStringLiteral("El registro ya tiene su generación %1, completa")
                      .arg(state.Row.at(0).toInt()));
  } catch (const rtl::Exception &e) {
    return Answer(
        pArgs, kStorageFailed, {},
        QStringLiteral("No se pudo buscar la generación del registro: %1").arg(e.Message()));
  }
}

// Saves the query and parameters of the current generation, which InfoDetail runs later and
// without which CloseGeneration refuses. The parameters are parsed here just to check them; the
// text is stored as it came.
int TAppServerSession::PrepareDataObject(QVariantList &pArgs) {
  const QVariantList input = ListArg(pArgs, 0).toList();
  if (input.size() < 3)
    return Answer(pArgs, kBadArguments, {},
                  QStringLiteral("Argumentos inválidos para PrepareDataObject"));
  if (m_generation == 0)
    return Answer(pArgs, kRefused, {},
                  QStringLiteral("No hay una generación registrada en esta sesión"));
  const QString sql = input.at(0).toString();
  const QString base64 = input.at(1).toString();
  bool okCount = false;
  const int count = input.at(2).toInt(&okCount);
  try {
    const TParams params = ParseParamsInfo(base64);
    // The caller states how many parameters it packed. A different number in the parsed document
    // means that the two do not belong together, so nothing is stored.
    if (!okCount || count != params.Count())
      return Answer(pArgs, kRefused, {},
                    QStringLiteral("El número de parámetros (%1) no coincide con el documento (%2)")
                        .arg(input.at(2).toString())
                        .arg(params.Count()));
    TParams row;
    row.Add(QStringLiteral("G"), TFieldType::ftInteger, m_generation);
    row.Add(QStringLiteral("S"), TFieldType::ftMemo, sql);
    row.Add(QStringLiteral("X"), TFieldType::ftMemo, base64);
    row.Add(QStringLiteral("N"), TFieldType::ftInteger, count);
    row.Add(QStringLiteral("U"), TFieldType::ftString, m_user);
    row.Add(QStringLiteral("F"), TFieldType::ftString, ServerNow());
    CheckCurrentGeneration();
    TParams state;
    state.Add(QStringLiteral("G"), TFieldType::ftInteger, m_generation);
    // CheckCurrentGeneration also lets a whole generation through, but one that is closed must
    // keep its data object, hence this second test. The row is known to exist, because the check
    // above throws when it does not.
    if (m_storage->Query(QStringLiteral("SELECT EST_GENE FROM ZS_GENE WHERE RMT_GENE = :G"), state)
            .Rows.front()
            .at(0)
            .toString() != QLatin1String("P"))
      return Answer(pArgs, kRefused, {},
                    QStringLiteral("La generación %1 ya está cerrada").arg(m_generation));
    RetryWhileBusy([&] {
      TTransaction transaction(*m_storage);
      Touch(*m_storage, m_generation);
      // Sending the data object again while the generation is pending replaces the stored one, so
      // a retry after a lost answer works.
      m_storage->Execute(
          QStringLiteral("INSERT INTO ZS_DOBJ (RMT_GENE, SQL_TEXT, XML_B64, NUM_PARA, COD_USUA, "
                         "FEC_PREP) VALUES (:G, :S, :X, :N, :U, :F) ON CONFLICT (RMT_GENE) DO "
                         "UPDATE SET SQL_TEXT = excluded.SQL_TEXT, XML_B64 = excluded.XML_B64, "
                         "NUM_PARA = excluded.NUM_PARA, FEC_PREP = excluded.FEC_PREP"),
          row);
      transaction.Commit();
    });
    return Answer(pArgs, kOk, {m_generation}, QString());
  } catch (const rtl::EConvertError &e) {
    // Caught ahead of the general exception: unreadable parameters are refused as the caller's
    // content and not reported as a storage failure. The order of the two handlers has to stay.
    return Answer(pArgs, kRefused, {},
                  QStringLiteral("El objeto de datos no es válido: %1").arg(e.Message()));
  } catch (const rtl::Exception &e) {
    return Answer(pArgs, kStorageFailed, {},
                  QStringLiteral("No se pudo guardar el objeto de datos: %1").arg(e.Message()));
  }
}

// Turns the current generation from pending into whole, after which ApplyUpdates and
// PrepareDataObject refuse further changes to it, apart from the context this session registered.
int TAppServerSession::CloseGeneration(QVariantList &pArgs) {
  const QVariantList input = ListArg(pArgs, 0).toList();
  bool ok = false;
  const int id = input.value(0).toInt(&ok);
  if (!ok)
    return Answer(pArgs, kBadArguments, {},
                  QStringLiteral("Argumentos inválidos para CerrarGeneracion"));
  if (m_generation == 0 || id != m_generation)
    return Answer(pArgs, kRefused, {},
                  QStringLiteral("La generación %1 no es la registrada en esta sesión").arg(id));
  try {
    int code = kOk;
    QString message;
    RetryWhileBusy([&] {
      // Each attempt begins as a success with no message, so a refusal found in an earlier attempt
      // does not survive a retry.
      code = kOk;
      message.clear();
      TTransaction transaction(*m_storage);
      TParams key;
      key.Add(QStringLiteral("G"), TFieldType::ftInteger, id);
      const TDataPacket state = m_storage->Query(
          QStringLiteral("SELECT EST_GENE, COR_GENE FROM ZS_GENE WHERE RMT_GENE = :G"), key);
      const QString est = state.Rows.empty() ? QString() : state.Rows.front().at(0).toString();
      // A missing row leaves est empty and mine false, so it falls into the refusal below without
      // a case of its own.
      const bool mine = !state.Rows.empty() && state.Rows.front().at(1).toString() == m_run;
      if (est == QLatin1String("C") && mine)
        return; // closed already by this run: a retry after a lost answer
      if (!mine || est != QLatin1String("P")) {
        code = kRefused;
        message = QStringLiteral("La generación %1 no está pendiente de esta sesión").arg(id);
        return;
      }
      // Just the data object is required. Key values and context are not tested here, so a
      // generation can be closed without them.
      if (CountWhere(*m_storage, "SELECT COUNT(*) FROM ZS_DOBJ WHERE RMT_GENE = :G", id) == 0) {
        code = kRefused;
        message = QStringLiteral("La generación %1 no tiene su objeto de datos").arg(id);
        return;
      }
      key.Add(QStringLiteral("F"), TFieldType::ftString, ServerNow());
      m_storage->Execute(QStringLiteral("UPDATE ZS_GENE SET EST_GENE = 'C', FEC_ACTI = :F WHERE "
                                        "RMT_GENE = :G AND EST_GENE = 'P'"),
                         key);
      transaction.Commit();
    });
    // The id is returned on success alone; a refusal has an empty output and its message.
    return Answer(pArgs, code, code == kOk ? QVariantList{id} : QVariantList{}, message);
  } catch (const rtl::Exception &e) {
    return Answer(
        pArgs, kStorageFailed, {},
        QStringLiteral("No se pudo cerrar la generación %1: %2").arg(id).arg(e.Message()));
  }
}

namespace {

// The dataset the currency converter reads the company's words through: its
// command text goes the read-only way like any other client text.
class TServerDataSet final : public data::TCustomClientDataSet {
public:
  explicit TServerDataSet(IStorage &pStorage) : m_storage(pStorage) {}
  QString CommandText() const override { return m_commandText; }
  void SetCommandText(const QString &pStText) override { m_commandText = pStText; }

protected:
  // Runs the text that is set at the moment of opening, without parameters, so the text has to be
  // complete by then.
  TDataPacket DoOpen() override { return m_storage.QueryClient(m_commandText, TParams()); }

private:
  // The dataset lives on the stack of GenerarMontoEscrito, within the life of the session that
  // owns the storage.
  IStorage &m_storage; // Not owned.
  QString m_commandText;
};

} // namespace

QVariant TAppServerSession::GenerarMontoEscrito(const QVariantList &pArgs) {
  // The amount may come directly or as the first entry of a nested list: [1500] and [[1500]] mean
  // the same.
  QVariant amount = ListArg(pArgs, 0);
  if (amount.typeId() == QMetaType::QVariantList)
    amount = ListArg(amount.toList(), 0);
  bool ok = false;
  const double value = amount.toDouble(&ok);
  if (!ok)
    throw EDatabaseError(QStringLiteral("GenerarMontoEscrito: el monto no es un número"));
  // The words for the currency are read for the current company, so SetCompany has to come first.
  if (m_company == 0)
    throw EDatabaseError(QStringLiteral("No hay una empresa seleccionada en la sesión"));
  TServerDataSet company(*m_storage);
  try {
    return QVariantList{words::MontoEscrito::ConvertirMonto(m_company, &company, false,
                                                            static_cast<long double>(value))};
  } catch (const rtl::Exception &e) {
    // The interface promises EDatabaseError, so failures of other kinds are wrapped with the name
    // of the method.
    throw EDatabaseError(QStringLiteral("GenerarMontoEscrito: %1").arg(e.Message()));
  }
}

// Passes the statement to PrepareClient and not to QueryClient, so no rows are fetched. The text
// may come directly or inside a nested list, as with the amount above.
QVariant TAppServerSession::CheckStatement(const QVariantList &pArgs) {
  QVariant text = ListArg(pArgs, 0);
  if (text.typeId() == QMetaType::QVariantList)
    text = ListArg(text.toList(), 0);
  // The storage already limits client text to the user's companies, as for a fetch.
  return m_storage->PrepareClient(text.toString());
}

std::unique_ptr<IAppServerSession> Connect(const QString &pStProtocolo, const QString &pStAliasCnx,
                                           const QString &pStServidor, const QString &pStUser,
                                           const QString &pStPassword) {
  Q_UNUSED(pStServidor);
  const QString protocol = pStProtocolo.trimmed().toLower();
  const bool network = protocol == QLatin1String("zplexar");
  // An empty protocol is accepted and leads to the same choice as "embedded" or "local": the form
  // of the alias decides between a remote server and a file.
  if (!protocol.isEmpty() && !network && protocol != QLatin1String("embedded") &&
      protocol != QLatin1String("local"))
    throw EDatabaseError(
        QStringLiteral("Protocolo de conexión no disponible: %1").arg(pStProtocolo));
  // The same settings name either kind of server: a daemon's address or a database file.
  if (const auto address = ParseRemoteAlias(pStAliasCnx))
    return TRemoteSession::Open(*address, TRemoteOptions::FromEnvironment(), pStUser, pStPassword);
  // Reached when the alias is not an address. Without this refusal, a mistyped server would be
  // opened as a database file of that name.
  if (network)
    throw EDatabaseError(
        QStringLiteral("La dirección del servidor no es válida: %1 (se espera servidor:puerto)")
            .arg(pStAliasCnx));
  std::unique_ptr<IStorage> storage =
      SqliteStorage::Open(pStAliasCnx.trimmed(), SqliteStorage::OptionsFromEnvironment());
  return TAppServerSession::SignIn(std::move(storage), pStUser, pStPassword);
}

} // namespace zplexar::server
