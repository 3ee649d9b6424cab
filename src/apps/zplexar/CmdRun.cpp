// zplexar run: one whole template run without a person in front of it.
//
// The option is built by the module's own creation function, signed in with the
// command's options; the template's node is clicked and the run's stages
// driven as "Aceptar" drives them.
// Every modal step is answered by script and printed: the preview closes at
// once (after exporting to --exportar-pdf when given), the QBE dialog picks the
// rows of --seleccion, message boxes and viewers are answered OK.
#include "apps/zplexar/CliSession.h"
#include "apps/zplexar/Commands.h"

#include "catalogue/DPlexar.h"
#include "execution/EjecucionPlantilla.h"
#include "execution/LotePlantilla.h"
#include "execution/UPlexar.h"
#include "module/ModuloPlexar.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/report-preview/PreviewForm.h"
#include "platform/report/ExportFilters.h"
#include "platform/rtl/Exception.h"
#include "platform/tree/VirtualStringTree.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

namespace zplexar::apps {

namespace {

const char *kRunUsage =
    "Uso: zplexar run --db ARCHIVO --empresa N --usuario U --password-file ARCHIVO\n"
    "                 --plantilla COD_PPLA [--excel [--salida ARCHIVO]]\n"
    "                 [--seleccion all|FILA,FILA...] [--exportar-pdf ARCHIVO]\n"
    "                 [--lote [--exportar-pdf CARPETA]]\n"
    "\n"
    "Ejecuta la plantilla COD_PPLA como si el usuario la eligiera en el árbol y\n"
    "presionara «Aceptar». La vista previa se cierra sola; con --exportar-pdf antes\n"
    "se exporta desde ella a ese archivo, como lo haría el usuario: con el PDF del\n"
    "menú Exportar o con el botón PDF. Si la vista previa no ofrece ninguno, la\n"
    "ejecución termina con 1 sin producir nada. Una empresa de --empresa que el\n"
    "usuario no puede usar se rechaza. --excel marca la casilla de Excel; el libro\n"
    "se guarda en --salida, o con el nombre propuesto. --seleccion responde el\n"
    "diálogo de selección QBE (all o números de fila desde 1). Cada mensaje y cada\n"
    "ventana se imprime (título y textos) y se responde Aceptar.\n"
    "Termina con 0 cuando la ejecución terminó normalmente y con 1 y el mensaje\n"
    "cuando falló.\n"
    "\n"
    "--lote genera un documento por cada registro de la consulta maestra (los de\n"
    "la selección QBE, o todos), cada uno registrado en el servidor o firmado por\n"
    "su cuenta, sin vista previa ni ventanas. Imprime una línea por registro y el\n"
    "resumen «N generados, M fallidos». Repetido, no registra otra vez los\n"
    "registros que ya quedaron completos. Con --exportar-pdf CARPETA deja allí un\n"
    "PDF por registro (y su .p7z cuando la plantilla firma; las plantillas que\n"
    "firman lo exigen). Ctrl-C detiene el lote después del registro en curso.\n"
    "Termina con 0 solo si ningún registro falló ni quedó sin generar.\n";

void Print(const QString &pStText) {
  std::fputs(pStText.toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QString TakeValue(QStringList &pArgs, const QString &pStOption) {
  const int i = static_cast<int>(pArgs.indexOf(pStOption));
  if (i < 0)
    return QString();
  if (i + 1 >= pArgs.size())
    throw rtl::Exception(QStringLiteral("Falta el valor de la opción %1").arg(pStOption));
  const QString value = pArgs.at(i + 1);
  pArgs.remove(i, 2);
  return value;
}

/// The scripted answers of the command: error boxes are remembered (a run that
/// showed one did not end normally) and the save dialog takes Workbook, or the
/// proposed name when it is empty.
class TRunInteractor : public ui::TScriptedInteractor {
public:
  int MessageBox(const QString &pStText, const QString &pStCaption, int pInFlags) override {
    if ((pInFlags & 0xF0) == ui::mb::ICONERROR && Running)
      Errors << pStText;
    return ui::TScriptedInteractor::MessageBox(pStText, pStCaption, pInFlags);
  }
  QString SaveFileName(QWidget *pParent, const QString &pStCaption, const QString &pStSuggested,
                       const QString &pStFilter) override {
    ui::TScriptedInteractor::SaveFileName(pParent, pStCaption, pStSuggested, pStFilter);
    if (!SaveAs.isEmpty())
      return SaveAs;
    return Workbook.isEmpty() ? pStSuggested : Workbook;
  }
  QString Workbook; ///< the Excel workbook's name (--salida); empty: the proposed one
  bool Running = false;
  QStringList Errors;
  /// The name the clerk types in the save dialog while exporting from the preview.
  QString SaveAs;
};

/// Exports from the preview to pStFile the way the clerk can there: the PDF
/// entry of the export menu, else the PDF button. Returns whether a file was
/// written. Throws rtl::Exception "la vista previa no ofrece exportar" when
/// the preview has neither.
bool ExportarComoElUsuario(report::TfrxPreviewForm &pPreview, report::TfrxCustomExportFilter &pPdf,
                           TRunInteractor &pInteractor, const QString &pStFile) {
  using report::TfrxPreviewButton;
  const auto ofrece = [&](TfrxPreviewButton pButton) {
    const QAction *action = pPreview.ButtonAction(pButton);
    return action && action->isVisible() && action->isEnabled();
  };
  const bool enMenu = ofrece(TfrxPreviewButton::pbExport) &&
                      std::find(pPreview.Filters().begin(), pPreview.Filters().end(), &pPdf) !=
                          pPreview.Filters().end();
  if (!enMenu && !ofrece(TfrxPreviewButton::pbExportQuick))
    throw rtl::Exception(QStringLiteral("la vista previa no ofrece exportar"));
  pInteractor.SaveAs = pStFile;
  const auto restore = qScopeGuard([&] { pInteractor.SaveAs.clear(); });
  return enMenu ? pPreview.Export(pPdf) : pPreview.QuickExport();
}

void PrintStep(const ui::TShownStep &pStep) {
  const QString kind = pStep.Kind == QLatin1String("message")  ? QStringLiteral("mensaje")
                       : pStep.Kind == QLatin1String("dialog") ? QStringLiteral("ventana")
                       : pStep.Kind == QLatin1String("folder") ? QStringLiteral("carpeta")
                                                               : QStringLiteral("archivo");
  QString text = QStringLiteral("[%1] %2\n").arg(kind, pStep.Caption);
  for (const QString &t : pStep.Texts) {
    QString line = t;
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    line.replace(QLatin1Char('\n'), QLatin1String("\n    "));
    text += QStringLiteral("    %1\n").arg(line);
  }
  Print(text);
}

volatile std::sig_atomic_t g_interrumpido = 0;

extern "C" void AlInterrumpir(int) {
  g_interrumpido = 1;
}

QString UnaLinea(QString pStText) {
  pStText.replace(QLatin1String("\r\n"), QLatin1String(" "));
  pStText.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return pStText;
}

/// The batch: one line per record as it ends, then the summary. Ctrl-C asks
/// the batch to stop before the next record; the one running finishes.
int RunLote(execution::TFrmPlexar &pForm, const QString &pStCarpeta, TRunInteractor &pInteractor) {
  using E = execution::TResultadoLote::TEstado;
  g_interrumpido = 0;
  pInteractor.ProgressAnswer = [](const QString &, const QString &) { return g_interrumpido == 0; };
  const auto previo = std::signal(SIGINT, AlInterrumpir);
  const auto restaurar = qScopeGuard([&] {
    std::signal(SIGINT, previo);
    pInteractor.ProgressAnswer = nullptr;
    pInteractor.Running = false;
  });
  pInteractor.Running = true;
  const execution::TResumenLote resumen =
      pForm.GenerarPorRegistro(pStCarpeta, [](const execution::TResultadoLote &pR) {
        QString line = pR.Registro + QStringLiteral(": ");
        switch (pR.Estado) {
        case E::Generado:
          line += pR.Generacion != 0 ? QStringLiteral("generado, generación %1, transacción %2")
                                           .arg(pR.Generacion)
                                           .arg(pR.Transaccion)
                  : pR.Archivo.endsWith(QLatin1String(".p7z")) ? QStringLiteral("firmado")
                                                               : QStringLiteral("exportado");
          if (!pR.Archivo.isEmpty())
            line += QStringLiteral(", %1").arg(pR.Archivo);
          for (const QString &aviso : pR.Advertencias)
            line += QStringLiteral("\n    aviso: %1").arg(UnaLinea(aviso));
          break;
        case E::YaRegistrado:
          line += QStringLiteral("ya registrado, generación %1, transacción %2")
                      .arg(pR.Generacion)
                      .arg(pR.Transaccion);
          break;
        case E::Fallido:
          line += QStringLiteral("falló: %1").arg(UnaLinea(pR.Motivo));
          break;
        }
        Print(line + QLatin1Char('\n'));
      });
  QString summary = QStringLiteral("%1 generados, %2 fallidos\n")
                        .arg(resumen.Cuenta(E::Generado))
                        .arg(resumen.Cuenta(E::Fallido));
  if (const int ya = resumen.Cuenta(E::YaRegistrado); ya > 0)
    summary += QStringLiteral("%1 ya estaban registrados y no se registraron otra vez\n").arg(ya);
  if (resumen.Cancelado)
    summary += QStringLiteral("Lote detenido: %1 registros quedaron sin generar\n")
                   .arg(resumen.Total - static_cast<int>(resumen.Registros.size()));
  Print(summary);
  if (!pInteractor.Errors.isEmpty())
    std::fprintf(stderr, "zplexar: %s\n", pInteractor.Errors.last().toUtf8().constData());
  return resumen.Cuenta(E::Fallido) == 0 && !resumen.Cancelado && pInteractor.Errors.isEmpty() ? 0
                                                                                               : 1;
}

tree::PVirtualNode FindTemplate(tree::VirtualStringTree &pTree, int pInCodPpla) {
  for (tree::PVirtualNode n = pTree.GetFirstInitialized(true); n;
       n = pTree.GetNextInitialized(n, true)) {
    const auto *datos = pTree.GetNodeData<catalogue::TDatosNodo>(n);
    if (datos && datos->TipApla == QLatin1String("P") && datos->CodPpla == pInCodPpla)
      return n;
  }
  return nullptr;
}

} // namespace

int CmdRun(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kRunUsage, stdout);
    return 0;
  }
  UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);

  auto owned = std::make_unique<TRunInteractor>();
  TRunInteractor *interactor = owned.get();
  ui::SetInteractor(std::move(owned));
  const auto restore = qScopeGuard([] {
    ui::SetInteractor(nullptr);
    framework::ResetSessionGlobals();
  });
  interactor->OnShown = PrintStep;

  std::unique_ptr<module::TModuloPlexar> modulo;
  try {
    QStringList args = pArgs;
    const TCliSessionOptions options = TakeSessionOptions(args);
    const QString plantilla = TakeValue(args, QStringLiteral("--plantilla"));
    const QString seleccion = TakeValue(args, QStringLiteral("--seleccion"));
    const QString exportarPdf = TakeValue(args, QStringLiteral("--exportar-pdf"));
    const bool excel = args.removeAll(QStringLiteral("--excel")) > 0;
    const bool lote = args.removeAll(QStringLiteral("--lote")) > 0;
    if (lote && excel)
      throw rtl::Exception(QStringLiteral("La opción --lote no va con --excel"));
    // The save dialog would add ".pdf" to a folder's name and write beside it.
    if (!lote && !exportarPdf.isEmpty() && QFileInfo(exportarPdf).isDir())
      throw rtl::EInOutError(QStringLiteral("No se pudo escribir '%1': es una carpeta; indique "
                                            "el nombre del archivo")
                                 .arg(exportarPdf),
                             0);
    const QString salida = TakeValue(args, QStringLiteral("--salida"));
    if (!args.isEmpty())
      throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(args.first()));
    CheckSessionOptions(options);
    if (plantilla.isEmpty())
      throw rtl::Exception(QStringLiteral("Falta la opción --plantilla"));
    if (!salida.isEmpty() && !excel)
      throw rtl::Exception(QStringLiteral("La opción --salida va con --excel"));
    if (!salida.isEmpty())
      interactor->Workbook = QFileInfo(salida).absoluteFilePath();
    bool ok = false;
    const int codPpla = plantilla.toInt(&ok);
    if (!ok || codPpla <= 0)
      throw rtl::Exception(
          QStringLiteral("La plantilla '%1' no es un número válido").arg(plantilla));

    if (!seleccion.isEmpty())
      interactor->OnDialog(QStringLiteral("ZQbeDialog"),
                           framework::RespuestaSeleccionQbe(seleccion));
    QString exportado;
    interactor->OnDialog(QStringLiteral("frxPreviewForm"), [&](QDialog &pDialog) {
      auto &preview = static_cast<report::TfrxPreviewForm &>(pDialog);
      if (!exportarPdf.isEmpty() && modulo &&
          ExportarComoElUsuario(preview, modulo->DtmPlexar().frxPDFExport, *interactor,
                                QFileInfo(exportarPdf).absoluteFilePath()))
        exportado = modulo->DtmPlexar().frxPDFExport.FileName;
      pDialog.reject();
      return static_cast<int>(QDialog::Rejected);
    });

    // Sign-in the way the host hands it to the module.
    framework::ResetSessionGlobals();
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = options.Db;
    framework::gStParUsu = options.User;
    framework::gStParPas = ReadPasswordFile(options.PasswordFile);
    // A company asked for by name on the command line is refused as the
    // server refuses it; the form alone would warn and take the first one.
    modulo = module::TModuloPlexar::Crear({.EmpresaExigida = options.Company});
    catalogue::TDtmPlexar *dtm = &modulo->DtmPlexar();
    execution::TFrmPlexar *form = &modulo->FrmPlexar();

    tree::VirtualStringTree &arbol = *form->VirtualStringTree;
    tree::PVirtualNode nodo = FindTemplate(arbol, codPpla);
    if (!nodo)
      throw rtl::Exception(
          QStringLiteral("La plantilla %1 no está en el árbol del usuario %2 en la empresa %3")
              .arg(codPpla)
              .arg(framework::gStCodiUsua)
              .arg(framework::Application().Tag()));
    arbol.SetFocusedNode(nodo);
    form->VirtualStringTreeClick();
    form->ChckBxExcel->setChecked(excel);
    // A plain run with the Excel box ticked writes the workbook and shows no
    // preview: there is nothing to export a PDF from.
    if (excel && !exportarPdf.isEmpty() &&
        dtm->QryGnPepla->FieldByName(QStringLiteral("MAN_FLWT"))->AsString() == QLatin1String("N"))
      throw rtl::Exception(QStringLiteral("La plantilla %1 con --excel no muestra la vista previa: "
                                          "--exportar-pdf no aplica")
                               .arg(codPpla));
    if (!seleccion.isEmpty()) {
      if (!form->ZSDBDQbe->isEnabled())
        throw rtl::Exception(
            QStringLiteral("La plantilla %1 no usa selección QBE: --seleccion no aplica")
                .arg(codPpla));
      form->ZSDBDQbe->Ejecutar();
    }

    // The batch leaves each signed document in a file: the folder must be named.
    if (lote && exportarPdf.isEmpty() &&
        dtm->QryGnPepla->FieldByName(QStringLiteral("MAN_ONLI"))->AsString() == QLatin1String("S"))
      throw rtl::Exception(QStringLiteral("La plantilla %1 firma cada documento: indique con "
                                          "--exportar-pdf la carpeta donde dejarlos")
                               .arg(codPpla));
    if (lote)
      return RunLote(*form,
                     exportarPdf.isEmpty() ? QString() : QFileInfo(exportarPdf).absoluteFilePath(),
                     *interactor);

    // The stages as "Aceptar" drives them; the generation is told only when
    // the run got as far as showing its transaction.
    QString generacion, transaccion;
    interactor->Running = true;
    execution::TEjecucionPlantilla::Correr(*form, [&](execution::TEjecucionPlantilla &pCorrida) {
      pCorrida.Reescribir();
      if (!pCorrida.Preparar() || !pCorrida.Entregar() || !pCorrida.Registrar())
        return;
      pCorrida.RegistrarDetalle();
      pCorrida.RegistrarContexto();
      pCorrida.Concluir();
      generacion = QString::number(pCorrida.Generacion());
      transaccion = pCorrida.Transaccion();
    });
    interactor->Running = false;

    if (excel && !dtm->frxXLSXExport1.FileName.isEmpty() &&
        QFileInfo(dtm->frxXLSXExport1.FileName).isFile())
      Print(QStringLiteral("Libro de Excel: %1\n").arg(dtm->frxXLSXExport1.FileName));
    if (!generacion.isEmpty())
      Print(QStringLiteral("Documento registrado en el servidor: generación %1, transacción %2\n")
                .arg(generacion, transaccion));
    if (!exportado.isEmpty())
      Print(QStringLiteral("PDF exportado: %1\n").arg(exportado));
    if (!form->DocumentoFirmado().isEmpty())
      Print(QStringLiteral("Documento firmado: %1\n").arg(form->DocumentoFirmado()));
    if (!form->DocumentoFirmado().isEmpty() && !exportado.isEmpty())
      Print(QStringLiteral("PDF con la firma dentro: %1\n")
                .arg(execution::PdfFirmadoDentro(exportado)));
    if (!interactor->Errors.isEmpty()) {
      std::fprintf(stderr, "zplexar: %s\n", interactor->Errors.last().toUtf8().constData());
      return 1;
    }
    return 0;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::apps
