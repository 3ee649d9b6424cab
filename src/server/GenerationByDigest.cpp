// Finding a registered generation by the digest of its document, for whoever
// holds a copy and wants to know where it came from.
#include "server/AppServerSession.h"

#include "platform/rtl/Exception.h"

#include <QRegularExpression>

namespace zplexar::server {

using data::TDataPacket;
using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;

namespace {

// A caller sends the digest of the file and of what it carries: a handful at most.
constexpr int kMaxDigestos = 8;

} // namespace

QVariant TAppServerSession::FindGenerationByDigest(const QVariantList &pArgs) {
  const QVariant first = pArgs.isEmpty() ? QVariant() : pArgs.first();
  QStringList digests;
  if (first.typeId() == QMetaType::QVariantList || first.typeId() == QMetaType::QStringList) {
    for (const QVariant &value : first.toList())
      digests << value.toString().trimmed().toLower();
  } else {
    digests << first.toString().trimmed().toLower();
  }
  static const QRegularExpression kHex(QStringLiteral("^[0-9a-f]{64}$"));
  if (digests.isEmpty() || digests.size() > kMaxDigestos)
    throw EDatabaseError(
        QStringLiteral("BuscarGeneracionPorDigesto: se esperan entre 1 y %1 resúmenes SHA-256")
            .arg(kMaxDigestos));
  for (const QString &digest : digests) {
    if (!kHex.match(digest).hasMatch())
      throw EDatabaseError(
          QStringLiteral("BuscarGeneracionPorDigesto: '%1' no es un resumen SHA-256 en hexadecimal")
              .arg(digest.left(80)));
  }
  for (const QString &digest : digests) {
    TParams params;
    params.Add(QStringLiteral("D"), TFieldType::ftString, digest);
    const TDataPacket found = m_storage->Query(
        QStringLiteral("SELECT G.RMT_GENE, G.COD_EMPR, E.NOM_EMPR, G.COD_PPLA, "
                       "(SELECT MIN(P.NOM_PPLA) FROM GN_PEPLA P WHERE P.COD_EMPR = G.COD_EMPR AND "
                       "P.COD_PPLA = G.COD_PPLA), G.COD_USUA, G.FEC_GENE, G.TXT_TRAN, G.PAR_GENE, "
                       "G.DIG_GENE, G.DOC_GENE, G.EST_GENE FROM ZS_GENE G JOIN GN_EMPRE E ON "
                       "E.COD_EMPR = G.COD_EMPR "
                       "WHERE G.DIG_GENE = :D ORDER BY G.RMT_GENE"),
        params);
    for (const QVariantList &row : found.Rows) {
      // Another company's documents stay unknown to this user, as if never registered.
      if (!m_allowed.contains(row.at(static_cast<int>(TCampoGeneracion::CodEmpr)).toInt()))
        continue;
      return row;
    }
  }
  return QVariantList();
}

} // namespace zplexar::server
