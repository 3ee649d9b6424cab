// Application server: maintenance of the users who may sign in.
#pragma once

#include "server/Storage.h"

#include <QList>
#include <QString>

namespace zplexar::server {

/// Creates the user pStCode (upper-cased) or, when it exists, replaces its
/// name, password, audit flag and companies. The password is stored as a
/// salted PBKDF2-HMAC-SHA256 hash with pInIterations (DefaultPbkdf2Iterations()
/// when 0). Runs in one transaction; throws EDatabaseError for an unknown
/// company or a code longer than 8 characters.
void SaveUser(IStorage &pStorage, const QString &pStCode, const QString &pStName,
              const QString &pStPassword, bool pBoAudit, const QList<int> &pCompanies,
              int pInIterations = 0);

} // namespace zplexar::server
