// zplexar render: prepares a template file against the database and exports it.
#include "apps/zplexar-render/RenderDocument.h"
#include "apps/zplexar/CliSession.h"
#include "apps/zplexar/Commands.h"

#include "catalogue/DPlexar.h"
#include "execution/DeletrearNumero.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <QApplication>
#include <QRegularExpression>

#include <cstdio>

namespace zplexar::apps {

namespace {

// Renders a template file to the requested formats using a signed-in session, without storing the
// template. The arguments and the file are dealt with first, so a mistake there ends the run
// before a session is made. The data module is then wired to the session's connection, datasets
// and callbacks, the report is loaded into it, and the global variables are set just before the
// pages are prepared and written. An rtl::Exception at any step ends the command with 1.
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

// The same rewrite a run applies to stored templates before loading them.
QByteArray RewriteQueries(const QByteArray &pData) {
  QString text = QString::fromUtf8(pData);
  // A template without such queries goes back as its original bytes, with no trip through UTF-8
  // decoding and encoding.
  if (!text.contains(QRegularExpression(QStringLiteral("TfrxADOQuery"),
                                        QRegularExpression::CaseInsensitiveOption)))
    return pData;
  text.replace(QStringLiteral("TfrxADOQuery"), QStringLiteral("TQnFrxDataSet"));
  // Drops the attribute with its value wherever it occurs in the text: CommandTimeout="30"
  // disappears, while the word boundaries spare a longer name that merely contains it. Only a
  // value made of digits matches.
  text.remove(QRegularExpression(QStringLiteral(R"(\bCommandTimeout\b\s*?=\s*?"\d+")"),
                                 QRegularExpression::CaseInsensitiveOption));
  // Same removal for a value made of word characters, such as LockType="abc".
  text.remove(QRegularExpression(QStringLiteral(R"(\bLockType\b\s*?=\s*?"\w+")"),
                                 QRegularExpression::CaseInsensitiveOption));
  return text.toUtf8();
}

} // namespace

int CmdRender(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kRenderUsage, stdout);
    return 0;
  }
  // Has to precede the QApplication, whose constructor settles the platform.
  UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  try {
    QStringList args = pArgs;
    // This call and the next take their own options out of args, so what remains should be the
    // template path alone; anything after it is reported as unknown.
    const TCliSessionOptions options = TakeSessionOptions(args);
    // Before the (maybe long) preparation: a folder for a document is refused at once.
    const render::TRenderOutputs outputs = render::TakeRenderOutputs(args);
    if (args.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta la plantilla .fr3"));
    const QString templateFile = args.takeFirst();
    if (!args.isEmpty())
      throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(args.first()));
    const QByteArray definition = RewriteQueries(render::ReadTemplate(templateFile));

    // Declared before the data module, so it is destroyed after it: the module is handed a pointer
    // to this session's connection.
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
    // Runs a function on the server for the report. A failure is handed over twice, as text in
    // pStError and as the exception itself, which is thrown again.
    dtm.OnExecRemoteFunction = [&connection](const QString &pStName, const QVariantList &pVaParams,
                                             QVariant &pVaResult, QString &pStError) {
      pStError.clear();
      // A working copy, since the caller's list is const; changes the call makes to it are not
      // passed back.
      QVariantList arguments = pVaParams;
      QVariant answer;
      try {
        answer = connection.AppServer().CallMethod(pStName, arguments);
      } catch (const rtl::Exception &e) {
        pStError = e.Message();
        throw;
      }
      // The result is put in list form: an answer of 7 becomes a list holding 7, while an answer
      // that is already a list is kept as it is.
      pVaResult =
          answer.typeId() == QMetaType::QVariantList ? answer : QVariant(QVariantList{answer});
      return 0;
    };
    dtm.DataModuleCreate();

    report::TfrxReport &rpt = dtm.frxRptDesign;
    render::LoadTemplate(rpt, definition, templateFile);
    // Cleared before the Add, so P_COD_EMPR is the only global variable set here when preparation
    // starts; the reverse order would erase it.
    report::frxGlobalVariables().Clear();
    report::frxGlobalVariables().Add(QStringLiteral("P_COD_EMPR"), session.Company());
    render::PrepareAndWrite(
        rpt, outputs, {&dtm.frxPDFExport, &dtm.frxXLSXExport1, &dtm.frxCSVExport}, templateFile);
    return 0;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::apps
