// Application server: the data object of a generation.
//
// The client sends the master dataset's SQL text and its parameters as a
// "ParamsInfo" XML document encoded in Base64 without padding. Each
// "ParamNode" holds DataType (field-type ordinal), DataName and DataValue
// (dates as yyyy|mm|dd).
#pragma once

#include "platform/data/DataSet.h"

#include <QByteArray>
#include <QString>

namespace zplexar::server {

/// Decodes Base64 text with or without "=" padding. Throws rtl::EConvertError
/// "El texto Base64 no es válido" for characters outside the alphabet.
QByteArray DecodeBase64(const QString &pStText);

/// The parameters of a ParamsInfo document (given as Base64 text). An empty
/// text gives no parameters. Throws rtl::EConvertError with a Spanish message
/// for bad Base64, malformed XML, a node without DataName or a value that does
/// not fit its type.
data::TParams ParseParamsInfo(const QString &pStBase64);

} // namespace zplexar::server
