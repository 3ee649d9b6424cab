/*
 * Creates or overwrites a sign-in user together with the companies granted to it, as one
 * all-or-nothing write.
 */
#include "server/Users.h"

#include "platform/rtl/Exception.h"
#include "server/Password.h"

namespace zplexar::server {

using data::TFieldType;
using data::TParams;

void SaveUser(IStorage &pStorage, const QString &pStCode, const QString &pStName,
              const QString &pStPassword, bool pBoAudit, const QList<int> &pCompanies,
              int pInIterations) {
  // Length is checked after trimming and upper-casing: " ana " is stored as ANA and counts as 3
  // characters, while text of only spaces is refused as empty.
  const QString code = pStCode.trimmed().toUpper();
  if (code.isEmpty() || code.size() > 8)
    throw rtl::EDatabaseError(
        QStringLiteral("El código de usuario debe tener entre 1 y 8 caracteres"));
  // Hashed before the transaction opens, so the deliberately slow key derivation does not lengthen
  // it. A negative iteration count also selects the default.
  const TPasswordHash hash =
      HashPassword(pStPassword, pInIterations > 0 ? pInIterations : DefaultPbkdf2Iterations());
  TTransaction transaction(pStorage);
  TParams user;
  user.Add(QStringLiteral("U"), TFieldType::ftString, code);
  user.Add(QStringLiteral("N"), TFieldType::ftString, pStName);
  user.Add(QStringLiteral("H"), TFieldType::ftBlob, hash.Hash);
  user.Add(QStringLiteral("S"), TFieldType::ftBlob, hash.Salt);
  user.Add(QStringLiteral("I"), TFieldType::ftInteger, hash.Iterations);
  user.Add(QStringLiteral("A"), TFieldType::ftString,
           pBoAudit ? QStringLiteral("S") : QStringLiteral("N"));
  // One upsert serves both cases; NUM_FALL goes back to 0 for an existing user too.
  pStorage.Execute(
      QStringLiteral("INSERT INTO ZS_USUA (COD_USUA, NOM_USUA, HAS_PASS, SAL_PASS, NUM_ITER, "
                     "IND_AUDI, NUM_FALL) VALUES (:U, :N, :H, :S, :I, :A, 0) ON CONFLICT "
                     "(COD_USUA) DO UPDATE SET NOM_USUA = excluded.NOM_USUA, HAS_PASS = "
                     "excluded.HAS_PASS, SAL_PASS = excluded.SAL_PASS, NUM_ITER = "
                     "excluded.NUM_ITER, IND_AUDI = excluded.IND_AUDI, NUM_FALL = 0"),
      user);
  TParams key;
  key.Add(QStringLiteral("U"), TFieldType::ftString, code);
  // The grants are rebuilt from scratch: companies not in pCompanies are lost, and an empty list
  // leaves the user with none.
  pStorage.Execute(QStringLiteral("DELETE FROM ZS_USEM WHERE COD_USUA = :U"), key);
  for (const int company : pCompanies) {
    TParams grant;
    grant.Add(QStringLiteral("U"), TFieldType::ftString, code);
    grant.Add(QStringLiteral("E"), TFieldType::ftSmallint, company);
    // Throwing here skips Commit, so the user row and the grants already inserted are rolled back
    // and an existing user keeps the former password and companies.
    if (pStorage.Query(QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = :E"), grant)
            .Rows.empty())
      throw rtl::EDatabaseError(QStringLiteral("No existe la empresa %1").arg(company));
    pStorage.Execute(QStringLiteral("INSERT INTO ZS_USEM (COD_USUA, COD_EMPR) VALUES (:U, :E)"),
                     grant);
  }
  transaction.Commit();
}

} // namespace zplexar::server
