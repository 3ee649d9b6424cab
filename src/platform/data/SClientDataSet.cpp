#include "platform/data/SClientDataSet.h"

#include "platform/rtl/Exception.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace zplexar::data {

using rtl::EDatabaseError;

namespace {

bool SameValue(const QVariant &a, const QVariant &b) {
  const bool aNull = !a.isValid() || a.isNull();
  const bool bNull = !b.isValid() || b.isNull();
  if (aNull || bNull)
    return aNull == bNull;
  return a == b;
}

bool SameRow(const QVariantList &a, const QVariantList &b) {
  if (a.size() != b.size())
    return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (!SameValue(a.at(i), b.at(i)))
      return false;
  return true;
}

} // namespace

SClientDataSet::SClientDataSet(QObject *pParent) : TCustomClientDataSet(pParent) {}

SClientDataSet::~SClientDataSet() = default;

QString SClientDataSet::EffectiveCommandText() const {
  if (!m_commandText.isEmpty())
    return m_commandText;
  return m_sql.join(QLatin1Char('\n'));
}

QStringList *SClientDataSet::StringsProperty(const QString &pStName) {
  if (pStName.compare(QLatin1String("SQL"), Qt::CaseInsensitive) == 0)
    return &m_sql;
  return nullptr;
}

TDataPacket SClientDataSet::DoOpen() {
  if (m_remoteServer == nullptr)
    throw EDatabaseError(
        QStringLiteral("%1: falta la conexión con el servidor de aplicaciones").arg(Name()));
  if (m_providerName.isEmpty())
    throw EDatabaseError(QStringLiteral("%1: falta el nombre del proveedor").arg(Name()));
  TDataPacket packet =
      m_remoteServer->FetchProvider(m_providerName, EffectiveCommandText(), m_params);
  m_log.clear();
  m_fetched.clear();
  m_fetchedOrder.clear();
  m_rowIds.clear();
  m_lastErrors.clear();
  m_nextId = 0;
  for (auto &row : packet.Rows) {
    while (row.size() < static_cast<qsizetype>(packet.FieldDefs.size()))
      row.append(QVariant());
    const int id = m_nextId++;
    m_fetched.emplace(id, row);
    m_fetchedOrder.push_back(id);
    m_rowIds.push_back(id);
  }
  return packet;
}

void SClientDataSet::DoClose() {
  // Closing drops whatever was not applied, as the original client dataset does.
  m_log.clear();
  m_fetched.clear();
  m_fetchedOrder.clear();
  m_rowIds.clear();
}

int SClientDataSet::FindLogEntry(int pInRowId) const {
  for (size_t i = 0; i < m_log.size(); ++i)
    if (m_log[i].RowId == pInRowId)
      return static_cast<int>(i);
  return -1;
}

void SClientDataSet::DoAfterPost(int pInRow, bool pBoInserted) {
  const QVariantList &row = Rows().at(static_cast<size_t>(pInRow));
  if (pBoInserted) {
    // Insert always appends, so the new row is the one without an id yet.
    Q_ASSERT_X(static_cast<size_t>(pInRow) == m_rowIds.size(), "SClientDataSet::DoAfterPost",
               "inserted row is not the last one");
    const int id = m_nextId++;
    m_rowIds.push_back(id);
    m_log.push_back(TLogEntry{TDeltaRow::TKind::Insert, id, row, {}});
    return;
  }
  const int id = m_rowIds.at(static_cast<size_t>(pInRow));
  const int entry = FindLogEntry(id);
  if (entry >= 0) {
    auto &logged = m_log[static_cast<size_t>(entry)];
    logged.Values = row;
    // An edit that brings a fetched row back to its fetched values is no change.
    if (logged.Kind == TDeltaRow::TKind::Modify && SameRow(row, logged.OldValues))
      m_log.erase(m_log.begin() + entry);
    return;
  }
  const QVariantList &fetched = m_fetched.at(id);
  if (SameRow(row, fetched))
    return;
  m_log.push_back(TLogEntry{TDeltaRow::TKind::Modify, id, row, fetched});
}

void SClientDataSet::DoBeforeDelete(int pInRow) {
  const int id = m_rowIds.at(static_cast<size_t>(pInRow));
  m_rowIds.erase(m_rowIds.begin() + pInRow);
  const int entry = FindLogEntry(id);
  if (entry >= 0) {
    const bool inserted = m_log[static_cast<size_t>(entry)].Kind == TDeltaRow::TKind::Insert;
    m_log.erase(m_log.begin() + entry);
    // A row inserted and deleted before any apply never reaches the server.
    if (inserted)
      return;
  }
  m_log.push_back(TLogEntry{TDeltaRow::TKind::Delete, id, {}, m_fetched.at(id)});
}

QVariantMap SClientDataSet::ToMap(const QVariantList &pVaRow) const {
  QVariantMap map;
  const auto &defs = FieldDefs();
  for (size_t c = 0; c < defs.size() && c < static_cast<size_t>(pVaRow.size()); ++c)
    map.insert(defs[c].Name, pVaRow.at(static_cast<qsizetype>(c)));
  return map;
}

std::vector<TDeltaRow> SClientDataSet::Delta() const {
  std::vector<TDeltaRow> delta;
  delta.reserve(m_log.size());
  for (const auto &entry : m_log) {
    TDeltaRow row;
    row.Kind = entry.Kind;
    if (entry.Kind == TDeltaRow::TKind::Insert) {
      row.Values = ToMap(entry.Values);
    } else if (entry.Kind == TDeltaRow::TKind::Modify) {
      const auto &defs = FieldDefs();
      for (size_t c = 0; c < defs.size(); ++c) {
        const auto i = static_cast<qsizetype>(c);
        const QVariant now = i < entry.Values.size() ? entry.Values.at(i) : QVariant();
        const QVariant was = i < entry.OldValues.size() ? entry.OldValues.at(i) : QVariant();
        if (!SameValue(now, was))
          row.Values.insert(defs[c].Name, now);
      }
      row.OldValues = ToMap(entry.OldValues);
    } else {
      row.OldValues = ToMap(entry.OldValues);
    }
    delta.push_back(std::move(row));
  }
  return delta;
}

void SClientDataSet::MergeEntry(const TLogEntry &pEntry) {
  switch (pEntry.Kind) {
  case TDeltaRow::TKind::Insert: {
    m_fetched[pEntry.RowId] = pEntry.Values;
    // Keep the fetched order in step with the buffer: the row sits where it is now.
    // Searched from the end, where new rows are: merged last to first, a batch of
    // appended rows finds its neighbour at once.
    const auto back = std::find(m_rowIds.rbegin(), m_rowIds.rend(), pEntry.RowId);
    const auto pos = back == m_rowIds.rend() ? m_rowIds.end() : std::prev(back.base());
    auto next = m_fetchedOrder.end();
    for (auto it = pos == m_rowIds.end() ? pos : pos + 1; it != m_rowIds.end(); ++it) {
      if (m_fetched.count(*it) == 0)
        continue;
      const auto found = std::find(m_fetchedOrder.rbegin(), m_fetchedOrder.rend(), *it);
      if (found != m_fetchedOrder.rend()) {
        next = std::prev(found.base());
        break;
      }
    }
    m_fetchedOrder.insert(next, pEntry.RowId);
    break;
  }
  case TDeltaRow::TKind::Modify:
    m_fetched[pEntry.RowId] = pEntry.Values;
    break;
  case TDeltaRow::TKind::Delete:
    m_fetched.erase(pEntry.RowId);
    m_fetchedOrder.erase(std::remove(m_fetchedOrder.begin(), m_fetchedOrder.end(), pEntry.RowId),
                         m_fetchedOrder.end());
    break;
  }
}

int SClientDataSet::ApplyUpdates(int pInMaxErrors) {
  if (!Active())
    throw EDatabaseError(QStringLiteral("%1: el conjunto de datos no está abierto").arg(Name()));
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)
    Post();
  m_lastErrors.clear();
  if (m_log.empty())
    return 0;
  if (m_remoteServer == nullptr)
    throw EDatabaseError(
        QStringLiteral("%1: falta la conexión con el servidor de aplicaciones").arg(Name()));
  const TApplyResult result = m_remoteServer->ApplyProvider(m_providerName, Delta(), pInMaxErrors);
  m_lastErrors = result.Errors;
  if (result.ErrorCount <= 0) {
    for (auto entry = m_log.rbegin(); entry != m_log.rend(); ++entry)
      MergeEntry(*entry);
    m_log.clear();
    return 0;
  }
  const bool rolledBack = pInMaxErrors >= 0 && result.ErrorCount > pInMaxErrors;
  const bool known = static_cast<int>(result.FailedIndexes.size()) == result.ErrorCount;
  // Without knowing which changes failed, keeping the whole log loses nothing.
  if (rolledBack || !known)
    return result.ErrorCount;
  std::vector<TLogEntry> kept;
  const std::set<int> failedIndexes(result.FailedIndexes.begin(), result.FailedIndexes.end());
  for (size_t i = m_log.size(); i-- > 0;)
    if (failedIndexes.count(static_cast<int>(i)) == 0)
      MergeEntry(m_log[i]);
  for (size_t i = 0; i < m_log.size(); ++i)
    if (failedIndexes.count(static_cast<int>(i)) != 0)
      kept.push_back(m_log[i]);
  m_log = std::move(kept);
  return result.ErrorCount;
}

void SClientDataSet::CancelUpdates() {
  if (!Active())
    return;
  Cancel();
  m_log.clear();
  std::vector<QVariantList> rows;
  rows.reserve(m_fetchedOrder.size());
  for (int id : m_fetchedOrder)
    rows.push_back(m_fetched.at(id));
  m_rowIds = m_fetchedOrder;
  ReplaceRows(std::move(rows));
  emit DataChanged();
}

} // namespace zplexar::data
