#include "execution/UVerificarDocumento.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/rtl/Exception.h"
#include "server/AppServer.h"
#include "signer/VerificaFirma.h"

#include <QCryptographicHash>
#include <QFile>
#include <QVariantList>

namespace zplexar::execution {

namespace {

using server::TCampoGeneracion;
using signer::TVerificacionFirma;

QString Digesto(const QByteArray &pBytes) {
  return QString::fromLatin1(QCryptographicHash::hash(pBytes, QCryptographicHash::Sha256).toHex());
}

QVariant Campo(const QVariantList &pRow, TCampoGeneracion pCampo) {
  const int index = static_cast<int>(pCampo);
  return index < pRow.size() ? pRow.at(index) : QVariant();
}

// A PDF's signed revision may end with or without the line break after %%EOF.
QList<QByteArray> FormasDelDocumento(const QByteArray &pDocumento) {
  QList<QByteArray> forms;
  if (pDocumento.isEmpty())
    return forms;
  forms << pDocumento;
  QByteArray trimmed = pDocumento;
  while (trimmed.endsWith('\n') || trimmed.endsWith('\r'))
    trimmed.chop(1);
  if (trimmed != pDocumento)
    forms << trimmed;
  return forms;
}

} // namespace

QString TVerificacionDocumento::Texto() const {
  QStringList lines = Hechos;
  lines << (Valido ? QStringLiteral("Resultado: el documento es auténtico.")
                   : QStringLiteral("Resultado: el documento NO se pudo verificar."));
  for (const QString &reason : Motivos)
    lines << QStringLiteral("Motivo: ") + reason;
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

TVerificacionDocumento VerificarDocumento(framework::SDCOMConnection &pConexion,
                                          const QString &pStArchivo, const QString &pStCaPem) {
  TVerificacionDocumento result;
  QFile file(pStArchivo);
  if (!file.open(QIODevice::ReadOnly)) {
    result.Motivos << QStringLiteral("No se pudo leer el archivo '%1': %2")
                          .arg(pStArchivo, file.errorString());
    return result;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  const QString ca =
      pStCaPem.isEmpty() ? qEnvironmentVariable("ZPLEXAR_FIRMA_CA").trimmed() : pStCaPem;
  result.Hechos << QStringLiteral("Archivo: %1 (%2 bytes, SHA-256 %3)")
                       .arg(pStArchivo)
                       .arg(bytes.size())
                       .arg(Digesto(bytes));

  // The signature first: it tells what document the file carries.
  const bool pdf = signer::EsPdf(bytes);
  const TVerificacionFirma firma =
      pdf ? signer::VerificarPdfFirmado(bytes, ca) : signer::VerificarCmsAdjunto(bytes, ca);
  if (!pdf && !firma.Firmado) {
    result.Motivos << QStringLiteral("El archivo no es un PDF ni una firma .p7z.");
    return result;
  }
  QList<QByteArray> forms{bytes};
  forms << FormasDelDocumento(firma.Documento);

  QVariantList digests;
  for (const QByteArray &form : forms) {
    if (!digests.contains(Digesto(form)))
      digests << Digesto(form);
  }
  QVariantList args{QVariant(digests)};
  const QVariantList row =
      pConexion.AppServer().CallMethod(QStringLiteral("BuscarGeneracionPorDigesto"), args).toList();
  bool registered = false;
  if (row.size() < static_cast<int>(TCampoGeneracion::Count)) {
    result.Motivos << QStringLiteral("El documento no corresponde a ninguna generación "
                                     "registrada en las empresas del usuario: fue modificado o "
                                     "no se registró.");
  } else {
    result.Hechos
        << QStringLiteral("Generación: %1").arg(Campo(row, TCampoGeneracion::RmtGene).toInt())
        << QStringLiteral("Plantilla: %1 %2")
               .arg(Campo(row, TCampoGeneracion::CodPpla).toString(),
                    Campo(row, TCampoGeneracion::NomPpla).toString())
        << QStringLiteral("Empresa: %1 %2")
               .arg(Campo(row, TCampoGeneracion::CodEmpr).toString(),
                    Campo(row, TCampoGeneracion::NomEmpr).toString())
        << QStringLiteral("Usuario: %1").arg(Campo(row, TCampoGeneracion::CodUsua).toString())
        << QStringLiteral("Fecha: %1").arg(Campo(row, TCampoGeneracion::FecGene).toString())
        << QStringLiteral("Transacción: %1").arg(Campo(row, TCampoGeneracion::TxtTran).toString())
        << QStringLiteral("Parámetros: %1").arg(Campo(row, TCampoGeneracion::ParGene).toString());
    // A generation whose registration never ended is not presented as whole.
    if (Campo(row, TCampoGeneracion::EstGene).toString() != QLatin1String("C"))
      result.Motivos << QStringLiteral("La generación %1 está incompleta: su registro no se "
                                       "terminó.")
                            .arg(Campo(row, TCampoGeneracion::RmtGene).toInt());
    // The stored bytes decide, not the stored digest: a row edited by hand shows here.
    const QByteArray stored = Campo(row, TCampoGeneracion::DocGene).toByteArray();
    if (stored == bytes) {
      registered = true;
      result.Hechos << QStringLiteral("Documento: idéntico byte a byte al registrado.");
    } else if (forms.contains(stored)) {
      registered = true;
      result.Hechos << QStringLiteral(
          "Documento: el documento firmado es idéntico byte a byte al registrado; el archivo le "
          "agrega la firma.");
    } else {
      result.Motivos << QStringLiteral(
          "El documento registrado no es idéntico byte a byte a este archivo.");
    }
  }

  if (!firma.Firmado) {
    result.Hechos << QStringLiteral("Firma: el documento no lleva firma digital.");
  } else {
    result.Hechos << (pdf ? QStringLiteral("Firma: dentro del PDF (PAdES)")
                          : QStringLiteral("Firma: CMS con el documento adjunto (.p7z)"));
    if (!firma.Certificado.Titular.isEmpty()) {
      const QString fecha = QStringLiteral("dd/MM/yyyy HH:mm:ss 'UTC'");
      result.Hechos << QStringLiteral("Certificado: %1").arg(firma.Certificado.Titular)
                    << QStringLiteral("Emisor: %1").arg(firma.Certificado.Emisor)
                    << QStringLiteral("Vigencia: del %1 al %2")
                           .arg(firma.Certificado.Desde.toString(fecha),
                                firma.Certificado.Hasta.toString(fecha));
    }
    if (firma.Valida())
      result.Hechos << QStringLiteral("Firma válida; certificado de confianza según %1.").arg(ca);
    else
      result.Motivos << firma.Motivo;
  }
  result.Valido = registered && (!firma.Firmado || firma.Valida()) && result.Motivos.isEmpty();
  return result;
}

} // namespace zplexar::execution
