// zplexar render: prepares a template file against the database and exports it.
#include "apps/zplexar/CliSession.h"
#include "apps/zplexar/Commands.h"

#include "catalogue/DPlexar.h"
#include "execution/DeletrearNumero.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace zplexar::apps {

namespace {

const char *kRenderUsage =
    "Uso: zplexar render PLANTILLA.fr3 --db ARCHIVO --empresa N --usuario U --password-file "
    "ARCHIVO\n"
    "                    [--pdf SALIDA] [--xlsx SALIDA] [--csv SALIDA] [--png CARPETA]\n"
    "\n"
    "Prepara la plantilla contra la base de datos con la sesión indicada y la exporta\n"
    "a los formatos pedidos (PNG: una imagen por página, PAGINA_1.png, ..., a 96 ppp).\n"
    "Las consultas TfrxADOQuery se ejecutan en el servidor como TQnFrxDataSet, igual\n"
    "que en una ejecución de la opción. La variable global P_COD_EMPR tiene la empresa.\n"
    "Imprime las páginas preparadas y las advertencias de la carga.\n";

QString TakeOption(QStringList &pArgs, const QString &pStName) {
  const qsizetype index = pArgs.indexOf(pStName);
  if (index < 0)
    return {};
  if (index + 1 >= pArgs.size())
    throw rtl::Exception(QStringLiteral("Falta el valor de la opción %1").arg(pStName));
  const QString value = pArgs.at(index + 1);
  pArgs.remove(index, 2);
  return value;
}

// The same rewrite a run applies to stored templates before loading them.
QByteArray RewriteQueries(const QByteArray &pData) {
  QString text = QString::fromUtf8(pData);
  if (!text.contains(QRegularExpression(QStringLiteral("TfrxADOQuery"),
                                        QRegularExpression::CaseInsensitiveOption)))
    return pData;
  text.replace(QStringLiteral("TfrxADOQuery"), QStringLiteral("TQnFrxDataSet"));
  text.remove(QRegularExpression(QStringLiteral(R"(\bCommandTimeout\b\s*?=\s*?"\d+")"),
                                 QRegularExpression::CaseInsensitiveOption));
  text.remove(QRegularExpression(QStringLiteral(R"(\bLockType\b\s*?=\s*?"\w+")"),
                                 QRegularExpression::CaseInsensitiveOption));
  return text.toUtf8();
}

void Print(const QString &pStText) {
  std::fputs(pStText.toUtf8().constData(), stdout);
}

[[noreturn]] void CannotWrite(const QString &pStFile, const QString &pStWhy) {
  throw rtl::EInOutError(QStringLiteral("No se pudo escribir '%1': %2").arg(pStFile, pStWhy), 0);
}

// An output must name a file: a folder would get the filter's extension added and the
// document written beside it.
void CheckOutput(const QString &pStFile) {
  if (!pStFile.isEmpty() && QFileInfo(pStFile).isDir())
    CannotWrite(pStFile, QStringLiteral("es una carpeta; indique el nombre del archivo"));
}

// Writes exactly pStFile. The filters add their extension to a name without one, so the
// document is exported to a scratch file and its bytes written to the named path: through a
// file renamed into place when it is a plain file (a failure leaves the old one), directly
// when it is a device or a pipe.
void Export(report::TfrxReport &pReport, report::TfrxCustomExportFilter &pFilter,
            const QString &pStFile) {
  CheckOutput(pStFile);
  QTemporaryDir scratch;
  if (!scratch.isValid())
    CannotWrite(pStFile, scratch.errorString());
  pFilter.ShowDialog = false;
  pFilter.ShowProgress = false;
  pFilter.OpenAfterExport = false;
  pFilter.OverwritePrompt = false;
  pFilter.FileName = scratch.filePath(QStringLiteral("documento") + pFilter.DefaultExt());
  if (!pReport.Export(pFilter))
    CannotWrite(pStFile, QStringLiteral("la exportación no se hizo"));
  QFile produced(pFilter.FileName);
  if (!produced.open(QIODevice::ReadOnly))
    CannotWrite(pStFile, produced.errorString());
  const QByteArray bytes = produced.readAll();
  const QFileInfo target(pStFile);
  if (target.exists() && !target.isFile()) {
    QFile out(pStFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        out.write(bytes) != bytes.size() || !out.flush())
      CannotWrite(pStFile, out.errorString());
    return;
  }
  QSaveFile out(pStFile);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
    CannotWrite(pStFile, out.errorString());
}

} // namespace

int CmdRender(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kRenderUsage, stdout);
    return 0;
  }
  UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  try {
    QStringList args = pArgs;
    const TCliSessionOptions options = TakeSessionOptions(args);
    const QString pdf = TakeOption(args, QStringLiteral("--pdf"));
    const QString xlsx = TakeOption(args, QStringLiteral("--xlsx"));
    const QString csv = TakeOption(args, QStringLiteral("--csv"));
    const QString png = TakeOption(args, QStringLiteral("--png"));
    // Before the (maybe long) preparation: a folder for a document is refused at once.
    for (const QString &output : {pdf, xlsx, csv})
      CheckOutput(output);
    if (args.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta la plantilla .fr3"));
    const QString templateFile = args.takeFirst();
    if (!args.isEmpty())
      throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(args.first()));

    QFile file(templateFile);
    if (!file.open(QIODevice::ReadOnly))
      throw rtl::EInOutError(QStringLiteral("No se puede abrir la plantilla '%1': %2")
                                 .arg(templateFile, file.errorString()),
                             0);
    const QByteArray definition = RewriteQueries(file.readAll());

    TCliSession session(options);
    framework::gStNombProg = QStringLiteral("ZPlexar");
    catalogue::TDtmPlexar dtm;
    dtm.SetConnection(&session.Connection());
    // What the main form gives the report functions, over this session.
    data::SClientDataSet empresa, moneda;
    for (data::SClientDataSet *dataSet : {&empresa, &moneda}) {
      dataSet->SetProviderName(QStringLiteral("SQL"));
      dataSet->SetRemoteServer(&session.Connection());
    }
    dtm.DtsEmpresa = &empresa;
    dtm.DtsMoneda = &moneda;
    dtm.OnDeletrearNumero = [](const QString &pStValor, const QString &pStSeparador) {
      return execution::DeletrearNumero(pStValor, pStSeparador);
    };
    framework::SDCOMConnection &connection = session.Connection();
    dtm.OnExecRemoteFunction = [&connection](const QString &pStName, const QVariantList &pVaParams,
                                             QVariant &pVaResult, QString &pStError) {
      pStError.clear();
      QVariantList arguments = pVaParams;
      QVariant answer;
      try {
        answer = connection.AppServer().CallMethod(pStName, arguments);
      } catch (const rtl::Exception &e) {
        pStError = e.Message();
        throw;
      }
      pVaResult =
          answer.typeId() == QMetaType::QVariantList ? answer : QVariant(QVariantList{answer});
      return 0;
    };
    dtm.DataModuleCreate();

    report::TfrxReport &rpt = dtm.frxRptDesign;
    rpt.Clear();
    rpt.TemplateFolder = QFileInfo(templateFile).absolutePath();
    QBuffer buffer;
    buffer.setData(definition);
    buffer.open(QIODevice::ReadOnly);
    rpt.LoadFromStream(buffer);
    report::frxGlobalVariables().Clear();
    report::frxGlobalVariables().Add(QStringLiteral("P_COD_EMPR"), session.Empresa());
    rpt.ShowProgress = false; // the command line shows no window
    rpt.PrepareReport(true);
    for (const QString &warning : rpt.Warnings())
      std::fprintf(stderr, "zplexar: %s\n", qPrintable(warning));

    if (!pdf.isEmpty())
      Export(rpt, dtm.frxPDFExport, pdf);
    if (!xlsx.isEmpty())
      Export(rpt, dtm.frxXLSXExport1, xlsx);
    if (!csv.isEmpty())
      Export(rpt, dtm.frxCSVExport, csv);
    if (!png.isEmpty()) {
      QDir().mkpath(png);
      const QString base = QFileInfo(templateFile).completeBaseName();
      for (int p = 0; p < rpt.PreparedPages.Count(); ++p) {
        const QString name = QDir(png).filePath(QStringLiteral("%1_%2.png").arg(base).arg(p + 1));
        if (!report::TfrxRenderer::RenderPage(rpt.PreparedPages, p, 96).save(name, "PNG"))
          throw rtl::EInOutError(QStringLiteral("No se pudo escribir '%1'").arg(name), 0);
      }
    }
    Print(QStringLiteral("%1 páginas\n").arg(rpt.PreparedPages.Count()));
    return 0;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::apps
