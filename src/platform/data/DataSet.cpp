#include "platform/data/DataSet.h"

#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QTimeZone>

#include <atomic>
#include <cmath>

namespace zplexar::data {

using rtl::EConvertError;
using rtl::EDatabaseError;

namespace {

const QDate kDateTimeEpoch(1899, 12, 30);

bool IsNullVariant(const QVariant &v) {
  return !v.isValid() || v.isNull();
}

[[noreturn]] void ThrowConvert(const TField &f, const QVariant &v, const char *target) {
  throw EConvertError(QStringLiteral("'%1' no es un valor %2 válido para el campo '%3'")
                          .arg(v.toString(), QString::fromLatin1(target), f.FieldName()));
}

bool IsDateType(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftDateTime || t == TFieldType::ftTime ||
         t == TFieldType::ftTimeStamp;
}

} // namespace

double DateTimeToTDateTime(const QDateTime &pDtValue) {
  const qint64 days = kDateTimeEpoch.daysTo(pDtValue.date());
  const double fraction = pDtValue.time().msecsSinceStartOfDay() / 86400000.0;
  // Before the epoch the fraction is still counted forwards from midnight, but the
  // number's sign carries the day: -1.25 is 29 December 1899, 06:00.
  return days >= 0 ? days + fraction : days - fraction;
}

QDateTime TDateTimeToDateTime(double pDoValue) {
  // Far past year 9999 either way: no calendar day, and no integer day count.
  if (!(std::fabs(pDoValue) < 1e8))
    throw EConvertError(
        QStringLiteral("%1 no es una fecha válida.").arg(QString::number(pDoValue, 'g', 15)));
  const double whole = std::trunc(pDoValue);
  const double fraction = std::fabs(pDoValue - whole);
  qint64 msecs = std::llround(fraction * 86400000.0);
  qint64 days = static_cast<qint64>(whole);
  if (msecs >= 86400000) {
    msecs -= 86400000;
    days += pDoValue >= 0 ? 1 : -1;
  }
  return QDateTime(kDateTimeEpoch.addDays(days),
                   QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

quint64 NewDataVersion() {
  static std::atomic<quint64> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- TField ----

TField::TField(TDataSet *pDataSet, TFieldDef pDef) : m_dataSet(pDataSet), m_def(std::move(pDef)) {}

int TField::Index() const {
  for (int i = 0; i < m_dataSet->FieldCount(); ++i)
    if (m_dataSet->Field(i) == this)
      return i;
  return -1;
}

QVariant TField::Value() const {
  return m_dataSet->CurrentValue(m_column);
}

bool TField::IsNull() const {
  return IsNullVariant(Value());
}

QString TField::AsString() const {
  const QVariant v = Value();
  if (IsNullVariant(v))
    return {};
  if (v.typeId() == QMetaType::QByteArray)
    return QString::fromLatin1(v.toByteArray());
  if (v.typeId() == QMetaType::Double) {
    // Whole numbers stored as float print without a fraction, as the original does.
    const double d = v.toDouble();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
      return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', 15);
  }
  if (v.typeId() == QMetaType::Bool)
    return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  return v.toString();
}

int TField::AsInteger() const {
  const qint64 n = AsLargeInt();
  if (n < INT32_MIN || n > INT32_MAX)
    ThrowConvert(*this, Value(), "Integer");
  return static_cast<int>(n);
}

qint64 TField::AsLargeInt() const {
  const QVariant v = Value();
  if (IsNullVariant(v))
    return 0;
  switch (v.typeId()) {
  case QMetaType::Int:
  case QMetaType::LongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::UInt:
    return v.toLongLong();
  default:
    break;
  }
  bool ok = false;
  if (v.typeId() == QMetaType::Double) {
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
      ThrowConvert(*this, v, "Integer");
    return std::llround(d);
  }
  const qint64 n = v.toString().trimmed().toLongLong(&ok);
  if (!ok)
    ThrowConvert(*this, v, "Integer");
  return n;
}

double TField::AsFloat() const {
  const QVariant v = Value();
  if (IsNullVariant(v))
    return 0.0;
  bool ok = false;
  const double d = v.typeId() == QMetaType::QDateTime ? DateTimeToTDateTime(v.toDateTime())
                                                      : v.toString().trimmed().toDouble(&ok);
  if (v.typeId() == QMetaType::QDateTime)
    return d;
  if (!ok)
    ThrowConvert(*this, v, "Float");
  return d;
}

double TField::AsDateTime() const {
  const QVariant v = Value();
  if (IsNullVariant(v))
    return 0.0;
  switch (v.typeId()) {
  case QMetaType::QDateTime:
    return DateTimeToTDateTime(v.toDateTime());
  case QMetaType::QDate:
    return DateTimeToTDateTime(QDateTime(v.toDate(), QTime(0, 0)));
  case QMetaType::Double:
  case QMetaType::Int:
  case QMetaType::LongLong:
    return v.toDouble();
  default:
    break;
  }
  const QString text = v.toString().trimmed();
  QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!dt.isValid())
    dt = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
  if (!dt.isValid())
    ThrowConvert(*this, v, "DateTime");
  return DateTimeToTDateTime(dt);
}

bool TField::AsBoolean() const {
  const QVariant v = Value();
  if (IsNullVariant(v))
    return false;
  if (v.typeId() == QMetaType::Bool)
    return v.toBool();
  const QString s = v.toString().trimmed().toUpper();
  if (s == QLatin1String("TRUE") || s == QLatin1String("T") || s == QLatin1String("S") ||
      s == QLatin1String("1"))
    return true;
  if (s == QLatin1String("FALSE") || s == QLatin1String("F") || s == QLatin1String("N") ||
      s == QLatin1String("0"))
    return false;
  ThrowConvert(*this, v, "Boolean");
}

QByteArray TField::AsBytes() const {
  const QVariant v = Value();
  if (IsNullVariant(v))
    return {};
  if (v.typeId() == QMetaType::QByteArray)
    return v.toByteArray();
  return v.toString().toUtf8();
}

void TField::SetAsDateTime(double pDoValue) {
  SetValue(TDateTimeToDateTime(pDoValue));
}

void TField::SetValue(const QVariant &pVaValue) {
  const auto state = m_dataSet->State();
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)
    throw EDatabaseError(QStringLiteral("%1: el conjunto de datos no está en modo de edición")
                             .arg(m_dataSet->Name()));
  QVariant v = pVaValue;
  if (!IsNullVariant(v) && IsDateType(m_def.DataType) && v.typeId() == QMetaType::Double)
    v = TDateTimeToDateTime(v.toDouble());
  m_dataSet->SetCurrentValue(m_column, v);
}

// ---- TParams ----

TParam &TParams::Add(const QString &pStName, TFieldType pDataType, const QVariant &pVaValue) {
  m_items.push_back(TParam{pStName, pDataType, pVaValue});
  return m_items.back();
}

TParam *TParams::FindParam(const QString &pStName) {
  for (auto &p : m_items)
    if (p.Name.compare(pStName, Qt::CaseInsensitive) == 0)
      return &p;
  return nullptr;
}

const TParam *TParams::FindParam(const QString &pStName) const {
  return const_cast<TParams *>(this)->FindParam(pStName);
}

const TParam *TParams::FindParam(QLatin1String pStName) const {
  for (const auto &p : m_items)
    if (p.Name.compare(pStName, Qt::CaseInsensitive) == 0)
      return &p;
  return nullptr;
}

TParam &TParams::ParamByName(const QString &pStName) {
  if (TParam *p = FindParam(pStName))
    return *p;
  throw EDatabaseError(QStringLiteral("Parámetro '%1' no encontrado").arg(pStName));
}

// ---- TDataSet ----

TDataSet::TDataSet(QObject *pParent) : QObject(pParent) {}

TDataSet::~TDataSet() = default;

void TDataSet::CheckActive() const {
  if (!Active())
    throw EDatabaseError(QStringLiteral("%1: el conjunto de datos no está abierto").arg(Name()));
}

void TDataSet::Open() {
  if (Active())
    return;
  const quint64 known = DoPacketVersion();
  if (known != 0 && known == m_sourceVersion && !m_closedRows.empty()) {
    // The source still holds the packet these rows came from: nothing to fetch or copy.
    m_rows = std::move(m_closedRows);
    m_closedRows.clear();
    BindFields(true);
  } else {
    m_closedRows.clear();
    TDataPacket packet = DoOpen();
    const bool samePacket = packet.Version != 0 && packet.Version == m_sourceVersion;
    m_fieldDefs = std::move(packet.FieldDefs);
    m_rows = std::move(packet.Rows);
    for (auto &row : m_rows)
      while (row.size() < static_cast<qsizetype>(m_fieldDefs.size()))
        row.append(QVariant());
    // Fields that do not bind leave the dataset closed, without the rows.
    auto undo = qScopeGuard([this] {
      m_rows.clear();
      m_sourceVersion = 0;
      DoClose();
    });
    BindFields(samePacket);
    undo.dismiss();
    if (!samePacket)
      m_dataVersion = NewDataVersion();
    m_sourceVersion = packet.Version;
  }
  m_state = TDataSetState::dsBrowse;
  m_cursor = 0;
  m_bof = true;
  m_eof = m_rows.empty();
  emit StateChanged();
  emit Scrolled();
}

void TDataSet::BindFields(bool pBoSamePacket) {
  const bool persistent = !m_fields.empty();
  if (!persistent && pBoSamePacket && m_spareFields.size() == m_fieldDefs.size()) {
    // The same packet again: the fields of the last open already describe it.
    for (const auto &field : m_spareFields)
      if (!field->m_displayLabel.isEmpty())
        field->m_displayLabel.clear();
    m_fields.swap(m_spareFields);
    m_autoFields = true;
    return;
  }
  if (!persistent) {
    // Reopening the same statement is the common case: the field objects of the last open
    // are made new again from the definitions rather than allocated anew.
    for (size_t c = 0; c < m_fieldDefs.size(); ++c) {
      if (c < m_spareFields.size()) {
        m_spareFields[c]->m_def = m_fieldDefs[c];
        m_spareFields[c]->m_displayLabel.clear();
        m_spareFields[c]->m_column = static_cast<int>(c);
        m_fields.push_back(std::move(m_spareFields[c]));
      } else {
        m_fields.push_back(std::make_unique<TField>(this, m_fieldDefs[c]));
        m_fields.back()->m_column = static_cast<int>(c);
      }
    }
    m_spareFields.clear();
    m_autoFields = true;
    return;
  }
  for (size_t i = 0; i < m_fields.size(); ++i) {
    TField *field = m_fields[i].get();
    field->m_column = -1;
    // Persistent fields usually stand in the statement's own order.
    if (i < m_fieldDefs.size() && m_fieldDefs[i].Name == field->m_def.Name) {
      field->m_column = static_cast<int>(i);
      continue;
    }
    for (size_t c = 0; c < m_fieldDefs.size(); ++c) {
      if (m_fieldDefs[c].Name.compare(field->m_def.Name, Qt::CaseInsensitive) == 0) {
        field->m_column = static_cast<int>(c);
        break;
      }
    }
    if (field->m_column < 0)
      throw EDatabaseError(
          QStringLiteral("%1: Campo '%2' no encontrado").arg(Name(), field->FieldName()));
  }
}

void TDataSet::Close() {
  if (!Active())
    return;
  DoClose();
  // Rows as the source gave them are kept for a reopen of the same packet (they share the
  // source's copy); any others go.
  if (m_sourceVersion != 0 && DoPacketVersion() == m_sourceVersion)
    m_closedRows = std::move(m_rows);
  m_rows.clear();
  m_savedRecord.clear();
  if (m_autoFields) {
    m_spareFields = std::move(m_fields);
    m_fields.clear();
    m_autoFields = false;
  }
  m_state = TDataSetState::dsInactive;
  m_cursor = 0;
  m_eof = m_bof = true;
  emit StateChanged();
}

void TDataSet::First() {
  CheckActive();
  m_cursor = 0;
  m_bof = true;
  m_eof = m_rows.empty();
  emit Scrolled();
}

void TDataSet::Last() {
  CheckActive();
  m_cursor = m_rows.empty() ? 0 : static_cast<int>(m_rows.size()) - 1;
  m_eof = true;
  m_bof = m_rows.empty();
  emit Scrolled();
}

void TDataSet::Next() {
  CheckActive();
  if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
    Post();
  if (m_cursor + 1 < static_cast<int>(m_rows.size())) {
    ++m_cursor;
    m_bof = false;
  } else {
    m_eof = true;
  }
  emit Scrolled();
}

void TDataSet::Prior() {
  CheckActive();
  if (m_cursor > 0) {
    --m_cursor;
    m_eof = false;
  } else {
    m_bof = true;
  }
  emit Scrolled();
}

void TDataSet::MoveTo(int pInRow) {
  CheckActive();
  if (pInRow < 0 || pInRow >= static_cast<int>(m_rows.size()))
    return;
  m_cursor = pInRow;
  m_eof = m_bof = false;
  emit Scrolled();
}

bool TDataSet::Eof() const {
  return !Active() || m_eof;
}
bool TDataSet::Bof() const {
  return !Active() || m_bof;
}

QVariant TDataSet::CurrentValue(int pInColumn) const {
  if (!Active() || m_rows.empty() || pInColumn < 0)
    return {};
  const auto &row = m_rows.at(static_cast<size_t>(m_cursor));
  return pInColumn < row.size() ? row.at(pInColumn) : QVariant();
}

void TDataSet::Changed() {
  m_dataVersion = NewDataVersion();
  m_sourceVersion = 0;
}

void TDataSet::SetCurrentValue(int pInColumn, const QVariant &pVaValue) {
  if (!Active() || m_rows.empty() || pInColumn < 0)
    return;
  Changed();
  m_rows.at(static_cast<size_t>(m_cursor))[pInColumn] = pVaValue;
  emit DataChanged();
}

void TDataSet::Insert() {
  CheckActive();
  if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
    Post();
  QVariantList record;
  for (size_t i = 0; i < m_fieldDefs.size(); ++i)
    record.append(QVariant());
  Changed();
  m_rows.push_back(record);
  m_cursor = static_cast<int>(m_rows.size()) - 1;
  m_eof = m_bof = false;
  m_state = TDataSetState::dsInsert;
  emit StateChanged();
  if (OnNewRecord) {
    // A handler that fails cancels the insert it was called for.
    auto undo = qScopeGuard([this] { Cancel(); });
    OnNewRecord(*this);
    undo.dismiss();
  }
  emit DataChanged();
}

void TDataSet::Edit() {
  CheckActive();
  if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
    return;
  if (m_rows.empty())
    throw EDatabaseError(QStringLiteral("%1: no hay registro para editar").arg(Name()));
  m_savedRecord = m_rows.at(static_cast<size_t>(m_cursor));
  m_state = TDataSetState::dsEdit;
  emit StateChanged();
}

void TDataSet::Post() {
  CheckActive();
  if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
    return;
  for (const auto &field : m_fields)
    if (field->Required() && field->IsNull())
      throw EDatabaseError(
          QStringLiteral("El campo '%1' debe tener un valor").arg(field->FieldName()));
  const bool inserted = m_state == TDataSetState::dsInsert;
  DoAfterPost(m_cursor, inserted);
  m_savedRecord.clear();
  m_state = TDataSetState::dsBrowse;
  emit StateChanged();
  emit DataChanged();
}

void TDataSet::Cancel() {
  if (m_state == TDataSetState::dsInsert) {
    m_rows.erase(m_rows.begin() + m_cursor);
    if (m_cursor >= static_cast<int>(m_rows.size()))
      m_cursor = m_rows.empty() ? 0 : static_cast<int>(m_rows.size()) - 1;
    m_eof = m_rows.empty();
  } else if (m_state == TDataSetState::dsEdit) {
    m_rows.at(static_cast<size_t>(m_cursor)) = m_savedRecord;
  } else {
    return;
  }
  Changed();
  m_savedRecord.clear();
  m_state = TDataSetState::dsBrowse;
  emit StateChanged();
  emit DataChanged();
}

void TDataSet::Delete() {
  CheckActive();
  if (m_rows.empty())
    return;
  if (m_state == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  DoBeforeDelete(m_cursor);
  Changed();
  QVariantList row = m_rows.at(static_cast<size_t>(m_cursor));
  m_rows.erase(m_rows.begin() + m_cursor);
  if (m_cursor >= static_cast<int>(m_rows.size()))
    m_cursor = m_rows.empty() ? 0 : static_cast<int>(m_rows.size()) - 1;
  m_eof = m_rows.empty();
  m_state = TDataSetState::dsBrowse;
  DoAfterDelete(row);
  emit DataChanged();
}

TField *TDataSet::FindField(const QString &pStName) const {
  // Names are nearly always asked as they were defined: the exact test is the cheap one.
  for (const auto &field : m_fields)
    if (field->FieldName() == pStName ||
        field->FieldName().compare(pStName, Qt::CaseInsensitive) == 0)
      return field.get();
  return nullptr;
}

TField *TDataSet::FieldByName(const QString &pStName) const {
  if (TField *f = FindField(pStName))
    return f;
  throw EDatabaseError(QStringLiteral("%1: Campo '%2' no encontrado").arg(Name(), pStName));
}

TField *TDataSet::CreateField(const TFieldDef &pDef, const QString &pStDisplayLabel) {
  if (Active())
    throw EDatabaseError(
        QStringLiteral("%1: no se pueden crear campos con el conjunto abierto").arg(Name()));
  if (m_autoFields) {
    m_fields.clear();
    m_autoFields = false;
  }
  Changed();
  auto field = std::make_unique<TField>(this, pDef);
  field->SetDisplayLabel(pStDisplayLabel);
  m_fields.push_back(std::move(field));
  return m_fields.back().get();
}

void TDataSet::ClearFields() {
  if (Active())
    throw EDatabaseError(
        QStringLiteral("%1: no se pueden quitar campos con el conjunto abierto").arg(Name()));
  Changed();
  m_fields.clear();
  m_autoFields = false;
}

QStringList *TDataSet::StringsProperty(const QString &pStName) {
  Q_UNUSED(pStName);
  return nullptr;
}

void TDataSet::ReplaceRows(std::vector<QVariantList> pRows) {
  Changed();
  m_rows = std::move(pRows);
  m_cursor = 0;
  m_bof = true;
  m_eof = m_rows.empty();
  emit Scrolled();
}

// ---- TMemDataSet ----

void TMemDataSet::DoAfterPost(int pInRow, bool pBoInserted) {
  // Keep the packet in step so that a reopen shows what was posted.
  const QVariantList &row = Rows().at(static_cast<size_t>(pInRow));
  m_packet.Version = NewDataVersion();
  if (pBoInserted)
    m_packet.Rows.push_back(row);
  else if (pInRow < static_cast<int>(m_packet.Rows.size()))
    m_packet.Rows[static_cast<size_t>(pInRow)] = row;
}

} // namespace zplexar::data

#include "platform/data/Provider.h"

namespace zplexar::data {
IProviderConnection::~IProviderConnection() = default;
} // namespace zplexar::data
