#include "server/DataObject.h"

#include "platform/rtl/Exception.h"

#include <QDate>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace zplexar::server {

using data::TFieldType;
using rtl::EConvertError;

QByteArray DecodeBase64(const QString &pStText) {
  QByteArray text = pStText.toLatin1();
  text.replace('\r', "").replace('\n', "").replace(' ', "");
  static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$"));
  if (!alphabet.match(QString::fromLatin1(text)).hasMatch() || text.size() % 4 == 1)
    throw EConvertError(QStringLiteral("El texto Base64 no es válido"));
  while (text.size() % 4 != 0)
    text.append('=');
  const auto decoded =
      QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    throw EConvertError(QStringLiteral("El texto Base64 no es válido"));
  return *decoded;
}

namespace {

QVariant ValueOf(const QString &pStName, TFieldType pType, const QString &pStText) {
  const auto bad = [&] {
    return EConvertError(
        QStringLiteral("El valor '%1' del parámetro %2 no es válido").arg(pStText, pStName));
  };
  switch (pType) {
  case TFieldType::ftDate:
  case TFieldType::ftDateTime: {
    const QStringList parts = pStText.split(QLatin1Char('|'));
    bool okY = false;
    bool okM = false;
    bool okD = false;
    const QDate date = parts.size() == 3
                           ? QDate(parts[0].toInt(&okY), parts[1].toInt(&okM), parts[2].toInt(&okD))
                           : QDate();
    if (!okY || !okM || !okD || !date.isValid())
      throw bad();
    return pType == TFieldType::ftDate ? QVariant(date) : QVariant(date.startOfDay());
  }
  case TFieldType::ftSmallint:
  case TFieldType::ftInteger:
  case TFieldType::ftWord:
  case TFieldType::ftLargeint: {
    bool ok = false;
    const qlonglong value = pStText.trimmed().toLongLong(&ok);
    if (!ok)
      throw bad();
    return pType == TFieldType::ftLargeint ? QVariant(value) : QVariant(static_cast<int>(value));
  }
  case TFieldType::ftFloat:
  case TFieldType::ftCurrency:
  case TFieldType::ftBCD: {
    QString text = pStText.trimmed();
    // The client writes numbers with its own decimal separator.
    if (!text.contains(QLatin1Char('.')))
      text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
      throw bad();
    return value;
  }
  default:
    return pStText;
  }
}

} // namespace

data::TParams ParseParamsInfo(const QString &pStBase64) {
  data::TParams params;
  if (pStBase64.trimmed().isEmpty())
    return params;
  // The client encodes each character of the XML text as one byte.
  const QString xml = QString::fromLatin1(DecodeBase64(pStBase64));
  QXmlStreamReader reader(xml);
  bool root = false;
  while (reader.readNextStartElement()) {
    if (!root) {
      if (reader.name() != QLatin1String("ParamsInfo"))
        throw EConvertError(QStringLiteral("El documento de parámetros no es ParamsInfo"));
      root = true;
      continue;
    }
    if (reader.name() != QLatin1String("ParamNode")) {
      reader.skipCurrentElement();
      continue;
    }
    QString type;
    QString name;
    QString value;
    while (reader.readNextStartElement()) {
      const QString element = reader.name().toString();
      const QString text = reader.readElementText();
      if (element == QLatin1String("DataType"))
        type = text;
      else if (element == QLatin1String("DataName"))
        name = text;
      else if (element == QLatin1String("DataValue"))
        value = text;
    }
    if (reader.hasError())
      break;
    if (name.trimmed().isEmpty())
      throw EConvertError(QStringLiteral("Un parámetro del documento no tiene nombre"));
    bool ok = false;
    const int code = type.trimmed().toInt(&ok);
    if (!ok)
      throw EConvertError(
          QStringLiteral("El tipo '%1' del parámetro %2 no es válido").arg(type, name));
    const auto fieldType = static_cast<TFieldType>(code);
    params.Add(name.trimmed(), fieldType, ValueOf(name, fieldType, value));
  }
  if (reader.hasError() || !root)
    throw EConvertError(QStringLiteral("El documento de parámetros no es un XML válido"));
  return params;
}

} // namespace zplexar::server
