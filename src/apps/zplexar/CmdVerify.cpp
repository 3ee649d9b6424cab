// zplexar verify: where a document comes from and whether it is still what was
// registered and signed.
#include "apps/zplexar/CliSession.h"
#include "apps/zplexar/Commands.h"

#include "execution/UVerificarDocumento.h"
#include "platform/rtl/Exception.h"

#include <QCoreApplication>

#include <cstdio>

namespace zplexar::apps {

namespace {

const char *kVerifyUsage =
    "Uso: zplexar verify ARCHIVO --db ARCHIVO|--server SERVIDOR:PUERTO --usuario U\n"
    "                    --password-file ARCHIVO [--empresa N] [--ca ARCHIVO.pem]\n"
    "\n"
    "Busca en el servidor, por su resumen SHA-256, la generación que produjo ARCHIVO\n"
    "(un PDF, firmado dentro o no, o una firma .p7z) entre las empresas que el\n"
    "usuario puede usar, y dice qué plantilla, empresa, usuario, fecha, transacción\n"
    "y parámetros la produjeron, si el documento es idéntico byte a byte al\n"
    "registrado y si su firma es válida y con qué certificado. El certificado debe\n"
    "venir de la CA del archivo --ca (o de ZPLEXAR_FIRMA_CA).\n"
    "Con --server pregunta al servidor de red (zplexar server), por TLS con la CA\n"
    "de ZPLEXAR_SERVER_CA.\n"
    "Termina con 0 solo cuando todo se cumple; con 1 y el motivo si no.\n";

void Print(const QString &pStText) {
  std::fputs(pStText.toUtf8().constData(), stdout);
}

} // namespace

int CmdVerify(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kVerifyUsage, stdout);
    return 0;
  }
  QCoreApplication app(argc, argv);
  try {
    QStringList args = pArgs;
    const TCliSessionOptions options = TakeSessionOptions(args);
    QString ca;
    const qsizetype caAt = args.indexOf(QStringLiteral("--ca"));
    if (caAt >= 0) {
      if (caAt + 1 >= args.size())
        throw rtl::Exception(QStringLiteral("Falta el valor de la opción --ca"));
      ca = args.at(caAt + 1);
      args.remove(caAt, 2);
    }
    if (args.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta el archivo a verificar"));
    const QString file = args.takeFirst();
    if (!args.isEmpty())
      throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(args.first()));
    CheckSessionOptions(options);
    TCliSession session(options);
    const execution::TVerificacionDocumento result =
        execution::VerificarDocumento(session.Connection(), file, ca);
    Print(result.Texto());
    return result.Valido ? 0 : 1;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::apps
