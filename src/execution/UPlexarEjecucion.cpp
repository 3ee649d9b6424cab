// Template execution: the run of a template, from "Aceptar" to the delivered
// document (preview, workbook, signed file or registered generation).
#include "execution/UPlexar.h"

#include "catalogue/DPlexar.h"
#include "execution/PdfDigitalSignature_TLB.h"
#include "execution/PdfTemporal.h"
#include "execution/UViewContext.h"
#include "execution/UViewTransaction.h"
#include "platform/com/ComRegistry.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TQnFrxDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Interactor.h"
#include "support/FileBytes.h"
#include "support/UString64.h"

#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUuid>

#include <memory>
#include <vector>

namespace zplexar::execution {

namespace {

using data::TFieldType;

const QString kMasterBand = QStringLiteral("MASTERDATA_PRINCIPAL");

bool EsS(const data::TDataSet &pDataSet, const char *pCampo) {
  const data::TField *campo = pDataSet.FindField(QString::fromLatin1(pCampo));
  return campo && !campo->IsNull() && campo->AsString() == QLatin1String("S");
}

QString Texto(const data::TDataSet &pDataSet, const char *pCampo) {
  const data::TField *campo = pDataSet.FieldByName(QString::fromLatin1(pCampo));
  return campo->IsNull() ? QString() : campo->AsString();
}

/// A date written in a template: ISO form, or day/month/year as the clerk's
/// date format writes it.
QDate FechaDeTexto(const QString &pStTexto) {
  const QString texto = pStTexto.trimmed();
  if (const QDateTime t = QDateTime::fromString(texto, Qt::ISODate); t.isValid())
    return t.date();
  if (const QDate d = QDate::fromString(texto, Qt::ISODate); d.isValid())
    return d;
  return QDate::fromString(texto.section(QLatin1Char(' '), 0, 0), QStringLiteral("d/M/yyyy"));
}

/// A date or date-time value as year|month|day (month and day two digits).
QString FechaComoTexto(const QVariant &pVaValor) {
  QDate fecha;
  if (pVaValor.typeId() == QMetaType::QDate)
    fecha = pVaValor.toDate();
  else if (pVaValor.typeId() == QMetaType::QDateTime)
    fecha = pVaValor.toDateTime().date();
  else if (bool ok = false; pVaValor.isValid()) {
    const double dias = pVaValor.toDouble(&ok);
    if (ok)
      fecha = QDate(1899, 12, 30).addDays(static_cast<qint64>(dias));
    else
      fecha = FechaDeTexto(pVaValor.toString());
  }
  if (!fecha.isValid())
    return pVaValor.toString();
  return QStringLiteral("%1|%2|%3")
      .arg(fecha.year())
      .arg(fecha.month(), 2, 10, QLatin1Char('0'))
      .arg(fecha.day(), 2, 10, QLatin1Char('0'));
}

bool EsFecha(int pInTipo) {
  return pInTipo == static_cast<int>(TFieldType::ftDate) ||
         pInTipo == static_cast<int>(TFieldType::ftDateTime);
}

/// A variable's value as text, the way the run-time library writes variants.
QString ValorComoTexto(const QVariant &pVaValor) {
  if (!pVaValor.isValid() || pVaValor.isNull())
    return QString();
  if (pVaValor.typeId() == QMetaType::Double || pVaValor.typeId() == QMetaType::Float)
    return rtl::FloatToStr(static_cast<long double>(pVaValor.toDouble()));
  return pVaValor.toString();
}

/// The master band's server dataset, checked as a typecast checks it: a band
/// of another kind or a dataset of another class is an invalid typecast.
/// nullptr when the band has no dataset.
framework::TQnFrxDataSet *DataSetDeBanda(report::TfrxComponent *pBanda) {
  auto *banda = dynamic_cast<report::TfrxMasterData *>(pBanda);
  if (!banda)
    throw rtl::EInvalidCast(QStringLiteral("Conversión de clase no válida: %1 no es una banda de "
                                           "datos maestra")
                                .arg(pBanda->Name));
  if (!banda->DataSet())
    return nullptr;
  auto *ds = dynamic_cast<framework::TQnFrxDataSet *>(banda->DataSet());
  if (!ds)
    throw rtl::EInvalidCast(
        QStringLiteral("Conversión de clase no válida: el conjunto de datos %1 de la banda %2 no "
                       "es TQnFrxDataSet")
            .arg(banda->DataSet()->Name, banda->Name));
  return ds;
}

/// The folder of the run's temporary PDF: TEMP, as the original read it; the
/// system's temporary folder when TEMP is not set.
QString CarpetaTemporal() {
  const QString temp = qEnvironmentVariable("TEMP");
  return temp.isEmpty() ? QDir::tempPath() : temp;
}

/// What the managed run needs between preparation and delivery.
struct TEstadoCorrida {
  QString Guid;
  QString Informacion = QStringLiteral("N");
  std::vector<int> Tipos;        // the master dataset's parameters' type codes
  std::vector<QVariant> Valores; // their global variables' values
};

void ExportarExcel(catalogue::TDtmPlexar &pDtm, const QString &pStGuid) {
  report::TfrxXLSXExport &xlsx = pDtm.frxXLSXExport1;
  xlsx.FileName = pStGuid + QStringLiteral(".xlsx");
  // An installed program's folder is not the clerk's to write in: the save
  // dialog then proposes the user's documents.
  QString carpeta = QCoreApplication::applicationDirPath();
  if (!QFileInfo(carpeta).isWritable()) {
    const QString documentos = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    carpeta = documentos.isEmpty() ? QDir::homePath() : documentos;
  }
  xlsx.DefaultPath = QDir::toNativeSeparators(carpeta) + QDir::separator();
  xlsx.ShowDialog = true;
  xlsx.OpenAfterExport = true;
  pDtm.frxRptDesign.Export(xlsx);
}

/// Online branch: signs the PDF the clerk exported from the preview. Returns
/// the signed file it wrote; empty when it signed nothing. A template that
/// asks for a signature but whose preview was closed without an export says
/// so: the clerk would otherwise be left without a file and without a word.
QString FirmarEnLinea(TFrmPlexar &pForma) {
  catalogue::TDtmPlexar &dtm = *pForma.DtmPlexar();
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  const QString pdf = dtm.frxPDFExport.FileName;
  if (pdf.isEmpty() || !QFileInfo(pdf).isFile()) {
    if (EsS(pepla, "MAN_DGST"))
      ui::Interactor().MessageBox(
          report::Has(dtm.frxRptDesign.PreviewOptions.Buttons,
                      report::TfrxPreviewButton::pbExportQuick)
              ? QStringLiteral("El documento no se firmó: la vista previa se cerró sin "
                               "exportarlo a PDF. Para firmarlo, expórtelo con el botón «PDF» "
                               "de la vista previa.")
              : QStringLiteral("El documento no se puede firmar: la vista previa de esta "
                               "plantilla no ofrece exportar a PDF. Revise el tipo de documento "
                               "de la plantilla."),
          framework::Application().Title(), ui::mb::ICONWARNING);
    return QString();
  }
  if (!EsS(pepla, "MAN_DGST"))
    return QString();

  // The word functions of the template may have left the company dataset on
  // another query; the stamp needs the company's own row.
  pForma.LeerEmpresa();
  data::SClientDataSet &empresa = *pForma.SClntDtStEmpresa;

  // A signer copied but never registered: the wrapper only says it is not
  // connected, so the clerk also learns how to register it.
  const QString registro = com::RegistryPath();
  if (!com::Lookup(QString::fromLatin1(signer::CLASS_PdfDigitalSignatureClass), registro)) {
    const QString biblioteca = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                               QStringLiteral("/../lib/libzplexar_signer.so"));
    throw rtl::Exception(
        QStringLiteral("El servidor de firma digital no está registrado en %1. Regístrelo con: "
                       "zplexar-regsvr --registry %1 %2\r\n%3")
            .arg(registro, biblioteca, TPdfDigitalSignatureClass::kNotConnected));
  }
  std::unique_ptr<TPdfDigitalSignatureClass> firma(TPdfDigitalSignatureClass::Create(&pForma));
  firma->SetMarca(Texto(empresa, "NOM_EMPR"));
  firma->SetLocation(QStringLiteral("Bogota"));
  firma->SetReason(QStringLiteral("Certificado Digital OnLine"));
  firma->SetUsaMarca(true);
  if (!QFileInfo(pdf).isFile())
    return QString();

  QVariant firmado;
  QVariant imagen; // the stamp's image, null when there is none
  if (EsS(pepla, "MAN_GRAF")) {
    data::SClientDataSet &grpla = *dtm.SClntDtStGnGrpla;
    grpla.Close();
    grpla.ParamByName(QStringLiteral("P_COD_EMPR")).Value = framework::Application().Tag();
    grpla.ParamByName(QStringLiteral("P_COD_PPLA")).Value =
        pepla.FieldByName(QStringLiteral("COD_PPLA"))->AsInteger();
    grpla.Open();
    const data::TField *grafico = grpla.FieldByName(QStringLiteral("GRA_DGST"));
    if (grpla.IsEmpty() || grafico->IsNull())
      return QString();
    imagen = grafico->AsBytes();
    firmado = firma->SignPDFDocumentWithX509_2(support::ReadFileBytes(pdf), imagen);
  } else {
    const data::TField *logo = empresa.FieldByName(QStringLiteral("BMP_REPO"));
    if (!empresa.IsEmpty() && !logo->IsNull()) {
      imagen = logo->AsBytes();
      firmado = firma->SignPDFDocumentWithX509_2(support::ReadFileBytes(pdf), imagen);
    } else {
      firmado = firma->SignPDFDocumentWithX509(support::ReadFileBytes(pdf));
    }
  }
  const QString p7z = pdf + QStringLiteral(".p7z");
  support::WriteFileBytes(firmado.toByteArray(), p7z);
  // The same document signed inside, which a PDF reader shows as signed.
  support::WriteFileBytes(
      firma->SignPDFDocumentWithPades(support::ReadFileBytes(pdf), imagen).toByteArray(),
      PdfFirmadoDentro(pdf));
  return p7z;
}

/// Sends the context the clerk reviewed to the server. A refused or failed
/// apply keeps the row and its texts pending in the dataset, says so and
/// returns false.
bool GuardarContexto(catalogue::TDtmPlexar &pDtm, int pInGeneracion) {
  data::SClientDataSet &dcpla = *pDtm.SClntDtStGnDcpla;
  QString error;
  try {
    if (dcpla.ApplyUpdates(0) == 0)
      return true;
    error = dcpla.LastApplyErrors().join(QStringLiteral("; "));
  } catch (const rtl::Exception &e) {
    error = e.Message();
  }
  ui::Interactor().MessageBox(
      QStringLiteral("No se pudo guardar el contexto documental de la generación %1: %2\r\nLos "
                     "textos escritos se conservan sin guardar.")
          .arg(pInGeneracion)
          .arg(error),
      framework::Application().Title(), ui::mb::ICONERROR);
  return false;
}

/// Tells the server the run stored everything its generation needs, which makes
/// it whole. Returns the server's message when it refused or failed; empty when
/// the generation is closed.
QString CerrarGeneracion(TFrmPlexar &pForma, int pInGeneracion) {
  QVariantList cierre{QVariant(QVariantList{pInGeneracion}), QVariant(QVariantList{}),
                      QVariant(QString())};
  try {
    if ((pForma.DCOMCnction->AppServer()
             .CallMethod(QStringLiteral("CerrarGeneracion"), cierre)
             .toInt() &
         0xFFFF) == 0)
      return QString();
    return cierre.value(2).toString();
  } catch (const rtl::Exception &e) {
    return e.Message();
  }
}

/// The XML text with every character above U+00FF written as a character
/// reference: the data object's Base64 carries each character as one byte.
QString XmlEnUnByte(const QString &pStXml) {
  QString texto;
  texto.reserve(pStXml.size());
  for (const uint code : pStXml.toUcs4()) {
    if (code <= 0xFF)
      texto += QChar(static_cast<char16_t>(code));
    else
      texto += QStringLiteral("&#%1;").arg(code);
  }
  return texto;
}

/// Server branch: the silent PDF export registered with its generation log.
/// Everything that can fail on the client (the PDF, the parameters, the
/// generation XML and its Base64) is done before the log call, so a failure
/// there registers nothing.
void RegistrarEnServidor(TFrmPlexar &pForma, TEstadoCorrida &pEstado) {
  catalogue::TDtmPlexar &dtm = *pForma.DtmPlexar();
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  report::TfrxPDFExport &pdf = dtm.frxPDFExport;
  pdf.DefaultPath = CarpetaTemporal();
  pdf.FileName = NombrePdfTemporal(pEstado.Guid);
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.OpenAfterExport = false;
  dtm.frxRptDesign.Export(pdf);
  const QString archivo = pdf.FileName;

  // The temporary PDF goes once the generation is done with; only a log call
  // the server answered with an error keeps it.
  bool conservar = false;
  QDomDocument &xml = pForma.XMLDocumentInfo;
  const auto borrado = qScopeGuard([&] {
    if (!conservar && !archivo.isEmpty())
      QFile::remove(archivo);
    xml.clear();
  });

  const QByteArray documento = support::ReadFileBytes(archivo);

  report::TfrxVariables &globales = report::frxGlobalVariables();
  framework::TQnFrxDataSet *maestro = nullptr;
  if (report::TfrxComponent *banda = dtm.frxRptDesign.FindObject(kMasterBand))
    maestro = DataSetDeBanda(banda);
  QString parametros;
  if (maestro) {
    const int cuenta = static_cast<int>(maestro->Params.size());
    pEstado.Tipos.assign(static_cast<size_t>(cuenta), 0);
    pEstado.Valores.assign(static_cast<size_t>(cuenta), QVariant());
    for (int i = 0; i < cuenta; ++i) {
      const report::TfrxParamItem &param = maestro->Params[static_cast<size_t>(i)];
      pEstado.Tipos[static_cast<size_t>(i)] = static_cast<int>(param.DataType);
      pEstado.Valores[static_cast<size_t>(i)] = globales.Lookup(param.Name);
      const QVariant &valor = pEstado.Valores[static_cast<size_t>(i)];
      parametros += param.Name + QLatin1Char('=') +
                    (EsFecha(pEstado.Tipos[static_cast<size_t>(i)]) ? FechaComoTexto(valor)
                                                                    : ValorComoTexto(valor)) +
                    QLatin1Char(';');
    }
  } else {
    for (int i = 0; i < globales.Count(); ++i) {
      const report::TfrxVariables::TItem &item = globales.Item(i);
      if (!item.IsCategory)
        parametros += item.Name + QLatin1Char('=') + ValorComoTexto(item.Value) + QLatin1Char(';');
    }
  }

  xml.clear();
  QDomElement raiz = xml.createElement(QStringLiteral("ParamsInfo"));
  xml.appendChild(raiz);
  QString sql;
  int cuenta = 0;
  if (maestro) {
    sql = maestro->SQL.join(QStringLiteral("\r\n"));
    cuenta = static_cast<int>(maestro->Params.size());
    for (int i = 0; i < cuenta; ++i) {
      const size_t k = static_cast<size_t>(i);
      QDomElement nodo = xml.createElement(QStringLiteral("ParamNode"));
      raiz.appendChild(nodo);
      const auto hijo = [&](const QString &pStNombre, const QString &pStTexto) {
        QDomElement e = xml.createElement(pStNombre);
        e.appendChild(xml.createTextNode(pStTexto));
        nodo.appendChild(e);
      };
      hijo(QStringLiteral("DataType"), QString::number(pEstado.Tipos[k]));
      hijo(QStringLiteral("DataName"), maestro->Params[k].Name);
      hijo(QStringLiteral("DataValue"), EsFecha(pEstado.Tipos[k])
                                            ? FechaComoTexto(pEstado.Valores[k])
                                            : ValorComoTexto(pEstado.Valores[k]));
    }
  }
  const QString base64 = support::UString64::Encode(XmlEnUnByte(xml.toString()));

  // The run's GUID goes along as the request id: a repeated call after a lost
  // answer gets the same generation back instead of a second one.
  QVariantList log{
      QVariant(QVariantList{documento, pepla.FieldByName(QStringLiteral("COD_GENE"))->AsFloat(),
                            pepla.FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(), parametros,
                            Texto(pepla, "NOM_PPLA"), pEstado.Informacion, pEstado.Guid}),
      QVariant(QVariantList{}), QVariant(QString())};
  const int resultado = pForma.DCOMCnction->AppServer()
                            .CallMethod(QStringLiteral("AddGenerationLogToDatabase"), log)
                            .toInt() &
                        0xFFFF;
  if (resultado != 0) {
    conservar = true;
    ui::Interactor().MessageBox(log.value(2).toString(), QStringLiteral("Error"),
                                ui::mb::ICONERROR | ui::mb::OK);
    return;
  }
  const QVariantList salida = log.value(1).toList();
  const int generacion = salida.value(0).toInt();
  const QString transaccion = salida.value(1).toString();
  const QString detalle = salida.value(2).toString();

  QVariantList objeto{QVariant(QVariantList{sql, base64, cuenta}), QVariant(QVariantList{}),
                      QVariant(QString())};
  if ((pForma.DCOMCnction->AppServer()
           .CallMethod(QStringLiteral("PrepareDataObject"), objeto)
           .toInt() &
       0xFFFF) != 0) {
    // The generation is logged but nothing hangs from it: the clerk must know.
    ui::Interactor().MessageBox(
        QStringLiteral("No se pudo registrar el objeto de datos de la generación %1 (transacción "
                       "%2): %3\r\nLos valores clave y el contexto documental no se registraron.")
            .arg(generacion)
            .arg(transaccion, objeto.value(2).toString()),
        framework::Application().Title(), ui::mb::ICONERROR);
    return;
  }

  QStringList advertencias;
  QString fallaClaves;
  try {
    advertencias = dtm.FillInfoDetailOnReport(generacion);
  } catch (const rtl::Exception &e) {
    // The generation stands: the clerk still gets its context and transaction,
    // then learns what is missing.
    fallaClaves = e.Message();
  }
  bool completa = fallaClaves.isEmpty();
  if (dtm.FillInfoOnContext(generacion)) {
    TFrmViewContext contexto(dtm.SDtsGnDCpla, &pForma);
    contexto.setWindowFlag(Qt::Window);
    ui::Interactor().ShowModal(contexto);
    completa = GuardarContexto(dtm, generacion) && completa;
  }
  // Only a run that stored all of it closes its generation; any other stays
  // visibly incomplete on the server.
  QString fallaCierre;
  if (completa)
    fallaCierre = CerrarGeneracion(pForma, generacion);
  TFrmViewTransaction transaccionForm(&pForma);
  transaccionForm.setWindowFlag(Qt::Window);
  transaccionForm.EdtIdentificador->setText(QString::number(generacion));
  transaccionForm.EdtTransaccion->setText(transaccion);
  transaccionForm.Memo->clear();
  transaccionForm.Memo->appendPlainText(detalle);
  for (const QString &advertencia : advertencias)
    transaccionForm.Memo->appendPlainText(advertencia);
  ui::Interactor().ShowModal(transaccionForm);
  if (!fallaClaves.isEmpty())
    ui::Interactor().MessageBox(fallaClaves, framework::Application().Title(), ui::mb::ICONERROR);
  if (!fallaCierre.isEmpty())
    ui::Interactor().MessageBox(
        QStringLiteral("La generación %1 quedó registrada como incompleta: %2")
            .arg(generacion)
            .arg(fallaCierre),
        framework::Application().Title(), ui::mb::ICONERROR);
}

/// Managed run: global variables, master band, preview buttons and document
/// type, then the preview. Returns false when the run must end here.
bool PrepararGestionada(TFrmPlexar &pForma, TEstadoCorrida &pEstado) {
  catalogue::TDtmPlexar &dtm = *pForma.DtmPlexar();
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  report::TfrxReport &rpt = dtm.frxRptDesign;
  report::TfrxVariables &globales = report::frxGlobalVariables();
  globales.Clear();
  if (!rpt.DataSets().empty()) {
    globales.Add(QStringLiteral("P_COD_EMPR"), framework::Application().Tag());
    report::TfrxComponent *banda = rpt.FindObject(kMasterBand);
    if (!banda) {
      ui::Interactor().MessageBox(
          QStringLiteral("MASTERDATA_PRINCIPAL no detectado en Diseño de Plantilla..!!"),
          framework::Application().Title(), ui::mb::ICONERROR);
      return false;
    }
    framework::TQnFrxDataSet *maestro = DataSetDeBanda(banda);
    // Without a dataset there is nothing to register the generation with.
    if (!maestro) {
      ui::Interactor().MessageBox(
          QStringLiteral("MASTERDATA_PRINCIPAL no tiene un conjunto de datos asignado en Diseño "
                         "de Plantilla..!!"),
          framework::Application().Title(), ui::mb::ICONERROR);
      return false;
    }
    const size_t cuenta = maestro->Params.size();
    pEstado.Tipos.assign(cuenta, 0);
    pEstado.Valores.assign(cuenta, QVariant());
    globales.BeginUpdate();
    for (const report::TfrxParamItem &param : maestro->Params)
      if (globales.IndexOf(param.Name) < 0)
        globales.Add(param.Name.toUpper(), param.Value);
    globales.EndUpdate();
  }
  pEstado.Informacion = QStringLiteral("N");

  using report::TfrxPreviewButton;
  const auto sin = [](report::TfrxPreviewButtons pSet, TfrxPreviewButton pBtn) {
    return pSet & ~static_cast<report::TfrxPreviewButtons>(pBtn);
  };
  report::TfrxPreviewButtons &botones = rpt.PreviewOptions.Buttons;
  for (TfrxPreviewButton b :
       {TfrxPreviewButton::pbPrint, TfrxPreviewButton::pbLoad, TfrxPreviewButton::pbSave,
        TfrxPreviewButton::pbExport, TfrxPreviewButton::pbExportQuick})
    botones = sin(botones, b);

  const data::TField *codTipo = pepla.FieldByName(QStringLiteral("COD_TIPO"));
  data::SClientDataSet &detid = *dtm.SClntDtStGnDetid;
  if (codTipo->IsNull()) {
    if (EsS(pepla, "MAN_ONLI"))
      botones = botones | TfrxPreviewButton::pbExportQuick;
  } else {
    detid.Close();
    detid.ParamByName(QStringLiteral("COD_EMPR")).Value = framework::Application().Tag();
    detid.ParamByName(QStringLiteral("COD_TIPO")).Value = codTipo->AsInteger();
    detid.Open();
    if (!detid.IsEmpty() && Texto(detid, "TIP_INFO") == QLatin1String("P")) {
      botones = botones | TfrxPreviewButton::pbExportQuick;
      pEstado.Informacion = QStringLiteral("L");
    }
  }
  // Fonts embedded: the registered document must look the same wherever it is read.
  dtm.frxPDFExport.EmbeddedFonts = true;
  dtm.frxPDFExport.Title =
      detid.Active() && !detid.IsEmpty() ? Texto(detid, "NOM_TIPO") : QString();
  rpt.ShowReport(true);
  // Cancelled while it was being prepared: no preview, nothing to register.
  return !rpt.Terminated();
}

/// Gives the report functions what they reach outside the data module (the
/// form's remote calls, digit speller and company datasets) when nobody did
/// yet, and registers them once. What is already set is left as it is.
void EnlazarFunciones(TFrmPlexar &pForma) {
  catalogue::TDtmPlexar &dtm = *pForma.DtmPlexar();
  if (!dtm.OnExecRemoteFunction)
    dtm.OnExecRemoteFunction = [&pForma](const QString &pStNombre, const QVariantList &pVaParams,
                                         QVariant &pVaResultado, QString &pStError) {
      return pForma.ExecRemoteFunction(pStNombre, pVaParams, pVaResultado, pStError);
    };
  if (!dtm.OnDeletrearNumero)
    dtm.OnDeletrearNumero = [&pForma](const QString &pStValor, const QString &pStSeparador) {
      return pForma.DeletrearNumero(pStValor, pStSeparador);
    };
  if (!dtm.DtsEmpresa)
    dtm.DtsEmpresa = pForma.SClntDtStEmpresa;
  if (!dtm.DtsMoneda)
    dtm.DtsMoneda = pForma.SClntDtStMoneda;
  if (!dtm.frxRptDesign.FindFunction(QStringLiteral("DeletrearNumero")))
    dtm.DataModuleCreate();
}

/// The run itself; pStFirmado receives the signed file it wrote, if any.
void Ejecutar(TFrmPlexar &pForma, QString &pStFirmado) {
  catalogue::TDtmPlexar &dtm = *pForma.DtmPlexar();
  EnlazarFunciones(pForma);
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  TEstadoCorrida estado;
  estado.Guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
  // What runs killed before deleting their document left behind.
  BorrarPdfTemporalesAbandonados(CarpetaTemporal());
  QByteArray plantilla = pepla.FieldByName(QStringLiteral("PLA_PPLA"))->AsBytes();

  if (EsS(pepla, "USA_DQBE") && (!dtm.QryDQBE->Active() || dtm.QryDQBE->IsEmpty()))
    throw rtl::Exception(QStringLiteral(
        "La plantilla requiere que el filtro de información se realice mediante QBE y no ha "
        "seleccionado ningún registro.\r\nDebe seleccionar nuevamente la plantilla.\r\nValide por "
        "favor."));

  // Byte for byte: the loader repairs a template's Windows-1252 bytes, so the
  // rewrite must hand them on unchanged (a UTF-8 decode would turn them into U+FFFD).
  QString texto = QString::fromLatin1(plantilla);
  static const QRegularExpression kAdo(QStringLiteral("TfrxADOQuery"),
                                       QRegularExpression::CaseInsensitiveOption);
  if (kAdo.match(texto).hasMatch()) {
    static const QRegularExpression kTimeout(QStringLiteral(R"(\bCommandTimeout\b\s*?=\s*?"\d+")"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kLock(QStringLiteral(R"(\bLockType\b\s*?=\s*?"\w+")"),
                                          QRegularExpression::CaseInsensitiveOption);
    texto.replace(QStringLiteral("TfrxADOQuery"), QStringLiteral("TQnFrxDataSet"));
    texto.remove(kTimeout);
    texto.remove(kLock);
    plantilla = texto.toLatin1();
  }

  report::TfrxReport &rpt = dtm.frxRptDesign;
  rpt.Clear();
  dtm.frxPDFExport.FileName.clear();
  QBuffer flujo(&plantilla);
  flujo.open(QIODevice::ReadOnly);
  rpt.LoadFromStream(flujo);

  if (pepla.FieldByName(QStringLiteral("MAN_FLWT"))->AsString() == QLatin1String("N")) {
    if (pForma.ChckBxExcel->isChecked()) {
      struct TEspera {
        TFrmPlexar &Forma;
        explicit TEspera(TFrmPlexar &f) : Forma(f) {
          Forma.setCursor(Qt::WaitCursor);
          Forma.BitBtnAcepta->setEnabled(false);
        }
        ~TEspera() {
          Forma.BitBtnAcepta->setEnabled(true);
          Forma.unsetCursor();
        }
      };
      {
        TEspera espera(pForma);
        rpt.PrepareReport(true);
      }
      if (!rpt.Terminated())
        ExportarExcel(dtm, estado.Guid);
    } else {
      rpt.ShowReport(true);
    }
    return;
  }

  if (!PrepararGestionada(pForma, estado))
    return;
  if (EsS(pepla, "MAN_ONLI"))
    pStFirmado = FirmarEnLinea(pForma);
  else
    RegistrarEnServidor(pForma, estado);
}

/// What every run ends with: the grant closed and the click repeated, which
/// reads the grant again, prepares QBE again and enables "Aceptar".
void Terminar(TFrmPlexar &pForma) {
  pForma.DtmPlexar()->QryGnPepla->Close();
  pForma.BitBtnAcepta->setEnabled(false);
  pForma.VirtualStringTreeClick();
}

} // namespace

void TFrmPlexar::BitBtnAceptaClick() {
  m_documentoFirmado.clear();
  try {
    Ejecutar(*this, m_documentoFirmado);
  } catch (...) {
    // The run's own failure is the one the clerk must see; a failure of the
    // repeated click would hide it.
    try {
      Terminar(*this);
    } catch (const rtl::Exception &) {
    }
    throw;
  }
  Terminar(*this);
}

} // namespace zplexar::execution
