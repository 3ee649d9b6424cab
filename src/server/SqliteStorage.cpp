#include "server/SqliteStorage.h"

#include "platform/rtl/Exception.h"
#include "server/Schema.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <utility>

namespace zplexar::server {

using data::TDataPacket;
using data::TFieldDef;
using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;

IStorage::~IStorage() = default;

const QString kNestedSavepoint = QStringLiteral("ZS_ANIDADA");

void RetryWhileBusy(const std::function<void()> &pWork) {
  for (int attempt = 1;; ++attempt) {
    try {
      pWork();
      return;
    } catch (const rtl::EDatabaseBusy &) {
      if (attempt >= kBusyAttempts)
        throw;
    }
    // Spread the waiting sessions a little so they do not all come back at once.
    QThread::msleep(
        static_cast<unsigned long>(25 * attempt + QRandomGenerator::global()->bounded(25)));
  }
}

TTransaction::TTransaction(IStorage &pStorage)
    : m_storage(pStorage), m_nested(pStorage.InTransaction()) {
  if (m_nested)
    m_storage.Savepoint(kNestedSavepoint);
  else
    m_storage.Begin();
}

void TTransaction::Commit() {
  if (m_nested)
    m_storage.ReleaseSavepoint(kNestedSavepoint);
  else
    m_storage.Commit();
  m_done = true;
}

TTransaction::~TTransaction() {
  if (m_done)
    return;
  try {
    if (m_nested) {
      m_storage.RollbackToSavepoint(kNestedSavepoint);
      m_storage.ReleaseSavepoint(kNestedSavepoint);
      return;
    }
    m_storage.Rollback();
  } catch (const rtl::Exception &) {
    // Nothing more can be done: the connection will drop the transaction when closed.
    m_done = true;
  }
}

struct SqliteStorage::TClientGuard {
  QElapsedTimer Timer;
  int BudgetMs = 5000;
  qint64 MaxRows = 0;
  qint64 MaxBytes = 0;
  bool TimedOut = false;
  QString Denied; // why the authorizer refused the statement being prepared
  // Companies client text may see; unset until a session restricts it.
  std::optional<QSet<int>> Companies;
  // Tables with a COD_EMPR column (upper case): client text reads them only
  // through the filtering view whose name is Gate + table.
  QSet<QString> CompanyTables;
  // Random per connection: a client that cannot name the inner view cannot
  // give a CTE of its own that name to read the table unfiltered.
  QString Gate;
  // Inner views (Gate + table) that keep only rows of whole generations.
  QSet<QString> GenerationViews;
  // Set while a statement is prepared when it calls a function whose value may change
  // while the database does not (the clock, random numbers).
  bool Volatile = false;
  // Changes whenever Companies does: a kept result is one of these companies.
  quint64 CompaniesVersion = 0;
  // Set while the server itself opens or ends the read snapshot's transaction.
  bool ServerTransaction = false;
};

namespace {

// What one value of a packet costs besides its bytes (the variant and its list slot).
constexpr qint64 kValueCost = 24;

const QString kSoloLectura =
    QStringLiteral("Sentencia no permitida: solo se admiten consultas de lectura");

// Tables that client text may not read: the server's own (password hashes,
// documents, data objects), SQLite's catalogue and the grants of every user.
bool IsReservedTable(const QString &pStTable) {
  const QString t = pStTable.toUpper();
  return t.startsWith(QLatin1String("ZS_")) || t.startsWith(QLatin1String("SQLITE_")) ||
         t.startsWith(QLatin1String("PRAGMA_")) || t == QLatin1String("SCHEMA_VERSION") ||
         t == QLatin1String("GN_PEPLA");
}

// Functions whose value depends on their arguments alone: a statement calling only these
// answers the same while the database is the same. Anything else (date('now'), random(),
// changes(), a function added later) makes its result one not to keep.
bool IsStableFunction(const QString &pStFunction) {
  static const QSet<QString> stable = {
      QStringLiteral("zs_empresa_permitida"), // depends on the session's companies, kept apart
      QStringLiteral("abs"),
      QStringLiteral("avg"),
      QStringLiteral("coalesce"),
      QStringLiteral("count"),
      QStringLiteral("group_concat"),
      QStringLiteral("hex"),
      QStringLiteral("ifnull"),
      QStringLiteral("iif"),
      QStringLiteral("instr"),
      QStringLiteral("length"),
      QStringLiteral("like"),
      QStringLiteral("lower"),
      QStringLiteral("ltrim"),
      QStringLiteral("max"),
      QStringLiteral("min"),
      QStringLiteral("nullif"),
      QStringLiteral("printf"),
      QStringLiteral("format"),
      QStringLiteral("quote"),
      QStringLiteral("replace"),
      QStringLiteral("round"),
      QStringLiteral("rtrim"),
      QStringLiteral("substr"),
      QStringLiteral("substring"),
      QStringLiteral("sum"),
      QStringLiteral("total"),
      QStringLiteral("trim"),
      QStringLiteral("typeof"),
      QStringLiteral("upper"),
      QStringLiteral("glob"),
  };
  return stable.contains(pStFunction);
}

int ClientAuthorizer(void *pGuard, int pInAction, const char *pArg1, const char *pArg2,
                     const char *pDatabase, const char *pContext) {
  auto *guard = static_cast<SqliteStorage::TClientGuard *>(pGuard);
  switch (pInAction) {
  case SQLITE_SELECT:
  case SQLITE_RECURSIVE:
    return SQLITE_OK;
  case SQLITE_TRANSACTION:
    if (guard->ServerTransaction)
      return SQLITE_OK;
    guard->Denied = kSoloLectura;
    return SQLITE_DENY;
  case SQLITE_READ: {
    const QString table = QString::fromUtf8(pArg1 ? pArg1 : "");
    // The views of the generations' key rows and contexts read the state of their generation.
    if (table.compare(QLatin1String("ZS_GENE"), Qt::CaseInsensitive) == 0 && pContext != nullptr &&
        guard->GenerationViews.contains(QString::fromUtf8(pContext)) && pArg2 != nullptr &&
        (qstricmp(pArg2, "RMT_GENE") == 0 || qstricmp(pArg2, "EST_GENE") == 0))
      return SQLITE_OK;
    if (IsReservedTable(table)) {
      guard->Denied =
          QStringLiteral("Sentencia no permitida: la tabla %1 no está disponible para consultas")
              .arg(table);
      return SQLITE_DENY;
    }
    const QString database = QString::fromUtf8(pDatabase ? pDatabase : "");
    if (database.compare(QLatin1String("main"), Qt::CaseInsensitive) == 0 &&
        guard->CompanyTables.contains(table.toUpper()) &&
        QString::fromUtf8(pContext ? pContext : "") != guard->Gate + table.toUpper()) {
      guard->Denied = QStringLiteral("Sentencia no permitida: la tabla %1 solo se puede "
                                     "consultar por su nombre, sin prefijo de base de datos")
                          .arg(table);
      return SQLITE_DENY;
    }
    return SQLITE_OK;
  }
  case SQLITE_FUNCTION: {
    const QString function = QString::fromUtf8(pArg2 ? pArg2 : "").toLower();
    // fts3_tokenizer's one-argument form returns a pointer into this process.
    if (function == QLatin1String("load_extension") ||
        function == QLatin1String("fts3_tokenizer")) {
      guard->Denied = kSoloLectura;
      return SQLITE_DENY;
    }
    if (!IsStableFunction(function))
      guard->Volatile = true;
    return SQLITE_OK;
  }
  default:
    guard->Denied = kSoloLectura;
    return SQLITE_DENY;
  }
}

// The filter of the company views: whether a row's company is one the session may use.
void CompanyAllowed(sqlite3_context *pContext, int, sqlite3_value **pArgs) {
  const auto *guard = static_cast<const SqliteStorage::TClientGuard *>(sqlite3_user_data(pContext));
  if (!guard->Companies) {
    sqlite3_result_int(pContext, 1);
    return;
  }
  if (sqlite3_value_type(pArgs[0]) == SQLITE_NULL) {
    sqlite3_result_int(pContext, 0);
    return;
  }
  const sqlite3_int64 company = sqlite3_value_int64(pArgs[0]);
  const bool allowed = company >= INT32_MIN && company <= INT32_MAX &&
                       guard->Companies->contains(static_cast<int>(company));
  sqlite3_result_int(pContext, allowed ? 1 : 0);
}

QString Quoted(const QString &pStName) {
  QString quoted = pStName;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

int ClientProgress(void *pGuard) {
  auto *guard = static_cast<SqliteStorage::TClientGuard *>(pGuard);
  if (guard->Timer.isValid() && guard->Timer.elapsed() > guard->BudgetMs) {
    guard->TimedOut = true;
    return 1;
  }
  return 0;
}

QString Msg(sqlite3 *pDb) {
  return QString::fromUtf8(sqlite3_errmsg(pDb));
}

[[noreturn]] void Fail(sqlite3 *pDb, int pInRc, const QString &pStFile) {
  const int primary = pInRc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    throw rtl::EDatabaseBusy(
        QStringLiteral("La base de datos %1 está bloqueada por otro proceso").arg(pStFile));
  if (primary == SQLITE_NOTADB)
    throw EDatabaseError(
        QStringLiteral("El archivo %1 no es una base de datos válida").arg(pStFile));
  if (primary == SQLITE_CONSTRAINT)
    throw EDatabaseError(QStringLiteral("La base de datos rechazó el cambio: %1").arg(Msg(pDb)));
  throw EDatabaseError(QStringLiteral("Error de la base de datos: %1").arg(Msg(pDb)));
}

struct TStmt {
  sqlite3_stmt *p = nullptr;
  ~TStmt() { sqlite3_finalize(p); }
};

std::optional<TFieldDef> DefFromDeclared(const QString &pStName, const char *pDecl) {
  if (pDecl == nullptr)
    return std::nullopt;
  const QString decl = QString::fromUtf8(pDecl).trimmed().toUpper();
  static const QRegularExpression re(
      QStringLiteral("^([A-Z0-9 ]+?)\\s*(?:\\(\\s*(\\d+)[^)]*\\))?$"));
  const auto m = re.match(decl);
  if (!m.hasMatch())
    return std::nullopt;
  const QString base = m.captured(1);
  const int size = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
  TFieldDef def;
  def.Name = pStName;
  if (base == QLatin1String("VARCHAR") || base == QLatin1String("NVARCHAR")) {
    def.DataType = TFieldType::ftString;
    def.Size = size > 0 ? size : 255;
  } else if (base == QLatin1String("CHAR") || base == QLatin1String("NCHAR") ||
             base == QLatin1String("CHARACTER")) {
    def.DataType = TFieldType::ftString;
    def.Size = size > 0 ? size : 1;
    def.FixedChar = true;
  } else if (base == QLatin1String("SMALLINT")) {
    def.DataType = TFieldType::ftSmallint;
  } else if (base == QLatin1String("INTEGER") || base == QLatin1String("INT")) {
    def.DataType = TFieldType::ftInteger;
  } else if (base == QLatin1String("BIGINT")) {
    def.DataType = TFieldType::ftLargeint;
  } else if (base == QLatin1String("DOUBLE") || base == QLatin1String("FLOAT") ||
             base == QLatin1String("REAL") || base == QLatin1String("NUMERIC") ||
             base == QLatin1String("DECIMAL") || base == QLatin1String("DOUBLE PRECISION")) {
    def.DataType = TFieldType::ftFloat;
  } else if (base == QLatin1String("DATE")) {
    def.DataType = TFieldType::ftDate;
  } else if (base == QLatin1String("TIMESTAMP") || base == QLatin1String("DATETIME")) {
    def.DataType = TFieldType::ftDateTime;
  } else if (base == QLatin1String("BLOB")) {
    def.DataType = TFieldType::ftBlob;
  } else if (base == QLatin1String("TEXT") || base == QLatin1String("CLOB") ||
             base == QLatin1String("MEMO")) {
    def.DataType = TFieldType::ftMemo;
  } else {
    return std::nullopt;
  }
  return def;
}

QVariant RawValue(sqlite3_stmt *pStmt, int pInCol) {
  switch (sqlite3_column_type(pStmt, pInCol)) {
  case SQLITE_INTEGER:
    return QVariant(static_cast<qlonglong>(sqlite3_column_int64(pStmt, pInCol)));
  case SQLITE_FLOAT:
    return QVariant(sqlite3_column_double(pStmt, pInCol));
  case SQLITE_TEXT:
    return QVariant(
        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(pStmt, pInCol)),
                          sqlite3_column_bytes(pStmt, pInCol)));
  case SQLITE_BLOB: {
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(pStmt, pInCol));
    return QVariant(QByteArray(bytes ? bytes : "", sqlite3_column_bytes(pStmt, pInCol)));
  }
  default:
    return QVariant();
  }
}

QDateTime ParseDateTime(const QString &pStText) {
  QDateTime dt = QDateTime::fromString(pStText, Qt::ISODateWithMs);
  if (!dt.isValid())
    dt = QDateTime::fromString(pStText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!dt.isValid())
    dt = QDate::fromString(pStText.left(10), Qt::ISODate).startOfDay();
  return dt;
}

// Converts a stored value to the type the column declares, as the client expects it.
QVariant Typed(const QVariant &pVaRaw, TFieldType pType) {
  if (!pVaRaw.isValid())
    return QVariant();
  const bool numeric =
      pVaRaw.typeId() == QMetaType::LongLong || pVaRaw.typeId() == QMetaType::Double;
  switch (pType) {
  case TFieldType::ftString:
  case TFieldType::ftMemo:
    if (pVaRaw.typeId() == QMetaType::QString)
      return pVaRaw;
    return pVaRaw.typeId() == QMetaType::QByteArray
               ? QVariant(QString::fromUtf8(pVaRaw.toByteArray()))
               : QVariant(pVaRaw.toString());
  case TFieldType::ftSmallint:
  case TFieldType::ftInteger:
    return numeric ? QVariant(static_cast<int>(pVaRaw.toLongLong())) : pVaRaw;
  case TFieldType::ftLargeint:
    return numeric ? QVariant(pVaRaw.toLongLong()) : pVaRaw;
  case TFieldType::ftFloat:
    return numeric ? QVariant(pVaRaw.toDouble()) : pVaRaw;
  case TFieldType::ftDate:
    if (numeric)
      return QVariant(data::TDateTimeToDateTime(pVaRaw.toDouble()).date());
    return QVariant(QDate::fromString(pVaRaw.toString().left(10), Qt::ISODate));
  case TFieldType::ftDateTime:
    if (numeric)
      return QVariant(data::TDateTimeToDateTime(pVaRaw.toDouble()));
    return QVariant(ParseDateTime(pVaRaw.toString()));
  case TFieldType::ftBlob:
    return pVaRaw.typeId() == QMetaType::QString ? QVariant(pVaRaw.toString().toUtf8())
                                                 : QVariant(pVaRaw.toByteArray());
  default:
    return pVaRaw;
  }
}

void BindText(sqlite3_stmt *pStmt, int pInIndex, const QString &pStText) {
  const QByteArray utf8 = pStText.toUtf8();
  sqlite3_bind_text(pStmt, pInIndex, utf8.constData(), static_cast<int>(utf8.size()),
                    SQLITE_TRANSIENT);
}

void BindValue(sqlite3_stmt *pStmt, int pInIndex, const data::TParam &pParam) {
  if (pParam.IsNull()) {
    sqlite3_bind_null(pStmt, pInIndex);
    return;
  }
  const QVariant &v = pParam.Value;
  const int id = v.typeId();
  const bool numeric = id == QMetaType::Double || id == QMetaType::Float || id == QMetaType::Int ||
                       id == QMetaType::LongLong;
  if (pParam.DataType == TFieldType::ftDate) {
    if (numeric) {
      BindText(pStmt, pInIndex,
               data::TDateTimeToDateTime(v.toDouble()).date().toString(Qt::ISODate));
      return;
    }
    if (id == QMetaType::QDateTime) {
      BindText(pStmt, pInIndex, v.toDateTime().date().toString(Qt::ISODate));
      return;
    }
  }
  if (pParam.DataType == TFieldType::ftDateTime && numeric) {
    BindText(pStmt, pInIndex, data::TDateTimeToDateTime(v.toDouble()).toString(Qt::ISODateWithMs));
    return;
  }
  switch (id) {
  case QMetaType::Bool:
    sqlite3_bind_int(pStmt, pInIndex, v.toBool() ? 1 : 0);
    return;
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    sqlite3_bind_int64(pStmt, pInIndex, v.toLongLong());
    return;
  case QMetaType::Double:
  case QMetaType::Float:
    sqlite3_bind_double(pStmt, pInIndex, v.toDouble());
    return;
  case QMetaType::QByteArray: {
    const QByteArray bytes = v.toByteArray();
    sqlite3_bind_blob(pStmt, pInIndex, bytes.constData(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return;
  }
  case QMetaType::QDate:
    BindText(pStmt, pInIndex, v.toDate().toString(Qt::ISODate));
    return;
  case QMetaType::QDateTime:
    BindText(pStmt, pInIndex, v.toDateTime().toString(Qt::ISODateWithMs));
    return;
  default:
    BindText(pStmt, pInIndex, v.toString());
    return;
  }
}

void BindAll(sqlite3_stmt *pStmt, const TParams &pParams) {
  const int count = sqlite3_bind_parameter_count(pStmt);
  for (int i = 1; i <= count; ++i) {
    const char *name = sqlite3_bind_parameter_name(pStmt, i);
    if (name == nullptr || name[0] == '?')
      throw EDatabaseError(QStringLiteral("La sentencia usa un parámetro sin nombre; use :NOMBRE"));
    // Names are nearly always ASCII: those are looked up without making a string of them.
    const char *key = name + 1;
    const size_t length = std::strlen(key);
    const bool ascii =
        std::all_of(key, key + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const data::TParam *param =
        ascii ? pParams.FindParam(QLatin1String(key, static_cast<qsizetype>(length)))
              : pParams.FindParam(QString::fromUtf8(key));
    if (param == nullptr)
      throw EDatabaseError(
          QStringLiteral("Parámetro '%1' no encontrado").arg(QString::fromUtf8(key)));
    BindValue(pStmt, i, *param);
  }
}

} // namespace

// A prepared statement kept for reuse with what is known of its columns.
struct SqliteStorage::TCachedStmt {
  sqlite3_stmt *p = nullptr;                      // Owned.
  std::vector<std::optional<TFieldDef>> Declared; // declared column types, where SQLite knows them
  std::vector<TFieldDef> Defs;                    // the columns as the packet describes them
  bool Described = false;
  bool Stable = false; // client text that answers the same while the database is the same
  // The last result of stable client text, with what it was read under.
  struct TLast {
    SqliteStorage::TWalStamp Stamp;
    quint64 Companies = 0;
    TParams Params;
    TDataPacket Packet;
  };
  std::optional<TLast> Last;
  ~TCachedStmt() { sqlite3_finalize(p); }
};

// Statements by text, most recently used first. Reports, providers and the converters send
// the same few texts again and again: preparing each anew dominated the server's time.
// SQLite prepares a kept statement again by itself when the schema changes.
class SqliteStorage::TStmtCache {
public:
  /// The kept statement for pSql, or nullptr.
  TCachedStmt *Find(const QByteArray &pSql) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
      if (it->first != pSql)
        continue;
      if (it != m_items.begin())
        m_items.splice(m_items.begin(), m_items, it);
      return m_items.front().second.get();
    }
    return nullptr;
  }
  /// Keeps a statement that prepared and passed every check.
  TCachedStmt *Keep(const QByteArray &pSql, sqlite3_stmt *pStmt) {
    auto item = std::make_unique<TCachedStmt>();
    item->p = pStmt;
    m_items.emplace_front(pSql, std::move(item));
    if (m_items.size() > kCapacity)
      m_items.pop_back();
    return m_items.front().second.get();
  }
  void Clear() { m_items.clear(); }

private:
  static constexpr size_t kCapacity = 64;
  std::list<std::pair<QByteArray, std::unique_ptr<TCachedStmt>>> m_items;
};

namespace {

// Puts a kept statement back for its next use, whatever the use ended with.
struct TStmtInUse {
  sqlite3_stmt *p;
  ~TStmtInUse() {
    sqlite3_reset(p);
    sqlite3_clear_bindings(p);
  }
};

void Describe(sqlite3 *pDb, SqliteStorage::TCachedStmt &pStmt) {
  if (pStmt.Described)
    return;
  const int columns = sqlite3_column_count(pStmt.p);
  pStmt.Declared.assign(static_cast<size_t>(columns), std::nullopt);
  pStmt.Defs.assign(static_cast<size_t>(columns), TFieldDef{});
  for (int c = 0; c < columns; ++c) {
    const QString name = QString::fromUtf8(sqlite3_column_name(pStmt.p, c));
    pStmt.Declared[static_cast<size_t>(c)] =
        DefFromDeclared(name, sqlite3_column_decltype(pStmt.p, c));
    TFieldDef def = pStmt.Declared[static_cast<size_t>(c)].value_or(TFieldDef{name});
    const char *table = sqlite3_column_table_name(pStmt.p, c);
    const char *origin = sqlite3_column_origin_name(pStmt.p, c);
    if (table != nullptr && origin != nullptr) {
      int notNull = 0;
      int primaryKey = 0;
      int autoInc = 0;
      if (sqlite3_table_column_metadata(pDb, sqlite3_column_database_name(pStmt.p, c), table,
                                        origin, nullptr, nullptr, &notNull, &primaryKey,
                                        &autoInc) == SQLITE_OK)
        def.Required = notNull != 0;
    }
    pStmt.Defs[static_cast<size_t>(c)] = def;
  }
  pStmt.Described = true;
}

// Steps through the statement and builds the packet: declared column types
// where SQLite knows them, otherwise the type of the first value seen.
TDataPacket Collect(sqlite3 *pDb, SqliteStorage::TCachedStmt &pCached, const QString &pStFile,
                    SqliteStorage::TClientGuard *pGuard) {
  sqlite3_stmt *pStmt = pCached.p;
  Describe(pDb, pCached);
  const int columns = sqlite3_column_count(pStmt);
  const auto &declared = pCached.Declared;
  TDataPacket packet;
  packet.FieldDefs = pCached.Defs;
  qint64 resultBytes = 0;
  for (;;) {
    const int rc = sqlite3_step(pStmt);
    if (rc == SQLITE_DONE)
      break;
    if (rc != SQLITE_ROW) {
      if (pGuard != nullptr && pGuard->TimedOut)
        throw EDatabaseError(
            QStringLiteral("La consulta se detuvo: superó el tiempo máximo de %1 ms")
                .arg(pGuard->BudgetMs));
      if (pGuard != nullptr && !pGuard->Denied.isEmpty())
        throw EDatabaseError(pGuard->Denied);
      Fail(pDb, rc, pStFile);
    }
    if (pGuard != nullptr) {
      // Client text can ask for far more than the process can hold: the budget is checked
      // before a row's values are copied out of SQLite.
      if (static_cast<qint64>(packet.Rows.size()) >= pGuard->MaxRows)
        throw EDatabaseError(
            QStringLiteral("La consulta se detuvo: su resultado supera el máximo de %1 filas")
                .arg(pGuard->MaxRows));
      qint64 bytes = 0;
      for (int c = 0; c < columns; ++c)
        bytes += kValueCost + sqlite3_column_bytes(pStmt, c);
      resultBytes += bytes;
      if (resultBytes > pGuard->MaxBytes)
        throw EDatabaseError(
            QStringLiteral("La consulta se detuvo: su resultado supera el máximo de %1 MB")
                .arg(pGuard->MaxBytes >> 20));
    }
    // Columns of a declared type take it at once; the others once every value is known.
    QVariantList row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      const auto &known = declared[static_cast<size_t>(c)];
      row.append(known ? Typed(RawValue(pStmt, c), known->DataType) : RawValue(pStmt, c));
    }
    packet.Rows.push_back(std::move(row));
  }
  for (int c = 0; c < columns; ++c) {
    auto &def = packet.FieldDefs[static_cast<size_t>(c)];
    if (!declared[static_cast<size_t>(c)]) {
      // An expression: its type is that of its values.
      def.DataType = TFieldType::ftString;
      int longest = 0;
      bool typed = false;
      for (const auto &row : packet.Rows) {
        const QVariant &v = row.at(c);
        if (!v.isValid())
          continue;
        if (!typed) {
          typed = true;
          switch (v.typeId()) {
          case QMetaType::LongLong:
            def.DataType = TFieldType::ftInteger;
            break;
          case QMetaType::Double:
            def.DataType = TFieldType::ftFloat;
            break;
          case QMetaType::QByteArray:
            def.DataType = TFieldType::ftBlob;
            break;
          default:
            break;
          }
        }
        if (def.DataType == TFieldType::ftInteger &&
            (v.typeId() != QMetaType::LongLong || v.toLongLong() > INT32_MAX ||
             v.toLongLong() < INT32_MIN))
          def.DataType =
              v.typeId() == QMetaType::LongLong ? TFieldType::ftLargeint : TFieldType::ftFloat;
        if (v.typeId() == QMetaType::QString)
          longest = std::max(longest, static_cast<int>(v.toString().size()));
      }
      if (def.DataType == TFieldType::ftString)
        def.Size = std::max(longest, 1);
      for (auto &row : packet.Rows)
        row[c] = Typed(row.at(c), def.DataType);
    }
  }
  return packet;
}

void CheckSavepointName(const QString &pStName) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  Q_ASSERT_X(re.match(pStName).hasMatch(), "SqliteStorage", "savepoint name is not an identifier");
  Q_UNUSED(re);
}

qint64 EnvInt64(const char *pName, qint64 pInDefault) {
  bool ok = false;
  const qint64 value = qEnvironmentVariable(pName).toLongLong(&ok);
  return ok && value > 0 ? value : pInDefault;
}

int EnvInt(const char *pName, int pInDefault) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(pName, &ok);
  return ok && value >= 0 ? value : pInDefault;
}

} // namespace

TSqliteOptions SqliteStorage::OptionsFromEnvironment() {
  TSqliteOptions options;
  options.BusyTimeoutMs = EnvInt("ZPLEXAR_DB_BUSY_TIMEOUT_MS", options.BusyTimeoutMs);
  options.ClientSql.TimeBudgetMs =
      EnvInt("ZPLEXAR_SQL_TIME_BUDGET_MS", options.ClientSql.TimeBudgetMs);
  options.ClientSql.MaxRows = EnvInt64("ZPLEXAR_SQL_MAX_ROWS", options.ClientSql.MaxRows);
  options.ClientSql.MaxBytes = EnvInt64("ZPLEXAR_SQL_MAX_MB", options.ClientSql.MaxBytes >> 20)
                               << 20;
  return options;
}

SqliteStorage::SqliteStorage(QString pStFile, TSqliteOptions pOptions)
    : m_file(std::move(pStFile)), m_options(pOptions), m_guard(std::make_unique<TClientGuard>()),
      m_stmts(std::make_unique<TStmtCache>()), m_clientStmts(std::make_unique<TStmtCache>()) {
  m_guard->BudgetMs = m_options.ClientSql.TimeBudgetMs;
  m_guard->MaxRows = m_options.ClientSql.MaxRows;
  m_guard->MaxBytes = m_options.ClientSql.MaxBytes;
}

SqliteStorage::~SqliteStorage() {
  DropReadSnapshot();
  if (m_writeTurn != nullptr)
    m_writeTurn->unlock();
  m_clientStmts.reset();
  m_stmts.reset();
  sqlite3_close_v2(m_readDb);
  sqlite3_close_v2(m_db);
}

std::unique_ptr<SqliteStorage> SqliteStorage::Open(const QString &pStFile,
                                                   const TSqliteOptions &pOptions) {
  std::unique_ptr<SqliteStorage> storage(new SqliteStorage(pStFile, pOptions));
  storage->OpenConnections();
  return storage;
}

int SqliteStorage::LatestSchemaVersion() {
  return static_cast<int>(Migrations().size());
}

void SqliteStorage::OpenConnections() {
  const QFileInfo info(m_file);
  if (m_file.trimmed().isEmpty())
    throw EDatabaseError(QStringLiteral("Falta el archivo de la base de datos"));
  if (!info.exists() && !m_options.Create)
    throw EDatabaseError(QStringLiteral("No existe la base de datos %1").arg(m_file));
  if (info.exists() && (info.isDir() || !info.isReadable()))
    throw EDatabaseError(QStringLiteral("No se puede leer la base de datos %1").arg(m_file));
  if (info.exists() && !info.isWritable())
    throw EDatabaseError(QStringLiteral("No se puede escribir en la base de datos %1").arg(m_file));

  const QByteArray path = m_file.toUtf8();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (m_options.Create)
    flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.constData(), &m_db, flags, nullptr);
  if (rc != SQLITE_OK)
    throw EDatabaseError(
        QStringLiteral("No se puede abrir la base de datos %1: %2").arg(m_file, Msg(m_db)));
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_timeout(m_db, m_options.BusyTimeoutMs);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Before the journal mode, which writes to the file: a file that is not ours stays as it is.
  if (!m_options.Create && SchemaVersion() == 0)
    throw EDatabaseError(QStringLiteral("La base de datos %1 no tiene las tablas de ZPlexar; "
                                        "créela con «zplexar db init»")
                             .arg(m_file));
  // Foreign keys go on after the migrations: a table rebuilt under its references can only be
  // dropped and renamed with them off; Migrate checks them before it commits.
  ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  {
    const TDataPacket mode = Query(QStringLiteral("PRAGMA journal_mode"), {});
    m_wal = !mode.Rows.empty() && mode.Rows.front().at(0).toString().compare(
                                      QLatin1String("wal"), Qt::CaseInsensitive) == 0;
  }
  Migrate();
  ExecScript("PRAGMA foreign_keys=ON;");

  rc = sqlite3_open_v2(path.constData(), &m_readDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                       nullptr);
  if (rc != SQLITE_OK)
    throw EDatabaseError(
        QStringLiteral("No se puede abrir la base de datos %1: %2").arg(m_file, Msg(m_readDb)));
  sqlite3_extended_result_codes(m_readDb, 1);
  sqlite3_busy_timeout(m_readDb, m_options.BusyTimeoutMs);
  sqlite3_db_config(m_readDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(m_readDb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(m_readDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(m_readDb, SQLITE_LIMIT_ATTACHED, 0);
  ShadowCompanyTables();
  sqlite3_set_authorizer(m_readDb, ClientAuthorizer, m_guard.get());
  sqlite3_progress_handler(m_readDb, 1000, ClientProgress, m_guard.get());
}

void SqliteStorage::SetClientCompanies(const QSet<int> &pCompanies) {
  m_guard->Companies = pCompanies;
  ++m_guard->CompaniesVersion;
}

// Before the authorizer is installed: each table with a company column gets a
// TEMP view of the same name (it wins for unqualified names) reading it
// through an inner view that keeps only the session's companies. The temp
// database is writable even on a read-only connection.
void SqliteStorage::ShadowCompanyTables() {
  const int rc = sqlite3_create_function_v2(m_readDb, "zs_empresa_permitida", 1,
                                            SQLITE_UTF8 | SQLITE_INNOCUOUS, m_guard.get(),
                                            CompanyAllowed, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    Fail(m_readDb, rc, m_file);
  const quint64 nonce[2] = {QRandomGenerator::system()->generate64(),
                            QRandomGenerator::system()->generate64()};
  m_guard->Gate = QStringLiteral("ZSV%1%2_")
                      .arg(nonce[0], 16, 16, QLatin1Char('0'))
                      .arg(nonce[1], 16, 16, QLatin1Char('0'))
                      .toUpper();
  QStringList tables;
  {
    const QByteArray list =
        "SELECT m.name FROM main.sqlite_master m JOIN pragma_table_info(m.name) c "
        "WHERE m.type = 'table' AND upper(c.name) = 'COD_EMPR' ORDER BY m.name";
    TStmt stmt;
    int step = sqlite3_prepare_v2(m_readDb, list.constData(), -1, &stmt.p, nullptr);
    if (step != SQLITE_OK)
      Fail(m_readDb, step, m_file);
    while ((step = sqlite3_step(stmt.p)) == SQLITE_ROW)
      tables.append(
          QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt.p, 0))));
    if (step != SQLITE_DONE)
      Fail(m_readDb, step, m_file);
  }
  QString script;
  for (const QString &table : tables) {
    const QString upper = table.toUpper();
    if (IsReservedTable(upper))
      continue; // refused outright anyway
    m_guard->CompanyTables.insert(upper);
    const QString inner = Quoted(m_guard->Gate + upper);
    // Key rows and contexts of a generation still being registered, or left incomplete,
    // are not shown as if the generation were whole.
    QString whole;
    if (upper == QLatin1String("GN_DGPLA") || upper == QLatin1String("GN_DCPLA")) {
      m_guard->GenerationViews.insert(m_guard->Gate + upper);
      whole = QStringLiteral(" AND EXISTS (SELECT 1 FROM main.ZS_GENE G WHERE G.RMT_GENE = "
                             "main.%1.RMT_GENE AND G.EST_GENE = 'C')")
                  .arg(Quoted(upper));
    }
    script += QStringLiteral("CREATE TEMP VIEW %1 AS SELECT * FROM main.%2 "
                             "WHERE zs_empresa_permitida(COD_EMPR)%3;\n"
                             "CREATE TEMP VIEW %2 AS SELECT * FROM temp.%1;\n")
                  .arg(inner, Quoted(upper), whole);
  }
  char *error = nullptr;
  const int created = sqlite3_exec(m_readDb, script.toUtf8().constData(), nullptr, nullptr, &error);
  sqlite3_free(error);
  if (created != SQLITE_OK)
    Fail(m_readDb, created, m_file);
}

void SqliteStorage::ExecScript(const char *pSql) {
  char *error = nullptr;
  const int rc = sqlite3_exec(m_db, pSql, nullptr, nullptr, &error);
  sqlite3_free(error);
  if (rc != SQLITE_OK)
    Fail(m_db, rc, m_file);
}

int SqliteStorage::SchemaVersion() {
  const TDataPacket exists =
      Query(QStringLiteral(
                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"),
            {});
  if (exists.Rows.empty())
    return 0;
  const TDataPacket version = Query(QStringLiteral("SELECT MAX(version) FROM schema_version"), {});
  return version.Rows.empty() ? 0 : version.Rows.front().at(0).toInt();
}

void SqliteStorage::Migrate() {
  const auto &migrations = Migrations();
  const int latest = static_cast<int>(migrations.size());
  int version = SchemaVersion();
  if (version > latest)
    throw EDatabaseError(QStringLiteral("La base de datos %1 tiene una versión de esquema (%2) "
                                        "más reciente que la de este programa (%3)")
                             .arg(m_file)
                             .arg(version)
                             .arg(latest));
  if (version == latest)
    return;
  TTransaction transaction(*this);
  version = SchemaVersion(); // another process may have migrated meanwhile
  ExecScript("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  for (int v = version; v < latest; ++v) {
    ExecScript(migrations[static_cast<size_t>(v)]);
    TParams params;
    params.Add(QStringLiteral("V"), TFieldType::ftInteger, v + 1);
    Execute(QStringLiteral("INSERT INTO schema_version (version) VALUES (:V)"), params);
  }
  if (!Query(QStringLiteral("PRAGMA foreign_key_check"), {}).Rows.empty())
    throw EDatabaseError(
        QStringLiteral("La migración de la base de datos %1 dejó referencias rotas").arg(m_file));
  transaction.Commit();
}

TDataPacket SqliteStorage::Query(const QString &pStSql, const TParams &pParams) {
  const QByteArray sql = pStSql.toUtf8();
  TCachedStmt *cached = m_stmts->Find(sql);
  if (cached == nullptr) {
    TStmt stmt;
    const char *tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(m_db, sql.constData(), static_cast<int>(sql.size()), &stmt.p, &tail);
    if (rc != SQLITE_OK)
      Fail(m_db, rc, m_file);
    // The server's own statements are single ones too; a tail would be silently lost.
    if (tail != nullptr && !QString::fromUtf8(tail).trimmed().isEmpty())
      throw EDatabaseError(
          QStringLiteral("Sentencia no permitida: solo se admite una sentencia por consulta"));
    cached = m_stmts->Keep(sql, std::exchange(stmt.p, nullptr));
  }
  // A write of this session ends its read snapshot first: it must not write from an old one.
  if (m_dbSnapshot && !sqlite3_stmt_readonly(cached->p))
    DropReadSnapshot();
  const TStmtInUse inUse{cached->p};
  BindAll(cached->p, pParams);
  return Collect(m_db, *cached, m_file, nullptr);
}

int SqliteStorage::Execute(const QString &pStSql, const TParams &pParams) {
  Query(pStSql, pParams);
  return sqlite3_changes(m_db);
}

qint64 SqliteStorage::LastInsertId() {
  return sqlite3_last_insert_rowid(m_db);
}

qint64 SqliteStorage::NextId(const QString &pStTable, const QString &pStColumn) {
  // As AUTOINCREMENT picks it: past both the largest id ever given and the largest there.
  TParams params;
  params.Add(QStringLiteral("T"), TFieldType::ftString, pStTable);
  const TDataPacket next = Query(
      QStringLiteral("SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = :T), 0), "
                     "COALESCE((SELECT MAX(%1) FROM %2), 0)) + 1")
          .arg(pStColumn, pStTable),
      params);
  return next.Rows.front().at(0).toLongLong();
}

TDataPacket SqliteStorage::QueryClient(const QString &pStSql, const TParams &pParams) {
  if (pStSql.trimmed().isEmpty())
    throw EDatabaseError(QStringLiteral("La sentencia SQL está vacía"));
  const QByteArray sql = pStSql.toUtf8();
  m_guard->Denied.clear();
  m_guard->TimedOut = false;
  m_guard->Timer.invalidate();
  // A kept statement passed every check below when it was prepared; SQLite runs the
  // authorizer again whenever it has to prepare it anew.
  if (TCachedStmt *cached = m_clientStmts->Find(sql))
    return RunKept(*cached, pParams);
  TStmt stmt;
  m_guard->Volatile = false;
  stmt.p = PrepareClientStmt(sql);
  TCachedStmt *kept = m_clientStmts->Keep(sql, std::exchange(stmt.p, nullptr));
  kept->Stable = !m_guard->Volatile;
  return RunKept(*kept, pParams);
}

namespace {

bool SameParams(const TParams &a, const TParams &b) {
  if (a.Count() != b.Count())
    return false;
  for (int i = 0; i < a.Count(); ++i) {
    const data::TParam &x = a[i];
    const data::TParam &y = b[i];
    if (x.Name != y.Name || x.DataType != y.DataType || x.IsNull() != y.IsNull() ||
        x.Value.typeId() != y.Value.typeId() || x.Value != y.Value)
      return false;
  }
  return true;
}

// Results worth keeping: the few rows read again and again (a company's row, a setting).
bool SmallResult(const TDataPacket &pPacket) {
  constexpr size_t kMaxRows = 16;
  constexpr qint64 kMaxBytes = 16 * 1024;
  if (pPacket.Rows.size() > kMaxRows)
    return false;
  qint64 bytes = 0;
  for (const auto &row : pPacket.Rows)
    for (const QVariant &value : row)
      bytes += kValueCost + (value.typeId() == QMetaType::QByteArray ? value.toByteArray().size()
                             : value.typeId() == QMetaType::QString  ? 2 * value.toString().size()
                                                                     : 8);
  return bytes <= kMaxBytes;
}

} // namespace

TDataPacket SqliteStorage::RunKept(TCachedStmt &pStmt, const TParams &pParams) {
  // The stamp is taken before the statement runs: a commit in between makes the kept result
  // newer than its stamp, never older, so the next look at the stamp reads it again.
  const std::optional<TWalStamp> stamp =
      pStmt.Stable && m_snapshotDepth == 0 ? WalStamp() : std::optional<TWalStamp>();
  if (stamp && pStmt.Last && pStmt.Last->Stamp == *stamp &&
      pStmt.Last->Companies == m_guard->CompaniesVersion && SameParams(pStmt.Last->Params, pParams))
    return pStmt.Last->Packet;
  pStmt.Last.reset();
  TDataPacket packet = RunClient(pStmt, pParams);
  m_readWalOpen = true;
  if (stamp && SmallResult(packet)) {
    packet.Version = data::NewDataVersion();
    pStmt.Last = TCachedStmt::TLast{*stamp, m_guard->CompaniesVersion, pParams, packet};
  }
  return packet;
}

std::optional<SqliteStorage::TWalStamp> SqliteStorage::WalStamp() const {
  // Before the read connection's first statement its log is not open: nothing to read.
  if (!m_wal || !m_readWalOpen)
    return std::nullopt;
  sqlite3_file *file = nullptr;
  if (sqlite3_file_control(m_readDb, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2)
    return std::nullopt;
  // Region 0 of the WAL index (32 KiB pages) starts with the header SQLite keeps for every
  // connection to the file, in this process or another: two copies of 48 bytes, the second
  // written first. Every commit changes it (the frame count grows, or a log started anew
  // takes new salts); unequal copies mean a writer is between its two writes.
  volatile void *region = nullptr;
  if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr)
    return std::nullopt;
  const auto *words = static_cast<const volatile quint32 *>(region);
  std::atomic_thread_fence(std::memory_order_acquire);
  TWalStamp first;
  TWalStamp second;
  for (size_t i = 0; i < first.size(); ++i)
    first[i] = words[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  for (size_t i = 0; i < second.size(); ++i)
    second[i] = words[second.size() + i];
  // Byte 12 of a header is its "initialised" flag.
  if (first != second || (first[3] & 0xFFu) == 0)
    return std::nullopt;
  return first;
}

QString SqliteStorage::PrepareClient(const QString &pStSql) {
  if (pStSql.trimmed().isEmpty())
    return QStringLiteral("La sentencia SQL está vacía");
  m_guard->Denied.clear();
  m_guard->TimedOut = false;
  m_guard->Timer.invalidate();
  try {
    TStmt stmt;
    stmt.p = PrepareClientStmt(pStSql.toUtf8());
  } catch (const EDatabaseError &e) {
    return e.Message();
  }
  return {};
}

sqlite3_stmt *SqliteStorage::PrepareClientStmt(const QByteArray &pSql) {
  TStmt stmt;
  const char *tail = nullptr;
  const int rc = sqlite3_prepare_v3(m_readDb, pSql.constData(), static_cast<int>(pSql.size()), 0,
                                    &stmt.p, &tail);
  if (rc != SQLITE_OK) {
    if (!m_guard->Denied.isEmpty())
      throw EDatabaseError(m_guard->Denied);
    // A write or ALTER naming a company table meets its view before the authorizer.
    const QString message = Msg(m_readDb);
    if (message.endsWith(QLatin1String("because it is a view"), Qt::CaseInsensitive) ||
        message.compare(QLatin1String("Cannot add a column to a view"), Qt::CaseInsensitive) == 0)
      throw EDatabaseError(kSoloLectura);
    throw EDatabaseError(QStringLiteral("Error en la sentencia SQL: %1").arg(message));
  }
  if (stmt.p == nullptr)
    throw EDatabaseError(QStringLiteral("La sentencia SQL está vacía"));
  if (tail != nullptr && !QString::fromUtf8(tail).trimmed().isEmpty())
    throw EDatabaseError(
        QStringLiteral("Sentencia no permitida: solo se admite una sentencia por consulta"));
  if (!sqlite3_stmt_readonly(stmt.p))
    throw EDatabaseError(kSoloLectura);
  // A plan names the inner company views.
  if (sqlite3_stmt_isexplain(stmt.p) != 0)
    throw EDatabaseError(
        QStringLiteral("Sentencia no permitida: EXPLAIN no está disponible para consultas"));
  return std::exchange(stmt.p, nullptr);
}

TDataPacket SqliteStorage::RunClient(TCachedStmt &pStmt, const TParams &pParams) {
  const TStmtInUse inUse{pStmt.p};
  BindAll(pStmt.p, pParams);
  m_guard->Timer.start();
  const auto stop = qScopeGuard([this] { m_guard->Timer.invalidate(); });
  return Collect(m_readDb, pStmt, m_file, m_guard.get());
}

bool SqliteStorage::InTransaction() {
  return sqlite3_get_autocommit(m_db) == 0 && !m_dbSnapshot;
}

void SqliteStorage::BeginReadSnapshot() {
  if (m_snapshotDepth > 0) {
    ++m_snapshotDepth;
    return;
  }
  // Inside a write transaction its reads are already one snapshot.
  if (sqlite3_get_autocommit(m_db) == 0) {
    ++m_snapshotDepth;
    return;
  }
  ExecScript("BEGIN DEFERRED");
  m_dbSnapshot = true;
  m_snapshotDepth = 1;
  m_guard->ServerTransaction = true;
  char *error = nullptr;
  const int rc = sqlite3_exec(m_readDb, "BEGIN DEFERRED", nullptr, nullptr, &error);
  m_guard->ServerTransaction = false;
  sqlite3_free(error);
  m_readSnapshot = rc == SQLITE_OK;
  if (rc != SQLITE_OK) {
    DropReadSnapshot();
    Fail(m_readDb, rc, m_file);
  }
}

void SqliteStorage::EndReadSnapshot() noexcept {
  if (m_snapshotDepth > 0 && --m_snapshotDepth == 0)
    DropReadSnapshot();
}

void SqliteStorage::DropReadSnapshot() noexcept {
  m_snapshotDepth = 0;
  // Ending a transaction that only read cannot fail for want of a lock; one SQLite already
  // ended (an interrupted statement rolls its transaction back) is left alone.
  if (m_dbSnapshot) {
    m_dbSnapshot = false;
    if (sqlite3_get_autocommit(m_db) == 0)
      sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (m_readSnapshot) {
    m_readSnapshot = false;
    if (sqlite3_get_autocommit(m_readDb) == 0) {
      m_guard->ServerTransaction = true;
      sqlite3_exec(m_readDb, "COMMIT", nullptr, nullptr, nullptr);
      m_guard->ServerTransaction = false;
    }
  }
}

namespace {

// Writers of one file in this process (the daemon's sessions) take turns here,
// in order, instead of polling SQLite's lock, which under many writers lets one
// of them wait past its busy time-out.
std::timed_mutex &WriteTurn(const QString &pStFile) {
  static QMutex guard;
  static std::map<QString, std::unique_ptr<std::timed_mutex>> turns;
  const QString key = QFileInfo(pStFile).absoluteFilePath();
  QMutexLocker lock(&guard);
  auto &turn = turns[key];
  if (!turn)
    turn = std::make_unique<std::timed_mutex>();
  return *turn;
}

} // namespace

void SqliteStorage::Begin() {
  std::timed_mutex &turn = WriteTurn(m_file);
  // A turn not had in time is a lock like SQLite's own: the callers that wait locks out
  // retry it.
  if (!turn.try_lock_for(std::chrono::milliseconds(m_options.BusyTimeoutMs)))
    throw rtl::EDatabaseBusy(
        QStringLiteral("La base de datos %1 está bloqueada por otro proceso").arg(m_file));
  m_writeTurn = &turn;
  DropReadSnapshot();
  auto release = qScopeGuard([this] { ReleaseTurn(); });
  ExecScript("BEGIN IMMEDIATE");
  release.dismiss();
}
void SqliteStorage::Commit() {
  ExecScript("COMMIT");
  ReleaseTurn();
}
void SqliteStorage::Rollback() {
  if (!sqlite3_get_autocommit(m_db))
    ExecScript("ROLLBACK");
  ReleaseTurn();
}

void SqliteStorage::ReleaseTurn() {
  if (m_writeTurn != nullptr && sqlite3_get_autocommit(m_db)) {
    m_writeTurn->unlock();
    m_writeTurn = nullptr;
  }
}

void SqliteStorage::Savepoint(const QString &pStName) {
  CheckSavepointName(pStName);
  ExecScript(QStringLiteral("SAVEPOINT %1").arg(pStName).toUtf8().constData());
}

void SqliteStorage::ReleaseSavepoint(const QString &pStName) {
  CheckSavepointName(pStName);
  ExecScript(QStringLiteral("RELEASE SAVEPOINT %1").arg(pStName).toUtf8().constData());
}

void SqliteStorage::RollbackToSavepoint(const QString &pStName) {
  CheckSavepointName(pStName);
  ExecScript(QStringLiteral("ROLLBACK TO SAVEPOINT %1").arg(pStName).toUtf8().constData());
}

} // namespace zplexar::server
