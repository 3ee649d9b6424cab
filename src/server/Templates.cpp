/*
 * Reads and replaces the definition blob that the GN_PEPLA rows of a template carry, with one
 * shared key and one shared error for a template no row matches.
 */
#include "server/Templates.h"

namespace zplexar::server {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;

namespace {

TParams Key(int pInCompany, int pInTemplate) {
  TParams params;
  params.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
  params.Add(QStringLiteral("P"), TFieldType::ftInteger, pInTemplate);
  return params;
}

EDatabaseError Missing(int pInCompany, int pInTemplate) {
  return EDatabaseError(QStringLiteral("La plantilla %1 no existe en la empresa %2")
                            .arg(pInTemplate)
                            .arg(pInCompany));
}

} // namespace

QByteArray TemplateDefinition(IStorage &pStorage, int pInCompany, int pInTemplate) {
  // Ordering by user code makes the choice repeatable when several rows match; a row whose blob is
  // null yields an empty array, not the missing-template error.
  const data::TDataPacket found =
      pStorage.Query(QStringLiteral("SELECT PLA_PPLA FROM GN_PEPLA WHERE COD_EMPR = :E AND "
                                    "COD_PPLA = :P ORDER BY COD_USUA"),
                     Key(pInCompany, pInTemplate));
  if (found.Rows.empty())
    throw Missing(pInCompany, pInTemplate);
  return found.Rows.front().at(0).toByteArray();
}

int StoreTemplateDefinition(IStorage &pStorage, int pInCompany, int pInTemplate,
                            const QByteArray &pDefinition) {
  if (pDefinition.isEmpty())
    throw EDatabaseError(QStringLiteral("La definición de la plantilla está vacía"));
  int changed = 0;
  RetryWhileBusy([&] {
    // Opened inside the retried work, so each attempt is a whole transaction and a failed one
    // leaves nothing behind.
    TTransaction transaction(pStorage);
    TParams params = Key(pInCompany, pInTemplate);
    params.Add(QStringLiteral("D"), TFieldType::ftBlob, pDefinition);
    changed = pStorage.Execute(QStringLiteral("UPDATE GN_PEPLA SET PLA_PPLA = :D WHERE "
                                              "COD_EMPR = :E AND COD_PPLA = :P"),
                               params);
    // Throwing before Commit rolls back, and RetryWhileBusy passes this error on at once, because
    // it repeats only after a busy database.
    if (changed == 0)
      throw Missing(pInCompany, pInTemplate);
    transaction.Commit();
  });
  return changed;
}

} // namespace zplexar::server
