// Template execution: the stages of one run (EjecucionPlantilla.h).
#include "execution/EjecucionPlantilla.h"

#include "catalogue/DPlexar.h"
#include "execution/PdfDigitalSignature_TLB.h"
#include "execution/PdfTemporal.h"
#include "execution/UPlexar.h"
#include "execution/UViewContext.h"
#include "execution/UViewTransaction.h"
#include "platform/com/ComRegistry.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TQnFrxDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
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
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace zplexar::execution {

namespace {

using data::TFieldType;

const QString kMasterBand = QStringLiteral("MASTERDATA_PRINCIPAL");
// The parameter that carries a batch record's key into the master query.
const QString kClaveLote = QStringLiteral("ZP_LOTE_CLAVE");
// What the server answers when a batch record already has a whole generation.
constexpr int kYaRegistrada = 4;

const QString kSinBanda =
    QStringLiteral("MASTERDATA_PRINCIPAL no detectado en Diseño de Plantilla..!!");
const QString kBandaSinDatos = QStringLiteral(
    "MASTERDATA_PRINCIPAL no tiene un conjunto de datos asignado en Diseño de Plantilla..!!");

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

/// A number in the run-time library's general form, always with '.': the
/// parameter string is stored and compared, so the clerk's locale must not
/// change it (a retry under another locale has to find the same batch).
QString NumeroComoTexto(double pDoValor) {
  QString texto = rtl::FloatToStr(static_cast<long double>(pDoValor));
  const QChar separador = rtl::FormatSettings().DecimalSeparator;
  if (separador != QLatin1Char('.'))
    texto.replace(separador, QLatin1Char('.'));
  return texto;
}

/// A variable's value as text, the way the run-time library writes variants
/// but with numbers in one form whatever the locale.
QString ValorComoTexto(const QVariant &pVaValor) {
  if (!pVaValor.isValid() || pVaValor.isNull())
    return QString();
  if (pVaValor.typeId() == QMetaType::Double || pVaValor.typeId() == QMetaType::Float)
    return NumeroComoTexto(pVaValor.toDouble());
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

/// Sends the context the clerk reviewed to the server. A refused or failed
/// apply keeps the row and its texts pending in the dataset and returns the
/// server's reason; empty when it was stored.
QString GuardarContexto(catalogue::TDtmPlexar &pDtm) {
  data::SClientDataSet &dcpla = *pDtm.SClntDtStGnDcpla;
  QString error;
  try {
    if (dcpla.ApplyUpdates(0) == 0)
      return QString();
    error = dcpla.LastApplyErrors().join(QStringLiteral("; "));
  } catch (const rtl::Exception &e) {
    error = e.Message();
  }
  return error;
}

/// A key column goes into the statement as a name: only a plain one is taken.
void ValidarColumna(const QString &pStColumna) {
  static const QRegularExpression kNombre(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (!kNombre.match(pStColumna).hasMatch())
    throw rtl::Exception(
        QStringLiteral("La columna clave '%1' no es un nombre de columna válido").arg(pStColumna));
}

/// A key value as text, the same for the master query and the QBE selection.
QString ClaveComoTexto(const QVariant &pVaValor) {
  if (!pVaValor.isValid() || pVaValor.isNull())
    return QString();
  bool ok = false;
  const double numero = pVaValor.toDouble(&ok);
  if (ok && pVaValor.typeId() != QMetaType::QString)
    return NumeroComoTexto(numero);
  return pVaValor.toString();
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

} // namespace

TEjecucionPlantilla::TEjecucionPlantilla(TFrmPlexar &pForma)
    : m_forma(pForma), m_guid(QUuid::createUuid().toString(QUuid::WithBraces).toUpper()) {}

TEjecucionPlantilla::~TEjecucionPlantilla() {
  // The temporary PDF goes once the generation is done with; only a log call
  // the server answered with an error keeps it.
  if (!m_pdfExportado)
    return;
  if (!m_conservarPdf && !m_archivoPdf.isEmpty())
    QFile::remove(m_archivoPdf);
  m_forma.XMLDocumentInfo.clear();
}

bool TEjecucionPlantilla::EsPlana() const {
  return m_forma.DtmPlexar()->QryGnPepla->FieldByName(QStringLiteral("MAN_FLWT"))->AsString() ==
         QLatin1String("N");
}

void TEjecucionPlantilla::Avisar(const QString &pStTexto, const QString &pStTitulo,
                                 int pInFlags) const {
  if (m_sinDialogos)
    throw rtl::Exception(pStTexto);
  ui::Interactor().MessageBox(pStTexto, pStTitulo, pInFlags);
}

void TEjecucionPlantilla::PorRegistro(TRegistroLote pRegistro) {
  ValidarColumna(pRegistro.Columna);
  m_lote = std::move(pRegistro);
  m_sinDialogos = true;
}

/// The template's own statement stays whole inside the restriction, and the
/// record's key is bound, never written into the text.
void TEjecucionPlantilla::RestringirMaestro(framework::TQnFrxDataSet &pMaestro) const {
  QString sql = pMaestro.SQL.join(QStringLiteral("\r\n")).trimmed();
  while (sql.endsWith(QLatin1Char(';')))
    sql = sql.chopped(1).trimmed();
  pMaestro.SQL = QStringList{
      QStringLiteral("SELECT * FROM ("), sql,
      QStringLiteral(") ZP_LOTE WHERE ZP_LOTE.%1 = :%2").arg(m_lote->Columna, kClaveLote)};
  pMaestro.Params.push_back(
      {kClaveLote, static_cast<TFieldType>(m_lote->Tipo), QString(), m_lote->Valor});
}

TListaLote TEjecucionPlantilla::Listar() {
  catalogue::TDtmPlexar &dtm = *m_forma.DtmPlexar();
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  m_sinDialogos = true;
  if (EsPlana())
    throw rtl::Exception(
        QStringLiteral("La plantilla %1 no registra ni firma sus documentos: la generación por "
                       "registro es para plantillas de ejecución gestionada")
            .arg(pepla.FieldByName(QStringLiteral("COD_PPLA"))->AsInteger()));
  report::TfrxReport &rpt = dtm.frxRptDesign;
  rpt.Clear();
  QBuffer flujo(&m_plantilla);
  flujo.open(QIODevice::ReadOnly);
  rpt.LoadFromStream(flujo);
  framework::TQnFrxDataSet *maestro = nullptr;
  if (!PublicarVariables(maestro))
    return {};
  if (!maestro)
    throw rtl::Exception(QStringLiteral(
        "La plantilla no tiene conjuntos de datos: no hay registros que generar uno por uno"));

  TListaLote lista;
  maestro->Open();
  const auto cerrar = qScopeGuard([maestro] { maestro->Close(); });
  const QStringList campos = maestro->FieldNames();
  lista.Columna = Texto(pepla, "KEY_FLDS").trimmed();
  if (lista.Columna.isEmpty())
    lista.Columna = campos.value(0);
  const auto campo = std::find_if(campos.begin(), campos.end(), [&](const QString &c) {
    return c.compare(lista.Columna, Qt::CaseInsensitive) == 0;
  });
  if (campo == campos.end())
    throw rtl::Exception(
        QStringLiteral("La columna clave '%1' no está en la consulta de MASTERDATA_PRINCIPAL")
            .arg(lista.Columna));
  ValidarColumna(lista.Columna);
  lista.Tipo = static_cast<int>(maestro->FieldType(lista.Columna));

  // A QBE template covers the records the clerk selected, and only those.
  std::optional<QSet<QString>> seleccion;
  if (EsS(pepla, "USA_DQBE")) {
    data::SClientDataSet &qbe = *dtm.QryDQBE;
    const data::TField *clave = qbe.FindField(lista.Columna);
    if (!clave)
      throw rtl::Exception(
          QStringLiteral("La selección QBE no tiene la columna clave '%1': no se puede saber qué "
                         "registros eligió")
              .arg(lista.Columna));
    seleccion.emplace();
    for (qbe.First(); !qbe.Eof(); qbe.Next())
      seleccion->insert(ClaveComoTexto(clave->Value()));
    qbe.First();
  }
  QSet<QString> vistos;
  for (maestro->First(); !maestro->Eof(); maestro->Next()) {
    const QVariant valor = maestro->Value(lista.Columna);
    const QString texto = ClaveComoTexto(valor);
    if (vistos.contains(texto) || (seleccion && !seleccion->contains(texto)))
      continue;
    vistos.insert(texto);
    lista.Valores.push_back(valor);
    lista.Textos.push_back(texto);
  }
  return lista;
}

void TEjecucionPlantilla::Reescribir() {
  catalogue::TDtmPlexar &dtm = *m_forma.DtmPlexar();
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  // What runs killed before deleting their document left behind.
  BorrarPdfTemporalesAbandonados(CarpetaTemporal());
  m_plantilla = pepla.FieldByName(QStringLiteral("PLA_PPLA"))->AsBytes();

  if (EsS(pepla, "USA_DQBE") && (!dtm.QryDQBE->Active() || dtm.QryDQBE->IsEmpty()))
    throw rtl::Exception(QStringLiteral(
        "La plantilla requiere que el filtro de información se realice mediante QBE y no ha "
        "seleccionado ningún registro.\r\nDebe seleccionar nuevamente la plantilla.\r\nValide por "
        "favor."));

  // Byte for byte: the loader repairs a template's Windows-1252 bytes, so the
  // rewrite must hand them on unchanged (a UTF-8 decode would turn them into U+FFFD).
  QString texto = QString::fromLatin1(m_plantilla);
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
    m_plantilla = texto.toLatin1();
  }
}

bool TEjecucionPlantilla::Preparar() {
  catalogue::TDtmPlexar &dtm = *m_forma.DtmPlexar();
  report::TfrxReport &rpt = dtm.frxRptDesign;
  rpt.Clear();
  dtm.frxPDFExport.FileName.clear();
  QBuffer flujo(&m_plantilla);
  flujo.open(QIODevice::ReadOnly);
  rpt.LoadFromStream(flujo);

  if (!EsPlana())
    return PrepararGestionada();
  if (!m_forma.ChckBxExcel->isChecked()) {
    rpt.ShowReport(true);
    return false;
  }
  m_forma.setCursor(Qt::WaitCursor);
  m_forma.BitBtnAcepta->setEnabled(false);
  {
    const auto espera = qScopeGuard([this] {
      m_forma.BitBtnAcepta->setEnabled(true);
      m_forma.unsetCursor();
    });
    rpt.PrepareReport(true);
  }
  return !rpt.Terminated();
}

/// The managed run's global variables and master band. False, after telling
/// the clerk, when the band is missing or has no dataset; pMaestro stays
/// nullptr when the report has no datasets at all.
bool TEjecucionPlantilla::PublicarVariables(framework::TQnFrxDataSet *&pMaestro) {
  report::TfrxReport &rpt = m_forma.DtmPlexar()->frxRptDesign;
  report::TfrxVariables &globales = report::frxGlobalVariables();
  globales.Clear();
  if (rpt.DataSets().empty())
    return true;
  globales.Add(QStringLiteral("P_COD_EMPR"), framework::Application().Tag());
  report::TfrxComponent *banda = rpt.FindObject(kMasterBand);
  if (!banda) {
    Avisar(kSinBanda, framework::Application().Title(), ui::mb::ICONERROR);
    return false;
  }
  framework::TQnFrxDataSet *maestro = DataSetDeBanda(banda);
  // Without a dataset there is nothing to register the generation with.
  if (!maestro) {
    Avisar(kBandaSinDatos, framework::Application().Title(), ui::mb::ICONERROR);
    return false;
  }
  if (m_lote)
    RestringirMaestro(*maestro);
  const size_t cuenta = maestro->Params.size();
  m_tipos.assign(cuenta, 0);
  m_valores.assign(cuenta, QVariant());
  globales.BeginUpdate();
  for (const report::TfrxParamItem &param : maestro->Params)
    if (globales.IndexOf(param.Name) < 0)
      globales.Add(param.Name.toUpper(), param.Value);
  globales.EndUpdate();
  pMaestro = maestro;
  return true;
}

/// Managed run: global variables, master band, preview buttons and document
/// type, then the preview. Returns false when the run must end here.
bool TEjecucionPlantilla::PrepararGestionada() {
  catalogue::TDtmPlexar &dtm = *m_forma.DtmPlexar();
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  report::TfrxReport &rpt = dtm.frxRptDesign;
  framework::TQnFrxDataSet *maestro = nullptr;
  if (!PublicarVariables(maestro))
    return false;
  m_informacion = QStringLiteral("N");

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
      m_informacion = QStringLiteral("L");
    }
  }
  // Fonts embedded: the registered document must look the same wherever it is read.
  dtm.frxPDFExport.EmbeddedFonts = true;
  dtm.frxPDFExport.Title =
      detid.Active() && !detid.IsEmpty() ? Texto(detid, "NOM_TIPO") : QString();
  if (m_lote) {
    // A record whose generation is whole is not prepared again.
    if (!EsS(pepla, "MAN_ONLI") && BuscarRegistrada(maestro))
      return false;
    // The batch's own window shows the progress and takes the cancel, between records.
    rpt.ShowProgress = false;
    if (!rpt.PrepareReport(true))
      throw rtl::Exception(QStringLiteral("El documento del registro no tiene páginas"));
    return true;
  }
  rpt.ShowReport(true);
  // Cancelled while it was being prepared: no preview, nothing to register.
  return !rpt.Terminated();
}

bool TEjecucionPlantilla::Entregar() {
  if (EsPlana()) {
    ExportarExcel(*m_forma.DtmPlexar(), m_guid);
    return false;
  }
  if (EsS(*m_forma.DtmPlexar()->QryGnPepla, "MAN_ONLI")) {
    FirmarEnLinea();
    return false;
  }
  ExportarAlServidor();
  return true;
}

/// Online branch: signs the PDF the clerk exported from the preview. A
/// template that asks for a signature but whose preview was closed without an
/// export says so: the clerk would otherwise be left without a file and
/// without a word.
void TEjecucionPlantilla::FirmarEnLinea() {
  catalogue::TDtmPlexar &dtm = *m_forma.DtmPlexar();
  data::SClientDataSet &pepla = *dtm.QryGnPepla;
  if (m_lote) {
    if (m_lote->Archivo.isEmpty())
      throw rtl::Exception(
          QStringLiteral("Falta la carpeta donde exportar y firmar el documento del registro"));
    report::TfrxPDFExport &filtro = dtm.frxPDFExport;
    filtro.DefaultPath = QFileInfo(m_lote->Archivo).absolutePath();
    filtro.FileName = m_lote->Archivo;
    filtro.ShowDialog = false;
    filtro.ShowProgress = false;
    filtro.OpenAfterExport = false;
    dtm.frxRptDesign.Export(filtro);
  }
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
    return;
  }
  if (!EsS(pepla, "MAN_DGST"))
    return;

  // The word functions of the template may have left the company dataset on
  // another query; the stamp needs the company's own row.
  m_forma.LeerEmpresa();
  data::SClientDataSet &empresa = *m_forma.SClntDtStEmpresa;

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
  // Freed here in every case; a Qt parent as well would be a second owner.
  const std::unique_ptr<TPdfDigitalSignatureClass> firma(
      TPdfDigitalSignatureClass::Create(nullptr));
  firma->SetMarca(Texto(empresa, "NOM_EMPR"));
  firma->SetLocation(QStringLiteral("Bogota"));
  firma->SetReason(QStringLiteral("Certificado Digital OnLine"));
  firma->SetUsaMarca(true);
  if (!QFileInfo(pdf).isFile())
    return;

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
      return;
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
  m_documentoFirmado = p7z;
}

/// Server branch: the silent PDF export and everything the log and the data
/// object need. Everything that can fail on the client (the PDF, the
/// parameters, the generation XML and its Base64) is done before the log
/// call, so a failure here registers nothing.
void TEjecucionPlantilla::ExportarAlServidor() {
  catalogue::TDtmPlexar &dtm = *m_forma.DtmPlexar();
  report::TfrxPDFExport &pdf = dtm.frxPDFExport;
  pdf.DefaultPath = CarpetaTemporal();
  pdf.FileName = NombrePdfTemporal(m_guid);
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.OpenAfterExport = false;
  dtm.frxRptDesign.Export(pdf);
  m_archivoPdf = pdf.FileName;
  m_pdfExportado = true;

  m_documento = support::ReadFileBytes(m_archivoPdf);

  framework::TQnFrxDataSet *maestro = nullptr;
  if (report::TfrxComponent *banda = dtm.frxRptDesign.FindObject(kMasterBand))
    maestro = DataSetDeBanda(banda);
  LeerParametros(maestro);

  QDomDocument &xml = m_forma.XMLDocumentInfo;
  xml.clear();
  QDomElement raiz = xml.createElement(QStringLiteral("ParamsInfo"));
  xml.appendChild(raiz);
  m_sql.clear();
  m_cuenta = 0;
  if (maestro) {
    m_sql = maestro->SQL.join(QStringLiteral("\r\n"));
    m_cuenta = static_cast<int>(maestro->Params.size());
    for (int i = 0; i < m_cuenta; ++i) {
      const size_t k = static_cast<size_t>(i);
      QDomElement nodo = xml.createElement(QStringLiteral("ParamNode"));
      raiz.appendChild(nodo);
      const auto hijo = [&](const QString &pStNombre, const QString &pStTexto) {
        QDomElement e = xml.createElement(pStNombre);
        e.appendChild(xml.createTextNode(pStTexto));
        nodo.appendChild(e);
      };
      hijo(QStringLiteral("DataType"), QString::number(m_tipos[k]));
      hijo(QStringLiteral("DataName"), maestro->Params[k].Name);
      hijo(QStringLiteral("DataValue"),
           EsFecha(m_tipos[k]) ? FechaComoTexto(m_valores[k]) : ValorComoTexto(m_valores[k]));
    }
  }
  m_base64 = support::UString64::Encode(XmlEnUnByte(xml.toString()));
}

void TEjecucionPlantilla::LeerParametros(framework::TQnFrxDataSet *pMaestro) {
  report::TfrxVariables &globales = report::frxGlobalVariables();
  m_parametros.clear();
  if (pMaestro) {
    const int cuenta = static_cast<int>(pMaestro->Params.size());
    m_tipos.assign(static_cast<size_t>(cuenta), 0);
    m_valores.assign(static_cast<size_t>(cuenta), QVariant());
    for (int i = 0; i < cuenta; ++i) {
      const size_t k = static_cast<size_t>(i);
      const report::TfrxParamItem &param = pMaestro->Params[k];
      m_tipos[k] = static_cast<int>(param.DataType);
      m_valores[k] = globales.Lookup(param.Name);
      m_parametros +=
          param.Name + QLatin1Char('=') +
          (EsFecha(m_tipos[k]) ? FechaComoTexto(m_valores[k]) : ValorComoTexto(m_valores[k])) +
          QLatin1Char(';');
    }
  } else {
    for (int i = 0; i < globales.Count(); ++i) {
      const report::TfrxVariables::TItem &item = globales.Item(i);
      if (!item.IsCategory)
        m_parametros +=
            item.Name + QLatin1Char('=') + ValorComoTexto(item.Value) + QLatin1Char(';');
    }
  }
}

/// Only a hint that saves the preparation: when the server cannot say, the
/// record is prepared and its log call decides.
bool TEjecucionPlantilla::BuscarRegistrada(framework::TQnFrxDataSet *pMaestro) {
  data::SClientDataSet &pepla = *m_forma.DtmPlexar()->QryGnPepla;
  LeerParametros(pMaestro);
  QVariantList consulta{
      QVariant(
          QVariantList{pepla.FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(), m_parametros}),
      QVariant(QVariantList{}), QVariant(QString())};
  try {
    if ((m_forma.DCOMCnction->AppServer()
             .CallMethod(QStringLiteral("BuscarGeneracionLote"), consulta)
             .toInt() &
         0xFFFF) != kYaRegistrada)
      return false;
  } catch (const rtl::Exception &) {
    return false;
  }
  const QVariantList salida = consulta.value(1).toList();
  m_yaRegistrada = true;
  m_generacion = salida.value(0).toInt();
  m_transaccion = salida.value(1).toString();
  return true;
}

bool TEjecucionPlantilla::Registrar() {
  data::SClientDataSet &pepla = *m_forma.DtmPlexar()->QryGnPepla;
  // The run's GUID goes along as the request id: a repeated call after a lost
  // answer gets the same generation back instead of a second one.
  QVariantList log{
      QVariant(QVariantList{m_documento, pepla.FieldByName(QStringLiteral("COD_GENE"))->AsFloat(),
                            pepla.FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(),
                            m_parametros, Texto(pepla, "NOM_PPLA"), m_informacion, m_guid,
                            // A batch record: the server registers it once.
                            m_lote ? QStringLiteral("S") : QString()}),
      QVariant(QVariantList{}), QVariant(QString())};
  const int resultado = m_forma.DCOMCnction->AppServer()
                            .CallMethod(QStringLiteral("AddGenerationLogToDatabase"), log)
                            .toInt() &
                        0xFFFF;
  const QVariantList salida = log.value(1).toList();
  if (resultado == kYaRegistrada && m_lote) {
    m_yaRegistrada = true;
    m_generacion = salida.value(0).toInt();
    m_transaccion = salida.value(1).toString();
    return false;
  }
  if (resultado != 0) {
    // A batch goes on without the clerk: nobody would pick the PDF up.
    m_conservarPdf = !m_lote;
    Avisar(log.value(2).toString(), QStringLiteral("Error"), ui::mb::ICONERROR | ui::mb::OK);
    return false;
  }
  m_generacion = salida.value(0).toInt();
  m_transaccion = salida.value(1).toString();
  m_detalle = salida.value(2).toString();

  QVariantList objeto{QVariant(QVariantList{m_sql, m_base64, m_cuenta}), QVariant(QVariantList{}),
                      QVariant(QString())};
  if ((m_forma.DCOMCnction->AppServer()
           .CallMethod(QStringLiteral("PrepareDataObject"), objeto)
           .toInt() &
       0xFFFF) != 0) {
    // The generation is logged but nothing hangs from it: the clerk must know.
    Avisar(
        QStringLiteral("No se pudo registrar el objeto de datos de la generación %1 (transacción "
                       "%2): %3\r\nLos valores clave y el contexto documental no se "
                       "registraron.")
            .arg(m_generacion)
            .arg(m_transaccion, objeto.value(2).toString()),
        framework::Application().Title(), ui::mb::ICONERROR);
    return false;
  }
  return true;
}

void TEjecucionPlantilla::RegistrarDetalle() {
  try {
    m_advertencias = m_forma.DtmPlexar()->FillInfoDetailOnReport(m_generacion);
  } catch (const rtl::Exception &e) {
    // The generation stands: the clerk still gets its context and transaction,
    // then learns what is missing.
    m_fallaClaves = e.Message();
  }
}

void TEjecucionPlantilla::RegistrarContexto() {
  catalogue::TDtmPlexar &dtm = *m_forma.DtmPlexar();
  if (!dtm.FillInfoOnContext(m_generacion))
    return;
  // A batch has nobody to review each record's context: the document type's own goes.
  if (!m_lote) {
    TFrmViewContext contexto(dtm.SDtsGnDCpla, &m_forma);
    contexto.setWindowFlag(Qt::Window);
    ui::Interactor().ShowModal(contexto);
  }
  const QString error = GuardarContexto(dtm);
  if (error.isEmpty())
    return;
  m_fallaContexto =
      QStringLiteral("No se pudo guardar el contexto documental de la generación %1: %2")
          .arg(m_generacion)
          .arg(error);
  if (!m_lote)
    ui::Interactor().MessageBox(
        m_fallaContexto + QStringLiteral("\r\nLos textos escritos se conservan sin guardar."),
        framework::Application().Title(), ui::mb::ICONERROR);
}

void TEjecucionPlantilla::Concluir() {
  // Only a run that stored all of it closes its generation; any other stays
  // visibly incomplete on the server.
  if (m_lote) {
    ConcluirRegistro();
    return;
  }
  QString fallaCierre;
  if (m_fallaClaves.isEmpty() && m_fallaContexto.isEmpty())
    fallaCierre = CerrarGeneracion(m_forma, m_generacion);
  TFrmViewTransaction transaccionForm(&m_forma);
  transaccionForm.setWindowFlag(Qt::Window);
  transaccionForm.EdtIdentificador->setText(QString::number(m_generacion));
  transaccionForm.EdtTransaccion->setText(m_transaccion);
  transaccionForm.Memo->clear();
  transaccionForm.Memo->appendPlainText(m_detalle);
  for (const QString &advertencia : m_advertencias)
    transaccionForm.Memo->appendPlainText(advertencia);
  ui::Interactor().ShowModal(transaccionForm);
  if (!m_fallaClaves.isEmpty())
    ui::Interactor().MessageBox(m_fallaClaves, framework::Application().Title(), ui::mb::ICONERROR);
  if (!fallaCierre.isEmpty())
    ui::Interactor().MessageBox(
        QStringLiteral("La generación %1 quedó registrada como incompleta: %2")
            .arg(m_generacion)
            .arg(fallaCierre),
        framework::Application().Title(), ui::mb::ICONERROR);
}

/// A batch record: the copy of the document is written before the generation
/// is closed, so that a record whose copy failed is redone by a retry.
void TEjecucionPlantilla::ConcluirRegistro() {
  const QString incompleta =
      QStringLiteral("La generación %1 quedó registrada como incompleta: %2");
  if (!m_fallaClaves.isEmpty())
    throw rtl::Exception(incompleta.arg(m_generacion).arg(m_fallaClaves));
  if (!m_fallaContexto.isEmpty())
    throw rtl::Exception(incompleta.arg(m_generacion).arg(m_fallaContexto));
  if (!m_lote->Archivo.isEmpty())
    support::WriteFileBytes(m_documento, m_lote->Archivo);
  if (const QString falla = CerrarGeneracion(m_forma, m_generacion); !falla.isEmpty())
    throw rtl::Exception(incompleta.arg(m_generacion).arg(falla));
}

void TEjecucionPlantilla::Correr(TFrmPlexar &pForma,
                                 const std::function<void(TEjecucionPlantilla &)> &pEtapas) {
  pForma.m_documentoFirmado.clear();
  auto terminar = qScopeGuard([&pForma] {
    try {
      Terminar(pForma);
    } catch (...) {
    }
  });
  {
    TEjecucionPlantilla corrida(pForma);
    pEtapas(corrida);
    pForma.m_documentoFirmado = corrida.DocumentoFirmado();
  }
  terminar.dismiss();
  Terminar(pForma);
}

void TEjecucionPlantilla::Terminar(TFrmPlexar &pForma) {
  pForma.DtmPlexar()->QryGnPepla->Close();
  pForma.BitBtnAcepta->setEnabled(false);
  pForma.VirtualStringTreeClick();
}

} // namespace zplexar::execution
