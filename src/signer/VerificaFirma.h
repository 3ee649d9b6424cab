// Checking a signed document: the ".p7z" of the online run (CMS with the
// document attached) and the signature inside a PDF (PAdES).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace zplexar::signer {

/// The signer's certificate as a person reads it.
struct TInfoCertificado {
  QString Titular; ///< subject, one line
  QString Emisor;  ///< issuer, one line
  QDateTime Desde, Hasta;
};

/// What checking a signature found.
struct TVerificacionFirma {
  bool Firmado = false;   ///< the file carries a signature at all
  bool Integra = false;   ///< the signature matches the signed bytes, which cover the file
  bool Confiable = false; ///< the certificate is valid now and chains to the trusted CA
  QString Motivo;         ///< why it does not hold, in Spanish; empty when both hold
  TInfoCertificado Certificado;
  /// The document that was signed: the attached content of a ".p7z", or for a
  /// PDF the file as it was before the update that added the signature.
  QByteArray Documento;
  bool Valida() const { return Firmado && Integra && Confiable; }
};

/// Checks the CMS signed-data in DER pP7z with its content attached. The
/// certificate must chain to a certificate of the PEM file pStCaPem; an empty
/// pStCaPem leaves the certificate unchecked (Confiable false, with the reason).
TVerificacionFirma VerificarCmsAdjunto(const QByteArray &pP7z, const QString &pStCaPem);

/// Checks the last signature of the PDF pPdf, as VerificarCmsAdjunto checks the
/// certificate. Firmado is false for a PDF without a signature field with a value.
TVerificacionFirma VerificarPdfFirmado(const QByteArray &pPdf, const QString &pStCaPem);

/// Whether pBytes is a PDF (its header) rather than a ".p7z".
bool EsPdf(const QByteArray &pBytes);

} // namespace zplexar::signer
