#include "server/PgStorage.h"

#include "platform/rtl/Exception.h"
#include "server/Schema.h"

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <libpq-fe.h>

#include <array>
#include <cctype>
#include <vector>

namespace zplexar::server {

using data::TDataPacket;
using data::TFieldDef;
using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;

namespace {

const QString kSoloLectura =
    QStringLiteral("Sentencia no permitida: solo se admiten consultas de lectura");
const QString kUnaSentencia =
    QStringLiteral("Sentencia no permitida: solo se admite una sentencia por consulta");

// Type oids of pg_type that the packets distinguish.
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
};

QString PrimaryMessage(const PGresult *pResult, pg_conn *pConn) {
  const char *primary = pResult ? PQresultErrorField(pResult, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return QString::fromUtf8(primary ? primary : PQerrorMessage(pConn)).trimmed();
}

QString SqlState(const PGresult *pResult) {
  const char *state = pResult ? PQresultErrorField(pResult, PG_DIAG_SQLSTATE) : nullptr;
  return QString::fromLatin1(state ? state : "");
}

struct TResult {
  PGresult *p = nullptr;
  ~TResult() { PQclear(p); }
};

// ":NAME" placeholders to "$n", outside quotes, comments and "::" casts.
struct TPositional {
  QByteArray Sql;
  QByteArray Code; // the text outside quotes and comments
  QStringList Names;
  bool Unnamed = false; // a "$n" or "?" written by the client
};

TPositional ToPositional(const QString &pStSql) {
  TPositional out;
  QString sql;
  QString code;
  const qsizetype n = pStSql.size();
  const auto isStart = [](QChar c) { return c.isLetter() || c == QLatin1Char('_'); };
  const auto isPart = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = pStSql.at(i);
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      const qsizetype end = pStSql.indexOf(c, i + 1);
      const qsizetype stop = end < 0 ? n : end + 1;
      sql += pStSql.mid(i, stop - i);
      code += QLatin1Char(' ');
      i = stop - 1;
    } else if (c == QLatin1Char('-') && i + 1 < n && pStSql.at(i + 1) == QLatin1Char('-')) {
      const qsizetype end = pStSql.indexOf(QLatin1Char('\n'), i);
      const qsizetype stop = end < 0 ? n : end;
      sql += pStSql.mid(i, stop - i);
      code += QLatin1Char(' ');
      i = stop - 1;
    } else if (c == QLatin1Char('/') && i + 1 < n && pStSql.at(i + 1) == QLatin1Char('*')) {
      const qsizetype end = pStSql.indexOf(QLatin1String("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      sql += pStSql.mid(i, stop - i);
      code += QLatin1Char(' ');
      i = stop - 1;
    } else if (c == QLatin1Char(':') && i + 1 < n && pStSql.at(i + 1) == QLatin1Char(':')) {
      sql += QLatin1String("::");
      ++i;
    } else if (c == QLatin1Char(':') && i + 1 < n && isStart(pStSql.at(i + 1))) {
      qsizetype j = i + 1;
      while (j < n && isPart(pStSql.at(j)))
        ++j;
      const QString name = pStSql.mid(i + 1, j - i - 1).toUpper();
      qsizetype index = out.Names.indexOf(name);
      if (index < 0) {
        out.Names << name;
        index = out.Names.size() - 1;
      }
      sql += QStringLiteral("$%1").arg(index + 1);
      code += QLatin1Char(' ');
      i = j - 1;
    } else {
      if ((c == QLatin1Char('$') && i + 1 < n && pStSql.at(i + 1).isDigit()) ||
          c == QLatin1Char('?'))
        out.Unnamed = true;
      sql += c;
      code += c;
    }
  }
  out.Sql = sql.toUtf8();
  out.Code = code.toUtf8();
  return out;
}

QVariant FromText(const char *pValue, int pInLength, Oid pType) {
  const QByteArray text(pValue, pInLength);
  switch (pType) {
  case kBool:
    return QVariant(text == "t");
  case kInt2:
  case kInt4:
    return QVariant(text.toInt());
  case kInt8:
    return QVariant(text.toLongLong());
  case kFloat4:
  case kFloat8:
  case kNumeric:
    return QVariant(text.toDouble());
  case kBytea:
    return QVariant(text.startsWith("\\x") ? QByteArray::fromHex(text.mid(2)) : text);
  case kDate:
    return QVariant(QDate::fromString(QString::fromLatin1(text), Qt::ISODate));
  case kTimestamp:
  case kTimestampTz: {
    QString value = QString::fromLatin1(text);
    value.replace(QLatin1Char(' '), QLatin1Char('T'));
    return QVariant(QDateTime::fromString(value, Qt::ISODateWithMs));
  }
  default:
    return QVariant(QString::fromUtf8(text));
  }
}

TFieldDef DefOf(const PGresult *pResult, int pInColumn) {
  TFieldDef def;
  def.Name = QString::fromUtf8(PQfname(pResult, pInColumn)).toUpper();
  const int mod = PQfmod(pResult, pInColumn);
  switch (PQftype(pResult, pInColumn)) {
  case kBool:
    def.DataType = TFieldType::ftBoolean;
    break;
  case kInt2:
    def.DataType = TFieldType::ftSmallint;
    break;
  case kInt4:
    def.DataType = TFieldType::ftInteger;
    break;
  case kInt8:
    def.DataType = TFieldType::ftLargeint;
    break;
  case kFloat4:
  case kFloat8:
  case kNumeric:
    def.DataType = TFieldType::ftFloat;
    break;
  case kBytea:
    def.DataType = TFieldType::ftBlob;
    break;
  case kDate:
    def.DataType = TFieldType::ftDate;
    break;
  case kTimestamp:
  case kTimestampTz:
    def.DataType = TFieldType::ftDateTime;
    break;
  case kBpchar:
    def.DataType = TFieldType::ftString;
    def.FixedChar = true;
    def.Size = mod > 4 ? mod - 4 : 0;
    break;
  case kVarchar:
    def.DataType = TFieldType::ftString;
    def.Size = mod > 4 ? mod - 4 : 0;
    break;
  default:
    def.DataType = TFieldType::ftMemo;
    break;
  }
  return def;
}

// The client role's access, derived from the schema: every gn_*/bi_* table but
// the grants (gn_pepla) is readable through a view of its name, and its rows are limited to the
// connection's companies when it has COD_EMPR (the key rows and contexts, also to whole
// generations).
const char *const kClientAccess = R"sql(
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '@ROL@') THEN
    CREATE ROLE @ROL@ LOGIN NOINHERIT;
  END IF;
END $$;
CREATE TABLE IF NOT EXISTS zs_clem (num_pid INTEGER NOT NULL, cod_empr SMALLINT NOT NULL);
CREATE TABLE IF NOT EXISTS zs_clie (pas_clie TEXT NOT NULL);
CREATE OR REPLACE FUNCTION zplexar_empresas() RETURNS SETOF SMALLINT
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $f$
  SELECT e.cod_empr FROM gn_empre e WHERE EXISTS (SELECT 1 FROM zs_clem c
    WHERE c.num_pid = pg_backend_pid() AND (c.cod_empr = e.cod_empr OR c.cod_empr = -1))
$f$;
REVOKE ALL ON FUNCTION zplexar_empresas() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION zplexar_empresas() TO @ROL@;
CREATE OR REPLACE FUNCTION zplexar_generaciones_enteras() RETURNS SETOF INTEGER
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $f$
  SELECT g.rmt_gene FROM zs_gene g WHERE g.est_gene = 'C'
    AND g.cod_empr IN (SELECT zplexar_empresas())
$f$;
REVOKE ALL ON FUNCTION zplexar_generaciones_enteras() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION zplexar_generaciones_enteras() TO @ROL@;
CREATE SCHEMA IF NOT EXISTS zplexar_cliente;
GRANT USAGE ON SCHEMA zplexar_cliente TO @ROL@;
DO $$
DECLARE t TEXT;
BEGIN
  FOR t IN SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'
      AND table_type = 'BASE TABLE' AND (table_name LIKE 'gn\_%' OR table_name LIKE 'bi\_%')
      AND table_name <> 'gn_pepla' LOOP
    EXECUTE format('GRANT SELECT ON public.%I TO @ROL@', t);
    EXECUTE format('CREATE OR REPLACE VIEW zplexar_cliente.%I WITH (security_invoker = true) '
                   'AS SELECT * FROM public.%I', t, t);
    EXECUTE format('GRANT SELECT ON zplexar_cliente.%I TO @ROL@', t);
    IF EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = 'public'
               AND table_name = t AND column_name = 'cod_empr') THEN
      EXECUTE format('ALTER TABLE public.%I ENABLE ROW LEVEL SECURITY', t);
      EXECUTE format('DROP POLICY IF EXISTS zplexar_empresas ON public.%I', t);
      -- Key rows and contexts of a generation still being registered, or left
      -- incomplete, are not shown as if the generation were whole.
      IF t IN ('gn_dgpla', 'gn_dcpla') THEN
        EXECUTE format('CREATE POLICY zplexar_empresas ON public.%I FOR SELECT TO @ROL@ '
                       'USING (cod_empr IN (SELECT zplexar_empresas()) '
                       'AND rmt_gene IN (SELECT zplexar_generaciones_enteras()))', t);
      ELSE
        EXECUTE format('CREATE POLICY zplexar_empresas ON public.%I FOR SELECT TO @ROL@ '
                       'USING (cod_empr IN (SELECT zplexar_empresas()))', t);
      END IF;
    END IF;
  END LOOP;
END $$;
ALTER ROLE @ROL@ SET search_path = zplexar_cliente;
ALTER ROLE @ROL@ SET default_transaction_read_only = on;
)sql";

bool IsIdentifier(const QString &pStName) {
  static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
  return name.match(pStName).hasMatch();
}

// The first word of client text, past blanks, comments and opening parentheses.
QString FirstWord(const QString &pStSql) {
  QString rest = pStSql;
  for (;;) {
    rest = rest.trimmed();
    if (rest.startsWith(QLatin1String("--"))) {
      const qsizetype end = rest.indexOf(QLatin1Char('\n'));
      rest = end < 0 ? QString() : rest.mid(end + 1);
    } else if (rest.startsWith(QLatin1String("/*"))) {
      const qsizetype end = rest.indexOf(QLatin1String("*/"));
      rest = end < 0 ? QString() : rest.mid(end + 2);
    } else if (rest.startsWith(QLatin1Char('('))) {
      rest = rest.mid(1);
    } else {
      break;
    }
  }
  qsizetype end = 0;
  while (end < rest.size() && rest.at(end).isLetter())
    ++end;
  return rest.left(end).toUpper();
}

// Why the client role's statement failed, in the words the client is told.
[[noreturn]] void ThrowClientError(const QString &pStMessage, const QString &pStState,
                                   int pInBudgetMs) {
  if (pStState == QLatin1String("57014"))
    throw EDatabaseError(
        QStringLiteral("La consulta se detuvo: superó el tiempo máximo de %1 ms").arg(pInBudgetMs));
  if (pStMessage.contains(QLatin1String("multiple commands")))
    throw EDatabaseError(kUnaSentencia);
  if (pStState == QLatin1String("25006"))
    throw EDatabaseError(kSoloLectura);
  if (pStState == QLatin1String("42501") || pStState == QLatin1String("42P01")) {
    // The server's own tables and the grants are out of the client role's reach.
    static const QRegularExpression named(
        QStringLiteral("(?:relation|table) \"?([A-Za-z0-9_.]+)\"?"));
    QString table = named.match(pStMessage).captured(1).toUpper();
    table = table.mid(table.lastIndexOf(QLatin1Char('.')) + 1);
    if (pStState == QLatin1String("42501") && !table.startsWith(QLatin1String("ZS_")) &&
        table != QLatin1String("GN_PEPLA"))
      throw EDatabaseError(kSoloLectura);
    if (table.startsWith(QLatin1String("ZS_")) || table == QLatin1String("GN_PEPLA") ||
        pStState == QLatin1String("42501"))
      throw EDatabaseError(
          QStringLiteral("Sentencia no permitida: la tabla %1 no está disponible para consultas")
              .arg(table));
  }
  throw EDatabaseError(QStringLiteral("Error en la sentencia SQL: %1").arg(pStMessage));
}

} // namespace

PgStorage::PgStorage(QString pStConnInfo, TPgOptions pOptions)
    : m_connInfo(std::move(pStConnInfo)), m_options(std::move(pOptions)) {}

PgStorage::~PgStorage() {
  if (m_readDb)
    PQfinish(m_readDb);
  if (m_db)
    PQfinish(m_db);
}

TPgOptions PgStorage::OptionsFromEnvironment() {
  TPgOptions options;
  bool ok = false;
  const int budget = qEnvironmentVariableIntValue("ZPLEXAR_SQL_TIME_BUDGET_MS", &ok);
  if (ok && budget > 0)
    options.ClientSql.TimeBudgetMs = budget;
  return options;
}

QString PgStorage::Translate(const QString &pStSqliteScript) {
  QString sql = pStSqliteScript;
  sql.replace(QRegularExpression(QStringLiteral("\\bINTEGER PRIMARY KEY AUTOINCREMENT\\b")),
              QStringLiteral("INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
  sql.replace(QRegularExpression(QStringLiteral("\\bBLOB\\b")), QStringLiteral("BYTEA"));
  sql.replace(QRegularExpression(QStringLiteral("\\bDOUBLE\\b(?! PRECISION)")),
              QStringLiteral("DOUBLE PRECISION"));
  return sql;
}

std::unique_ptr<PgStorage> PgStorage::Open(const QString &pStConnInfo, const TPgOptions &pOptions) {
  std::unique_ptr<PgStorage> storage(new PgStorage(pStConnInfo, pOptions));
  storage->m_db = PQconnectdb(pStConnInfo.toUtf8().constData());
  if (PQstatus(storage->m_db) != CONNECTION_OK)
    throw EDatabaseError(QStringLiteral("No se puede conectar con PostgreSQL: %1")
                             .arg(QString::fromUtf8(PQerrorMessage(storage->m_db)).trimmed()));
  storage->Exec("SET client_min_messages = warning");
  // Roles belong to the cluster: each database gets a client role of its own.
  {
    TResult r{PQexec(storage->m_db, "SELECT current_database()")};
    QByteArray name = PQresultStatus(r.p) == PGRES_TUPLES_OK ? PQgetvalue(r.p, 0, 0) : "";
    QByteArray role = "zplexar_cliente_";
    for (char c : name.toLower())
      role += (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') ? c : '_';
    storage->m_role = role.left(63);
  }
  storage->Migrate();
  storage->ConnectClient();
  return storage;
}

void PgStorage::Alive() {
  if (PQstatus(m_db) == CONNECTION_OK)
    return;
  // Inside a transaction its first statements are gone with the connection:
  // going on in a new one would store half of it.
  if (m_inTransaction)
    throw EDatabaseError(QStringLiteral("Se perdió la conexión con PostgreSQL durante una "
                                        "transacción; no se guardó nada de ella"));
  PQreset(m_db);
  m_prepared.clear(); // they went with the old connection
  if (PQstatus(m_db) != CONNECTION_OK)
    throw EDatabaseError(QStringLiteral("No se puede conectar con PostgreSQL: %1")
                             .arg(QString::fromUtf8(PQerrorMessage(m_db)).trimmed()));
}

void PgStorage::Exec(const char *pSql) {
  Alive();
  TResult r{PQexec(m_db, pSql)};
  const ExecStatusType status = PQresultStatus(r.p);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw EDatabaseError(
        QStringLiteral("Error en la base de datos: %1").arg(PrimaryMessage(r.p, m_db)));
}

void PgStorage::Migrate() {
  // One process migrates at a time; the others wait and find the work done.
  Exec("SELECT pg_advisory_lock(741500)");
  const auto unlock =
      qScopeGuard([this] { TResult r{PQexec(m_db, "SELECT pg_advisory_unlock(741500)")}; });
  Exec("CREATE TABLE IF NOT EXISTS zs_vers (num_vers INTEGER NOT NULL)");
  int version = SchemaVersion();
  const int migratedFrom = version;
  if (m_options.Create && version > 0)
    throw EDatabaseError(QStringLiteral("La base de datos ya tiene el esquema de ZPlexar"));
  const auto &migrations = Migrations();
  for (; version < static_cast<int>(migrations.size()); ++version) {
    Exec("BEGIN");
    try {
      const char *own = PostgresMigration(version);
      Exec(Translate(QString::fromUtf8(own ? own : migrations[static_cast<size_t>(version)]))
               .toUtf8()
               .constData());
      Exec(QStringLiteral("INSERT INTO zs_vers (num_vers) VALUES (%1)")
               .arg(version + 1)
               .toUtf8()
               .constData());
      Exec("COMMIT");
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
  }
  // The client role's grants follow the schema: set them after a migration or when missing.
  const int opened = SchemaVersion();
  TResult known{PQexecParams(m_db,
                             "SELECT 1 FROM pg_roles WHERE rolname = $1 AND "
                             "to_regclass('public.zs_clie') IS NOT NULL AND "
                             "to_regprocedure('public.zplexar_generaciones_enteras()') IS NOT NULL",
                             1, nullptr, std::array<const char *, 1>{m_role.constData()}.data(),
                             nullptr, nullptr, 0)};
  if (opened == migratedFrom && PQresultStatus(known.p) == PGRES_TUPLES_OK &&
      PQntuples(known.p) > 0)
    return;
  Exec("BEGIN");
  try {
    Exec(QByteArray(kClientAccess).replace("@ROL@", m_role).constData());
    TResult r{PQexec(m_db, "SELECT pas_clie FROM zs_clie")};
    if (PQresultStatus(r.p) == PGRES_TUPLES_OK && PQntuples(r.p) == 0) {
      // The client role's password: random, known only to the servers of this database.
      QByteArray random(24, Qt::Uninitialized);
      QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                            random.size() / 4);
      const QByteArray password = random.toHex();
      Exec(QByteArray("ALTER ROLE " + m_role + " PASSWORD '" + password + "'").constData());
      Exec(QByteArray("INSERT INTO zs_clie (pas_clie) VALUES ('" + password + "')").constData());
    }
    Exec("COMMIT");
  } catch (...) {
    Exec("ROLLBACK");
    throw;
  }
}

void PgStorage::ConnectClient() {
  TResult r{PQexec(m_db, "SELECT pas_clie FROM zs_clie")};
  const QByteArray password =
      PQresultStatus(r.p) == PGRES_TUPLES_OK && PQntuples(r.p) > 0 ? PQgetvalue(r.p, 0, 0) : "";
  const QByteArray dbname = m_connInfo.toUtf8();
  const char *keys[] = {"dbname", "user", "password", "options", nullptr};
  const char *values[] = {dbname.constData(), m_role.constData(), password.constData(),
                          "-c search_path=zplexar_cliente -c default_transaction_read_only=on",
                          nullptr};
  m_readDb = PQconnectdbParams(keys, values, 1);
  if (PQstatus(m_readDb) != CONNECTION_OK)
    throw EDatabaseError(QStringLiteral("No se puede conectar con PostgreSQL: %1")
                             .arg(QString::fromUtf8(PQerrorMessage(m_readDb)).trimmed()));
  SetClientCompanies({-1}); // every company until the session says otherwise
}

void PgStorage::SetClientCompanies(const QSet<int> &pCompanies) {
  m_companies = pCompanies;
  TParams params;
  params.Add(QStringLiteral("P"), TFieldType::ftInteger, PQbackendPID(m_readDb));
  Execute(QStringLiteral("DELETE FROM zs_clem WHERE num_pid = :P"), params);
  for (int company : pCompanies) {
    TParams row = params;
    row.Add(QStringLiteral("E"), TFieldType::ftSmallint, company);
    Execute(QStringLiteral("INSERT INTO zs_clem (num_pid, cod_empr) VALUES (:P, :E)"), row);
  }
}

bool PgStorage::NotNull(unsigned int pTable, int pInColumn) {
  const quint64 key = (static_cast<quint64>(pTable) << 16) | static_cast<quint64>(pInColumn);
  const auto found = m_notNull.constFind(key);
  if (found != m_notNull.cend())
    return *found;
  const QByteArray oid = QByteArray::number(pTable);
  const char *values[] = {oid.constData()};
  TResult r{PQexecParams(m_db,
                         // A client view answers for its table's columns.
                         "SELECT a.attnum, COALESCE(b.attnotnull, a.attnotnull) FROM pg_attribute "
                         "a JOIN pg_class c ON c.oid = a.attrelid LEFT JOIN pg_attribute b ON "
                         "b.attrelid = to_regclass('public.' || quote_ident(c.relname)) AND "
                         "b.attname = a.attname WHERE a.attrelid = $1::oid AND a.attnum > 0",
                         1, nullptr, values, nullptr, nullptr, 0)};
  if (PQresultStatus(r.p) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r.p); ++i)
      m_notNull.insert((static_cast<quint64>(pTable) << 16) |
                           static_cast<quint64>(QByteArray(PQgetvalue(r.p, i, 0)).toInt()),
                       QByteArray(PQgetvalue(r.p, i, 1)) == "t");
  return m_notNull.value(key, false);
}

TDataPacket PgStorage::Run(pg_conn *pConn, const QString &pStSql, const TParams &pParams,
                           int *pAffected) {
  if (pConn == m_db)
    Alive();
  const TPositional positional = ToPositional(pStSql);
  if (positional.Unnamed)
    throw EDatabaseError(QStringLiteral("La sentencia usa un parámetro sin nombre; use :NOMBRE"));
  const int count = static_cast<int>(positional.Names.size());
  std::vector<QByteArray> storage(static_cast<size_t>(count));
  std::vector<const char *> values(static_cast<size_t>(count), nullptr);
  std::vector<int> lengths(static_cast<size_t>(count), 0);
  std::vector<int> formats(static_cast<size_t>(count), 0);
  std::vector<Oid> types(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    const size_t k = static_cast<size_t>(i);
    const data::TParam *param = pParams.FindParam(positional.Names.at(i));
    if (param == nullptr)
      throw EDatabaseError(
          QStringLiteral("Parámetro '%1' no encontrado").arg(positional.Names.at(i)));
    if (param->IsNull())
      continue;
    const QVariant &v = param->Value;
    switch (v.typeId()) {
    case QMetaType::QByteArray:
      storage[k] = v.toByteArray();
      formats[k] = 1;
      types[k] = kBytea;
      break;
    case QMetaType::Bool:
      storage[k] = v.toBool() ? "t" : "f";
      break;
    case QMetaType::Double:
    case QMetaType::Float:
      storage[k] = QByteArray::number(v.toDouble(), 'g', 17);
      break;
    case QMetaType::QDate:
      storage[k] = v.toDate().toString(Qt::ISODate).toLatin1();
      break;
    case QMetaType::QDateTime:
      storage[k] = v.toDateTime().toString(Qt::ISODateWithMs).toLatin1();
      break;
    default:
      storage[k] = v.toString().toUtf8();
      break;
    }
    values[k] = storage[k].constData();
    lengths[k] = static_cast<int>(storage[k].size());
  }
  TResult r;
  if (pConn == m_db) {
    // The server's own statements are few and repeated: each is prepared once per connection.
    auto name = m_prepared.constFind(positional.Sql);
    if (name == m_prepared.cend()) {
      const QByteArray fresh = "zs_" + QByteArray::number(m_prepared.size() + 1);
      TResult prepared{
          PQprepare(m_db, fresh.constData(), positional.Sql.constData(), count, types.data())};
      if (PQresultStatus(prepared.p) != PGRES_COMMAND_OK)
        throw EDatabaseError(
            QStringLiteral("Error en la base de datos: %1").arg(PrimaryMessage(prepared.p, m_db)));
      name = m_prepared.insert(positional.Sql, fresh);
    }
    r.p = PQexecPrepared(m_db, name->constData(), count, values.data(), lengths.data(),
                         formats.data(), 0);
  } else {
    r.p = PQexecParams(pConn, positional.Sql.constData(), count, types.data(), values.data(),
                       lengths.data(), formats.data(), 0);
  }
  const ExecStatusType status = PQresultStatus(r.p);
  TDataPacket packet;
  if (status == PGRES_COMMAND_OK) {
    if (pAffected)
      *pAffected = QByteArray(PQcmdTuples(r.p)).toInt();
    return packet;
  }
  if (status != PGRES_TUPLES_OK) {
    const QString message = PrimaryMessage(r.p, pConn);
    const QString state = SqlState(r.p);
    if (pConn == m_readDb)
      ThrowClientError(message, state, m_options.ClientSql.TimeBudgetMs);
    throw EDatabaseError(QStringLiteral("Error en la base de datos: %1").arg(message));
  }
  const int columns = PQnfields(r.p);
  for (int c = 0; c < columns; ++c) {
    TFieldDef def = DefOf(r.p, c);
    const Oid table = PQftable(r.p, c);
    if (table != InvalidOid && PQftablecol(r.p, c) > 0)
      def.Required = NotNull(table, PQftablecol(r.p, c));
    packet.FieldDefs.push_back(def);
  }
  const int rows = PQntuples(r.p);
  packet.Rows.reserve(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    QVariantList row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c)
      row.append(PQgetisnull(r.p, i, c)
                     ? QVariant()
                     : FromText(PQgetvalue(r.p, i, c), PQgetlength(r.p, i, c), PQftype(r.p, c)));
    packet.Rows.push_back(std::move(row));
  }
  return packet;
}

TDataPacket PgStorage::Query(const QString &pStSql, const TParams &pParams) {
  // The server's statements keep insertion order with SQLite's rowid; rows
  // that are never updated keep it in PostgreSQL's ctid.
  static const QRegularExpression rowid(QStringLiteral("\\browid\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
  QString sql = pStSql;
  sql.replace(rowid, QStringLiteral("ctid"));
  return Run(m_db, sql, pParams, nullptr);
}

int PgStorage::Execute(const QString &pStSql, const TParams &pParams) {
  int affected = 0;
  Run(m_db, pStSql, pParams, &affected);
  return affected;
}

qint64 PgStorage::LastInsertId() {
  TResult r{PQexec(m_db, "SELECT lastval()")};
  if (PQresultStatus(r.p) != PGRES_TUPLES_OK)
    throw EDatabaseError(
        QStringLiteral("Error en la base de datos: %1").arg(PrimaryMessage(r.p, m_db)));
  return QByteArray(PQgetvalue(r.p, 0, 0)).toLongLong();
}

qint64 PgStorage::NextId(const QString &pStTable, const QString &pStColumn) {
  // The identity's own sequence: an explicit value taken from it is never given again.
  TParams params;
  params.Add(QStringLiteral("T"), TFieldType::ftString, pStTable.toLower());
  params.Add(QStringLiteral("C"), TFieldType::ftString, pStColumn.toLower());
  const TDataPacket next =
      Query(QStringLiteral("SELECT nextval(pg_get_serial_sequence(:T, :C))"), params);
  return next.Rows.front().at(0).toLongLong();
}

void PgStorage::LockKey(const QString &pStKey) {
  // A transaction-level advisory lock: released by the commit or rollback, and
  // in a space of its own apart from the schema's (741500).
  TParams params;
  params.Add(QStringLiteral("K"), TFieldType::ftMemo, pStKey);
  Query(QStringLiteral("SELECT 1 FROM (SELECT pg_advisory_xact_lock(741501, hashtext(:K))) L"),
        params);
}

void PgStorage::CheckClientText(const QString &pStSql) {
  const QString word = FirstWord(pStSql);
  if (word.isEmpty())
    throw EDatabaseError(QStringLiteral("La sentencia SQL está vacía"));
  if (word == QLatin1String("EXPLAIN"))
    throw EDatabaseError(
        QStringLiteral("Sentencia no permitida: EXPLAIN no está disponible para consultas"));
  if (word != QLatin1String("SELECT") && word != QLatin1String("WITH") &&
      word != QLatin1String("VALUES") && word != QLatin1String("TABLE"))
    throw EDatabaseError(kSoloLectura);
  // A data-modifying WITH would meet a missing privilege first; name it what it is.
  static const QRegularExpression writes(QStringLiteral("\\b(INSERT|UPDATE|DELETE|MERGE)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
  const QString code = QString::fromUtf8(ToPositional(pStSql).Code);
  const qsizetype semicolon = code.indexOf(QLatin1Char(';'));
  if (semicolon >= 0 && !code.mid(semicolon + 1).trimmed().isEmpty())
    throw EDatabaseError(kUnaSentencia); // PQexecParams would refuse it too
  if (writes.match(code).hasMatch())
    throw EDatabaseError(kSoloLectura);
}

void PgStorage::BeginClient() {
  // A client statement may have ended its own connection (pg_terminate_backend).
  if (PQstatus(m_readDb) != CONNECTION_OK) {
    PQreset(m_readDb);
    if (PQstatus(m_readDb) != CONNECTION_OK)
      throw EDatabaseError(QStringLiteral("No se puede conectar con PostgreSQL: %1")
                               .arg(QString::fromUtf8(PQerrorMessage(m_readDb)).trimmed()));
    SetClientCompanies(m_companies);
  }
  // The snapshot is taken before the client's text runs, so it cannot change the
  // transaction's mode; whatever it set is rolled back with it.
  // One round trip opens the transaction, sets its time limit and takes its snapshot.
  const QByteArray begin =
      "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL statement_timeout = " +
      QByteArray::number(m_options.ClientSql.TimeBudgetMs) + "; SELECT 1";
  TResult r{PQexec(m_readDb, begin.constData())};
  if (PQresultStatus(r.p) != PGRES_COMMAND_OK && PQresultStatus(r.p) != PGRES_TUPLES_OK)
    throw EDatabaseError(
        QStringLiteral("Error en la base de datos: %1").arg(PrimaryMessage(r.p, m_readDb)));
}

TDataPacket PgStorage::QueryClient(const QString &pStSql, const TParams &pParams) {
  CheckClientText(pStSql);
  BeginClient();
  const auto rollback = qScopeGuard([this] { TResult r{PQexec(m_readDb, "ROLLBACK")}; });
  return Run(m_readDb, pStSql, pParams, nullptr);
}

QString PgStorage::PrepareClient(const QString &pStSql) {
  try {
    CheckClientText(pStSql);
  } catch (const EDatabaseError &e) {
    return e.Message();
  }
  const TPositional positional = ToPositional(pStSql);
  if (positional.Unnamed)
    return QStringLiteral("La sentencia usa un parámetro sin nombre; use :NOMBRE");
  BeginClient();
  const auto rollback = qScopeGuard([this] { TResult r{PQexec(m_readDb, "ROLLBACK")}; });
  // Planning without running also checks the client role's privileges, which a parse alone
  // leaves to the run; the parameters are unknown, so they plan as nulls.
  const QByteArray explain = "EXPLAIN (COSTS OFF) " + positional.Sql;
  const int count = static_cast<int>(positional.Names.size());
  const std::vector<const char *> values(static_cast<size_t>(count), nullptr);
  TResult r{PQexecParams(m_readDb, explain.constData(), count, nullptr, values.data(), nullptr,
                         nullptr, 0)};
  if (PQresultStatus(r.p) == PGRES_TUPLES_OK)
    return {};
  try {
    ThrowClientError(PrimaryMessage(r.p, m_readDb), SqlState(r.p),
                     m_options.ClientSql.TimeBudgetMs);
  } catch (const EDatabaseError &e) {
    return e.Message();
  }
}

bool PgStorage::InTransaction() {
  const PGTransactionStatusType status = PQtransactionStatus(m_db);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

void PgStorage::Begin() {
  Exec("BEGIN");
  m_inTransaction = true;
}

void PgStorage::Commit() {
  const auto done = qScopeGuard([this] { m_inTransaction = false; });
  Exec("COMMIT");
}

void PgStorage::Rollback() {
  m_inTransaction = false;
  if (PQstatus(m_db) != CONNECTION_OK)
    return; // the server dropped the transaction with the connection
  Exec("ROLLBACK");
}

void PgStorage::Savepoint(const QString &pStName) {
  Q_ASSERT_X(IsIdentifier(pStName), "PgStorage::Savepoint", "bad name");
  Exec(QStringLiteral("SAVEPOINT %1").arg(pStName).toUtf8().constData());
}

void PgStorage::ReleaseSavepoint(const QString &pStName) {
  Q_ASSERT_X(IsIdentifier(pStName), "PgStorage::ReleaseSavepoint", "bad name");
  Exec(QStringLiteral("RELEASE SAVEPOINT %1").arg(pStName).toUtf8().constData());
}

void PgStorage::RollbackToSavepoint(const QString &pStName) {
  Q_ASSERT_X(IsIdentifier(pStName), "PgStorage::RollbackToSavepoint", "bad name");
  Exec(QStringLiteral("ROLLBACK TO SAVEPOINT %1").arg(pStName).toUtf8().constData());
}

int PgStorage::SchemaVersion() {
  TResult r{PQexec(m_db, "SELECT COALESCE(MAX(num_vers), 0) FROM zs_vers")};
  if (PQresultStatus(r.p) != PGRES_TUPLES_OK)
    throw EDatabaseError(
        QStringLiteral("Error en la base de datos: %1").arg(PrimaryMessage(r.p, m_db)));
  return QByteArray(PQgetvalue(r.p, 0, 0)).toInt();
}

} // namespace zplexar::server
