/*
 * Turns Qt variants, parameters, data packets, delta rows and apply results into CBOR and back,
 * and cuts a byte stream into length-prefixed frames that each hold one CBOR map. The encoder and
 * decoder of a pair rely on the same array positions and map keys, so they have to change
 * together. On the way in, TFrameDecoder::Next yields a map, and the FromCbor functions rebuild
 * structures from its parts. They check shape and range through small helpers, where a mismatch
 * throws EDatabaseError. The converters keep no state between calls; only the frame decoder does,
 * in its buffer.
 */
#include "server/Protocol.h"

#include "platform/rtl/Exception.h"

#include <QCborArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QtEndian>

#include <limits>

namespace zplexar::server::protocol {

using rtl::EDatabaseError;

namespace {

// Private tags (first-come range of the CBOR registry) keep dates and times
// apart from text, in the local time the storages use.
constexpr QCborTag kTagDate = static_cast<QCborTag>(40100);
constexpr QCborTag kTagDateTime = static_cast<QCborTag>(40101);
constexpr QCborTag kTagTime = static_cast<QCborTag>(40102);

// Being noreturn lets value-returning functions and switch cases end in this call without a return
// or break after it.
[[noreturn]] void Malformed() {
  throw EDatabaseError(QStringLiteral("Mensaje mal formado en la conexión"));
}

// The depth starts at 0 and grows by one per list or map, which bounds the recursion. In a list
// holding a list, the outer one is at 0, the inner at 1 and its items at 2. A value at exactly
// kMaxDepth is still accepted.
QCborValue ToCborAt(const QVariant &pVaValue, int pInDepth) {
  if (pInDepth > kMaxDepth)
    Malformed();
  // A null variant that still carries a type is sent as plain null, so the receiver gets an
  // invalid QVariant and the type is lost.
  if (!pVaValue.isValid() || pVaValue.isNull())
    return QCborValue(QCborValue::Null);
  switch (pVaValue.typeId()) {
  case QMetaType::Bool:
    return QCborValue(pVaValue.toBool());
  case QMetaType::Int:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::UInt:
  case QMetaType::Long:
  case QMetaType::LongLong:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
    return QCborValue(pVaValue.toLongLong());
  case QMetaType::ULong:
  case QMetaType::ULongLong:
    // CBOR integers in Qt are signed 64-bit, so a larger unsigned value travels as a double and
    // may be rounded: 9223372036854775807 stays an integer, 18446744073709551615 arrives as the
    // double 18446744073709551616.
    if (pVaValue.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
      return QCborValue(pVaValue.toDouble());
    return QCborValue(pVaValue.toLongLong());
  case QMetaType::Double:
  case QMetaType::Float:
    return QCborValue(pVaValue.toDouble());
  case QMetaType::QString:
    return QCborValue(pVaValue.toString());
  case QMetaType::QByteArray:
    return QCborValue(pVaValue.toByteArray());
  case QMetaType::QDate:
    return QCborValue(kTagDate, pVaValue.toDate().toString(Qt::ISODate));
  case QMetaType::QDateTime:
    return QCborValue(kTagDateTime, pVaValue.toDateTime().toString(Qt::ISODateWithMs));
  case QMetaType::QTime:
    return QCborValue(kTagTime, pVaValue.toTime().toString(Qt::ISODateWithMs));
  case QMetaType::QStringList:
  // A QStringList comes back as a QVariantList, since the CBOR array does not record which of the
  // two it was.
  case QMetaType::QVariantList: {
    QCborArray array;
    for (const QVariant &item : pVaValue.toList())
      array.append(ToCborAt(item, pInDepth + 1));
    return array;
  }
  case QMetaType::QVariantMap: {
    QCborMap map;
    const QVariantMap values = pVaValue.toMap();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
      map.insert(it.key(), ToCborAt(it.value(), pInDepth + 1));
    return map;
  }
  default:
    throw EDatabaseError(QStringLiteral("Tipo de valor no admitido en la conexión: %1")
                             .arg(QLatin1String(pVaValue.typeName())));
  }
}

QVariant FromCborAt(const QCborValue &pValue, int pInDepth) {
  if (pInDepth > kMaxDepth)
    Malformed();
  switch (pValue.type()) {
  case QCborValue::Null:
  case QCborValue::Undefined:
    return QVariant();
  case QCborValue::False:
    return QVariant(false);
  case QCborValue::True:
    return QVariant(true);
  // The sender's integer width is not kept: a 64-bit 5 comes back as int, while 3000000000 does
  // not fit and comes back as qlonglong. Callers should not depend on the exact integer type.
  case QCborValue::Integer: {
    const qint64 value = pValue.toInteger();
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
      return QVariant(static_cast<int>(value));
    return QVariant(static_cast<qlonglong>(value));
  }
  case QCborValue::Double:
    return QVariant(pValue.toDouble());
  case QCborValue::String:
    return QVariant(pValue.toString());
  case QCborValue::ByteArray:
    return QVariant(pValue.toByteArray());
  case QCborValue::Array: {
    QVariantList list;
    const QCborArray array = pValue.toArray();
    list.reserve(array.size());
    for (const QCborValue &item : array)
      list.append(FromCborAt(item, pInDepth + 1));
    return list;
  }
  case QCborValue::Map: {
    QVariantMap map;
    const QCborMap cbor = pValue.toMap();
    for (auto it = cbor.cbegin(); it != cbor.cend(); ++it) {
      if (!it.key().isString())
        Malformed();
      map.insert(it.key().toString(), FromCborAt(it.value(), pInDepth + 1));
    }
    return map;
  }
  // Only text under one of the three private tags is accepted. Text that does not parse gives an
  // invalid date or time, not an exception.
  case QCborValue::Tag: {
    const QCborValue inner = pValue.taggedValue();
    if (!inner.isString())
      Malformed();
    const QString text = inner.toString();
    if (pValue.tag() == kTagDate)
      return QVariant(QDate::fromString(text, Qt::ISODate));
    if (pValue.tag() == kTagDateTime)
      return QVariant(QDateTime::fromString(text, Qt::ISODateWithMs));
    if (pValue.tag() == kTagTime)
      return QVariant(QTime::fromString(text, Qt::ISODateWithMs));
    Malformed();
  }
  // Tags that Qt itself converts while parsing, such as its standard date-time or UUID, have their
  // own value types and end here, as do other simple types.
  default:
    Malformed();
  }
}

// The check matters because toArray() gives an empty array for any other type. A key absent from a
// map reads as undefined, so it is refused here instead of passing as an empty list.
QCborArray ArrayOf(const QCborValue &pValue) {
  if (!pValue.isArray())
    Malformed();
  return pValue.toArray();
}

QCborMap MapOf(const QCborValue &pValue) {
  if (!pValue.isMap())
    Malformed();
  return pValue.toMap();
}

QString TextOf(const QCborValue &pValue) {
  if (!pValue.isString())
    Malformed();
  return pValue.toString();
}

// The range is tested on the 64-bit value before narrowing, so 2147483648 is refused instead of
// wrapping to a negative int.
int IntOf(const QCborValue &pValue) {
  if (!pValue.isInteger() || pValue.toInteger() < std::numeric_limits<int>::min() ||
      pValue.toInteger() > std::numeric_limits<int>::max())
    Malformed();
  return static_cast<int>(pValue.toInteger());
}

data::TFieldType TypeOf(const QCborValue &pValue) {
  const int type = IntOf(pValue);
  if (type < 0 || type > 1000)
    Malformed();
  return static_cast<data::TFieldType>(type);
}

// MapOf comes first so that null is refused: a row side without values must be sent as an empty
// map.
QVariantMap ValuesOf(const QCborValue &pValue) {
  const QVariant values = FromCbor(MapOf(pValue));
  return values.toMap();
}

} // namespace

QCborValue ToCbor(const QVariant &pVaValue) {
  return ToCborAt(pVaValue, 0);
}

QVariant FromCbor(const QCborValue &pValue) {
  return FromCborAt(pValue, 0);
}

QCborValue ParamsToCbor(const data::TParams &pParams) {
  QCborArray array;
  // The field type travels as its enumerator's number, so renumbering TFieldType changes the
  // format for both ends.
  for (const auto &param : pParams)
    array.append(QCborArray{param.Name, static_cast<int>(param.DataType), ToCbor(param.Value)});
  return array;
}

data::TParams ParamsFromCbor(const QCborValue &pValue) {
  data::TParams params;
  for (const QCborValue &item : ArrayOf(pValue)) {
    const QCborArray param = ArrayOf(item);
    if (param.size() != 3)
      Malformed();
    params.Add(TextOf(param.at(0)), TypeOf(param.at(1)), FromCbor(param.at(2)));
  }
  return params;
}

QCborValue PacketToCbor(const data::TDataPacket &pPacket) {
  QCborArray fields;
  for (const auto &def : pPacket.FieldDefs)
    fields.append(QCborArray{def.Name, static_cast<int>(def.DataType), def.Size, def.Required,
                             def.FixedChar});
  QCborArray rows;
  // Cells carry no names; their position ties them to the field list. Two fields and three rows
  // give three arrays of two cells.
  for (const auto &row : pPacket.Rows) {
    QCborArray cells;
    for (const QVariant &value : row)
      cells.append(ToCbor(value));
    rows.append(cells);
  }
  return QCborMap{{QStringLiteral("fields"), fields}, {QStringLiteral("rows"), rows}};
}

data::TDataPacket PacketFromCbor(const QCborValue &pValue) {
  const QCborMap map = MapOf(pValue);
  data::TDataPacket packet;
  for (const QCborValue &item : ArrayOf(map.value(QStringLiteral("fields")))) {
    const QCborArray field = ArrayOf(item);
    if (field.size() != 5 || !field.at(3).isBool() || !field.at(4).isBool())
      Malformed();
    packet.FieldDefs.push_back(data::TFieldDef{TextOf(field.at(0)), TypeOf(field.at(1)),
                                               IntOf(field.at(2)), field.at(3).toBool(),
                                               field.at(4).toBool()});
  }
  const QCborArray rows = ArrayOf(map.value(QStringLiteral("rows")));
  packet.Rows.reserve(static_cast<size_t>(rows.size()));
  for (const QCborValue &item : rows) {
    const QCborArray cells = ArrayOf(item);
    // Every row must be as wide as the field list, so code using the packet can index a row by
    // field position.
    if (cells.size() != static_cast<qsizetype>(packet.FieldDefs.size()))
      Malformed();
    QVariantList row;
    row.reserve(cells.size());
    for (const QCborValue &cell : cells)
      row.append(FromCborAt(cell, 1));
    packet.Rows.push_back(std::move(row));
  }
  return packet;
}

QCborValue DeltaToCbor(const std::vector<data::TDeltaRow> &pDelta) {
  QCborArray array;
  for (const auto &row : pDelta)
    array.append(QCborArray{static_cast<int>(row.Kind), ToCbor(row.Values), ToCbor(row.OldValues)});
  return array;
}

std::vector<data::TDeltaRow> DeltaFromCbor(const QCborValue &pValue) {
  std::vector<data::TDeltaRow> delta;
  for (const QCborValue &item : ArrayOf(pValue)) {
    const QCborArray row = ArrayOf(item);
    if (row.size() != 3)
      Malformed();
    const int kind = IntOf(row.at(0));
    // This relies on Insert being the lowest and Delete the highest enumerator; a kind added
    // outside that range would be refused here.
    if (kind < static_cast<int>(data::TDeltaRow::TKind::Insert) ||
        kind > static_cast<int>(data::TDeltaRow::TKind::Delete))
      Malformed();
    data::TDeltaRow delta_row;
    delta_row.Kind = static_cast<data::TDeltaRow::TKind>(kind);
    delta_row.Values = ValuesOf(row.at(1));
    delta_row.OldValues = ValuesOf(row.at(2));
    delta.push_back(std::move(delta_row));
  }
  return delta;
}

QCborValue ApplyResultToCbor(const data::TApplyResult &pResult) {
  QCborArray errors;
  for (const QString &error : pResult.Errors)
    errors.append(error);
  QCborArray failed;
  for (int index : pResult.FailedIndexes)
    failed.append(index);
  return QCborArray{pResult.ErrorCount, errors, failed};
}

data::TApplyResult ApplyResultFromCbor(const QCborValue &pValue) {
  const QCborArray array = ArrayOf(pValue);
  if (array.size() != 3)
    Malformed();
  data::TApplyResult result;
  // The count is taken as sent and is not compared with the lengths of the two lists.
  result.ErrorCount = IntOf(array.at(0));
  for (const QCborValue &error : ArrayOf(array.at(1)))
    result.Errors.append(TextOf(error));
  for (const QCborValue &index : ArrayOf(array.at(2)))
    result.FailedIndexes.push_back(IntOf(index));
  return result;
}

// The four-byte big-endian prefix counts the body only. A body of 300 bytes gets the prefix 00 00
// 01 2C and makes a frame of 304 bytes.
QByteArray EncodeFrame(const QCborMap &pMessage) {
  const QByteArray body = pMessage.toCborValue().toCbor();
  QByteArray frame(4, '\0');
  qToBigEndian(static_cast<quint32>(body.size()), frame.data());
  frame.append(body);
  return frame;
}

// Returns false, leaving the buffer and pMessage untouched, until a whole frame has arrived. One
// read may bring several frames, so call it until it returns false.
bool TFrameDecoder::Next(QCborMap &pMessage) {
  if (m_buffer.size() < 4)
    return false;
  const qint64 length = qFromBigEndian<quint32>(m_buffer.constData());
  // Tested before waiting for the body, so an oversized message is refused from its header alone.
  // The header stays in the buffer, so a further call on it throws again.
  if (length > m_maxFrame)
    throw EDatabaseError(QStringLiteral("El mensaje de %1 bytes supera el límite de %2 bytes")
                             .arg(length)
                             .arg(m_maxFrame));
  if (m_buffer.size() < 4 + length)
    return false;
  QCborParserError error;
  const QCborValue value = QCborValue::fromCbor(m_buffer.mid(4, length), &error);
  // The frame is removed before its content is judged, so a malformed body is consumed and the
  // buffer then starts at the next frame.
  m_buffer.remove(0, 4 + length);
  if (error.error != QCborError::NoError || !value.isMap())
    Malformed();
  pMessage = value.toMap();
  return true;
}

} // namespace zplexar::server::protocol
