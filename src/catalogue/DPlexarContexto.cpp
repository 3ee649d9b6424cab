// Data module: the key values and the document context of a registered generation.
#include "catalogue/DPlexar.h"

#include "platform/rtl/Exception.h"

namespace zplexar::catalogue {

QStringList TDtmPlexar::FillInfoDetailOnReport(int pRmtGene) {
  data::TField *keyFlds = QryGnPepla->FieldByName(QStringLiteral("KEY_FLDS"));
  if (keyFlds->IsNull())
    return {};
  const QString keyName = keyFlds->AsString();

  SClntDtStInfoDetail->Close();
  try {
    SClntDtStInfoDetail->Open();
  } catch (rtl::Exception &e) {
    e.SetMessage(QStringLiteral("No se guardaron los valores clave de la generación %1: %2")
                     .arg(pRmtGene)
                     .arg(e.Message()));
    throw;
  }
  SClntDtStInfoDetail->First();
  const data::TField *key = SClntDtStInfoDetail->FindField(keyName);
  if (!key)
    return {QStringLiteral("La columna clave %1 (KEY_FLDS) no está en el conjunto de datos "
                           "maestro: la generación %2 no registró valores clave.")
                .arg(keyName)
                .arg(pRmtGene)};
  const int total = SClntDtStInfoDetail->RecordCount();
  int refused = 0;
  QString reason;
  SClntDtStGnDgpla->Open();
  // Every row goes to the server in one apply: one commit for the run's keys, each row in
  // its own savepoint there, so a row refused for its content is skipped and the rest stay.
  const auto stop = [&](rtl::Exception &e) {
    // The rows did not reach the server (the database held past the wait, no server time,
    // no connection): none is stored, and the run must not pass for whole.
    SClntDtStGnDgpla->CancelUpdates();
    SClntDtStGnDgpla->Close();
    e.SetMessage(QStringLiteral("No se guardaron todos los valores clave de la generación %1 "
                                "(0 de %2 guardados): %3")
                     .arg(pRmtGene)
                     .arg(total)
                     .arg(e.Message()));
  };
  while (!SClntDtStInfoDetail->Eof()) {
    QString value;
    try {
      value = key->AsString();
    } catch (const rtl::Exception &e) {
      // A key that cannot be read is the row's own fault: that row is skipped.
      ++refused;
      if (reason.isEmpty())
        reason = e.Message();
      SClntDtStInfoDetail->Next();
      continue;
    }
    try {
      SClntDtStGnDgpla->Insert();
      SClntDtStGnDgpla->FieldByName(QStringLiteral("RMT_GENE"))->SetAsInteger(pRmtGene);
      SClntDtStGnDgpla->FieldByName(QStringLiteral("KEY_VALU"))->SetAsString(value);
      SClntDtStGnDgpla->FieldByName(QStringLiteral("TIP_KEYS"))
          ->SetAsString(QString::number(static_cast<int>(key->DataType())));
      SClntDtStGnDgpla->FieldByName(QStringLiteral("NOM_KEYS"))->SetAsString(keyName);
      SClntDtStGnDgpla->Post();
    } catch (rtl::Exception &e) {
      stop(e);
      throw;
    }
    SClntDtStInfoDetail->Next();
  }
  try {
    // Only rows the server refuses for their content come back as an error count; they
    // are dropped, the others are stored.
    const int rejected = SClntDtStGnDgpla->ApplyUpdates(-1);
    if (rejected > 0) {
      refused += rejected;
      if (reason.isEmpty())
        reason = SClntDtStGnDgpla->LastApplyErrors().value(0);
      SClntDtStGnDgpla->CancelUpdates();
    }
  } catch (rtl::Exception &e) {
    stop(e);
    throw;
  }
  SClntDtStGnDgpla->Close();
  if (refused == 0)
    return {};
  return {QStringLiteral("El servidor rechazó %1 de %2 valores clave de la generación %3: %4")
              .arg(refused)
              .arg(total)
              .arg(pRmtGene)
              .arg(reason)};
}

bool TDtmPlexar::FillInfoOnContext(int pRmtGene) {
  if (QryGnPepla->FieldByName(QStringLiteral("MAN_INGD"))->AsString() != QLatin1String("S"))
    return false;
  if (SClntDtStGnDetid->IsEmpty())
    return false;
  if (SClntDtStGnDetid->FieldByName(QStringLiteral("MAN_CONT"))->AsString() != QLatin1String("S"))
    return false;

  if (SClntDtStGnDcpla->Active())
    SClntDtStGnDcpla->Close();
  SClntDtStGnDcpla->Open();
  SClntDtStGnDcpla->Insert();
  SClntDtStGnDcpla->FieldByName(QStringLiteral("RMT_GENE"))->SetAsInteger(pRmtGene);
  for (const char *name :
       {"CON_JUAD", "CON_DOCU", "CON_PROC", "CON_PROT", "CON_TECN", "CON_ADMO"}) {
    const QString column = QString::fromLatin1(name);
    SClntDtStGnDcpla->FieldByName(column)->SetValue(SClntDtStGnDetid->FieldByName(column)->Value());
  }
  SClntDtStGnDcpla->Post();
  return true;
}

} // namespace zplexar::catalogue
