// Application server: maintenance of the users who may sign in.
#pragma once

#include "server/Storage.h"

#include <QList>
#include <QString>

namespace zplexar::server {

/// Creates the user pStCodUsua (upper-cased) or, when it exists, replaces its
/// name, password, audit flag and companies. The password is stored as a
/// salted PBKDF2-HMAC-SHA256 hash with pInIterations (DefaultPbkdf2Iterations()
/// when 0). Runs in one transaction; throws EDatabaseError for an unknown
/// company or a code longer than 8 characters.
void GuardarUsuario(IStorage &pStorage, const QString &pStCodUsua, const QString &pStNomUsua,
                    const QString &pStPassword, bool pBoAudita, const QList<int> &pEmpresas,
                    int pInIterations = 0);

} // namespace zplexar::server
