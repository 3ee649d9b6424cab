// Application server: password hashing and the sign-in slowdown.
//
// Passwords are stored as salted PBKDF2-HMAC-SHA256 (OpenSSL) with the
// iteration count kept beside the hash, so the cost can be raised later
// without invalidating stored hashes. Comparison is constant-time.
#pragma once

#include <QByteArray>
#include <QString>

namespace zplexar::server {

struct TPasswordHash {
  QByteArray Hash;
  QByteArray Salt;
  int Iterations = 0;
};

/// The iteration count for new hashes: ZPLEXAR_PBKDF2_ITERATIONS when set to a
/// positive number, else 600000.
int DefaultPbkdf2Iterations();

/// Hashes pStPassword (UTF-8) with a fresh random 16-byte salt. Throws
/// rtl::Exception when OpenSSL fails.
TPasswordHash HashPassword(const QString &pStPassword, int pInIterations);

/// True when pStPassword hashes to pStored; false also for a malformed record
/// (empty hash or salt, iterations below 1).
bool VerifyPassword(const QString &pStPassword, const TPasswordHash &pStored);

/// Milliseconds to wait before checking the next sign-in of a user who has
/// failed pInFailures times in a row: 0 for none, then pInBaseMs doubled per
/// further failure, never above pInMaxMs.
int LoginDelayMs(int pInFailures, int pInBaseMs, int pInMaxMs);

/// The base and ceiling of the slowdown: ZPLEXAR_LOGIN_DELAY_MS (default 250)
/// and eight seconds above it at most (ZPLEXAR_LOGIN_DELAY_MAX_MS, default 8000).
int LoginDelayBaseMs();
int LoginDelayMaxMs();

} // namespace zplexar::server
