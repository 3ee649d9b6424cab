// Support: whole files read into, and written from, byte arrays.
//
// Both routines close the file before any error leaves them. Errors are
// EInOutError with the system's reason and its errno as ErrorCode().
#pragma once

#include <QByteArray>
#include <QString>

namespace zplexar::support {

/// All bytes of the file, read in blocks of at most 1024 bytes. An empty file
/// gives an empty array; a file that shrinks while read gives the bytes read.
/// Throws EInOutError "No se puede abrir el archivo '<name>': <reason>" or
/// "No se puede leer el archivo '<name>': <reason>".
QByteArray ReadFileBytes(const QString &pStFileName);

/// Creates or truncates the file and writes all bytes to it. Throws
/// EInOutError "No se puede crear el archivo '<name>': <reason>" or
/// "No se puede escribir el archivo '<name>': <reason>".
void WriteFileBytes(const QByteArray &pByBytes, const QString &pStFileName);

} // namespace zplexar::support
