// Data module: the key values and the document context of a registered generation.
#include "catalogue/DPlexar.h"

#include "platform/rtl/Exception.h"

namespace zplexar::catalogue {

void TDtmPlexar::FillInfoDetailOnReport(int pRmtGene) {
  data::TField *keyFlds = QryGnPepla->FieldByName(QStringLiteral("KEY_FLDS"));
  if (keyFlds->IsNull())
    return;
  const QString keyName = keyFlds->AsString();

  SClntDtStInfoDetail->Close();
  SClntDtStInfoDetail->Open();
  SClntDtStInfoDetail->First();
  SClntDtStGnDgpla->Open();
  while (!SClntDtStInfoDetail->Eof()) {
    try {
      const data::TField *key = SClntDtStInfoDetail->FieldByName(keyName);
      SClntDtStGnDgpla->Insert();
      SClntDtStGnDgpla->FieldByName(QStringLiteral("RMT_GENE"))->SetAsInteger(pRmtGene);
      SClntDtStGnDgpla->FieldByName(QStringLiteral("KEY_VALU"))->SetAsString(key->AsString());
      SClntDtStGnDgpla->FieldByName(QStringLiteral("TIP_KEYS"))
          ->SetAsString(QString::number(static_cast<int>(key->DataType())));
      SClntDtStGnDgpla->FieldByName(QStringLiteral("NOM_KEYS"))->SetAsString(keyName);
      // A rejected row comes back as an error count, not an exception; it must be
      // dropped too, or every later apply would send it again.
      if (SClntDtStGnDgpla->ApplyUpdates(-1) > 0)
        SClntDtStGnDgpla->CancelUpdates();
    } catch (const rtl::Exception &) {
      // A row whose key cannot be read or written is skipped; earlier rows are
      // already on the server.
      SClntDtStGnDgpla->CancelUpdates();
    }
    SClntDtStInfoDetail->Next();
  }
  SClntDtStGnDgpla->Close();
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
