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
  int stored = 0;
  int refused = 0;
  QString reason;
  SClntDtStGnDgpla->Open();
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
      // Only a row the server refuses for its content comes back as an error
      // count; it is dropped, or every later apply would send it again.
      if (SClntDtStGnDgpla->ApplyUpdates(-1) > 0) {
        ++refused;
        if (reason.isEmpty())
          reason = SClntDtStGnDgpla->LastApplyErrors().value(0);
        SClntDtStGnDgpla->CancelUpdates();
      } else {
        ++stored;
      }
    } catch (rtl::Exception &e) {
      // The row did not reach the server (the database held past the wait, no
      // server time, no connection): the rest would not either, and the run
      // must not pass for whole.
      SClntDtStGnDgpla->CancelUpdates();
      SClntDtStGnDgpla->Close();
      e.SetMessage(QStringLiteral("No se guardaron todos los valores clave de la generación %1 "
                                  "(%2 de %3 guardados): %4")
                       .arg(pRmtGene)
                       .arg(stored)
                       .arg(total)
                       .arg(e.Message()));
      throw;
    }
    SClntDtStInfoDetail->Next();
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
