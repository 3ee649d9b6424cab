// Data module: the report objects and the bridge from report scripts to the
// module's word functions and session values.
#include "catalogue/DPlexar.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/report/Expression.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "words/MontoEscrito.h"
#include "words/UMontoEscrito.h"

#include <QBuffer>

namespace zplexar::catalogue {

namespace {

// The starting report as the designer stores it: the company header with its
// logo, the footer and the empty band a template's content goes into.
const char *const kRptInicial = R"fr3(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="5.6.1" DotMatrixReport="False" IniFile="\Software\Fast Reports" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Por defecto" PrintOptions.PrintOnSheet="0" EngineOptions.UseFileCache="True" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="QryGnEmpre" DataSetName="QryGnEmpre"/>
  </Datasets>
  <Variables>
    <item Name=" Globales"/>
    <item Name="gStCodUsua"/>
    <item Name="gStDateFormat"/>
    <item Name="gStNomProg"/>
    <item Name=" Reporte"/>
    <item Name="gSmCodEmpr"/>
  </Variables>
  <TfrxDataPage Name="Data" Height="1000" Left="0" Top="0" Width="1000">
    <TQnFrxDataSet Name="QryGnEmpre" UserName="QryGnEmpre" CloseDataSource="True" BCDToCurrency="False" IgnoreDupParams="False" SQL.Text="SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO&#13;&#10;FROM GN_EMPRE&#13;&#10;WHERE (COD_EMPR = :PSM_COD_EMPR)  ">
      <Parameters>
        <item Name="PSM_COD_EMPR" DataType="ftSmallint" Expression="&#60;gSmCodEmpr&#62;"/>
      </Parameters>
    </TQnFrxDataSet>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="215.9" PaperHeight="279.4" PaperSize="1" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxPageHeader Name="PageHeader1" Height="94.49" Left="0" Top="18.9" Width="740.41">
      <TfrxPictureView Name="Picture1" Left="0" Top="0" Width="151.18" Height="94.49" Center="True" DataField="BMP_REPO" DataSet="QryGnEmpre" DataSetName="QryGnEmpre"/>
      <TfrxMemoView Name="Memo1" Left="158.74" Top="3.78" Width="430.87" Height="18.9" Font.Charset="1" Font.Color="-16777208" Font.Height="-13" Font.Name="Arial" Font.Style="1" ParentFont="False" StretchMode="smMaxHeight" Text="[QryGnEmpre.&#34;NOM_EMPR&#34;]"/>
      <TfrxMemoView Name="Memo2" Left="158.74" Top="26.46" Width="430.87" Height="18.9" Font.Charset="1" Font.Color="-16777208" Font.Height="-11" Font.Name="Arial" Font.Style="1" ParentFont="False" Text="NIT: [QryGnEmpre.&#34;NIT_EMPR&#34;]"/>
      <TfrxMemoView Name="Memo3" Left="158.74" Top="49.13" Width="430.87" Height="18.9" Font.Charset="1" Font.Color="-16777208" Font.Height="-11" Font.Name="Arial" Font.Style="1" ParentFont="False" Text="Módulo - Reporte Definición"/>
      <TfrxMemoView Name="Memo4" Left="158.74" Top="71.81" Width="430.87" Height="18.9" Font.Charset="1" Font.Color="-16777208" Font.Height="-11" Font.Name="Arial" Font.Style="1" ParentFont="False" Text="Reporte Definición"/>
      <TfrxMemoView Name="Memo5" Left="597.17" Top="3.78" Width="143.24" Height="18.9" Font.Charset="1" Font.Color="-16777208" Font.Height="-8" Font.Name="Arial" Font.Style="1" ParentFont="False" VAlign="vaCenter" Text="Página: [PAGE#]"/>
      <TfrxMemoView Name="Memo6" Left="597.17" Top="26.46" Width="143.24" Height="18.9" Font.Charset="1" Font.Color="-16777208" Font.Height="-8" Font.Name="Arial" Font.Style="1" ParentFont="False" VAlign="vaCenter" Text="Fecha: [DATE]"/>
      <TfrxMemoView Name="Memo7" Left="597.17" Top="49.13" Width="143.24" Height="18.9" Font.Charset="1" Font.Color="-16777208" Font.Height="-8" Font.Name="Arial" Font.Style="1" ParentFont="False" VAlign="vaCenter" Text="Hora: [TIME]"/>
    </TfrxPageHeader>
    <TfrxPageFooter Name="PageFooter1" Height="15.12" Left="0" Top="181.42" Width="740.41">
      <TfrxMemoView Name="Memo8" Left="464.88" Top="0" Width="275.53" Height="15.12" Font.Charset="1" Font.Color="-16777208" Font.Height="-11" Font.Name="Arial" Font.Style="0" HAlign="haRight" ParentFont="False" Text="Zelmar: [gStNomProg]"/>
      <TfrxMemoView Name="Memo9" Left="0" Top="0" Width="200" Height="15.12" Font.Charset="1" Font.Color="-16777208" Font.Height="-11" Font.Name="Arial" Font.Style="0" ParentFont="False" Text="Usuario: [gStCodUsua]"/>
      <TfrxMemoView Name="Memo10" Left="200" Top="0" Width="140" Height="15.12" Font.Charset="1" Font.Color="-16777208" Font.Height="-11" Font.Name="Arial" Font.Style="0" ParentFont="False" Text="Zelmar by Brisova"/>
      <TfrxMemoView Name="Memo11" Left="340" Top="0" Width="120" Height="15.12" Font.Charset="1" Font.Color="-16777208" Font.Height="-11" Font.Name="Arial" Font.Style="2" ParentFont="False" Text="Quenlo"/>
    </TfrxPageFooter>
    <TfrxMasterData Name="MASTERDATA_PRINCIPAL" Height="15.12" Left="0" Top="136.06" Width="740.41" RowCount="0"/>
  </TfrxReportPage>
</TfrxReport>
)fr3";

// Both texts are read back as UTF-8, which the accented letters in the descriptions need.
struct TFunctionRow {
  const char *Declaration;
  const char *Description;
};
// One table feeds the registration in DataModuleCreate and the template check in
// OpcionesRevisionPlantilla, so the check knows the same functions the reports offer. Each name
// also needs its branch, in capitals, in frxRptDesignUserFunction. The parameter order is the
// index used there: the separator of DeletrearNumero is param(1).
constexpr TFunctionRow kFunctions[] = {
    {"Function ValorEscrito(pExValor:Extended):string;", "Convierte un valor numérico a Letras"},
    {"Function DeletrearNumero(pStValor,pStSeparador : string) : string;",
     "Devuelve un número escrito palabra a palabra "},
    {"Function NumeroEscrito(pDoValor : Double) : string;", "Convierte un valor numérico a letras"},
    {"Function ValorEscritoAlterno(pExValor:Extended;pBoIncluye:Boolean):string;",
     "Convierte un valor numérico a Letras"},
};

// The options both reports share.
void SetReportOptions(report::TfrxReport &pReport) {
  pReport.Version = QStringLiteral("5.6.1");
  pReport.DotMatrixReport = false;
  pReport.EngineOptions.UseFileCache = true;
  pReport.IniFile = QStringLiteral("\\Software\\Fast Reports");
  pReport.PreviewOptions.AllowEdit = false;
  pReport.PreviewOptions.Buttons = report::kDefaultPreviewButtons;
  pReport.PreviewOptions.Zoom = 1.0;
  pReport.PrintOptions.Printer = QStringLiteral("Por defecto");
  pReport.PrintOptions.PrintOnSheet = 0;
  pReport.ScriptLanguage = QStringLiteral("PascalScript");
  pReport.ScriptText = {QStringLiteral("begin"), QString(), QStringLiteral("end.")};
}

void SetCommonFilterOptions(report::TfrxCustomExportFilter &pFilter) {
  // These go to every filter before its own settings, so a line for a single filter in
  // CrearObjetosReporte wins over the one here.
  pFilter.UseFileCache = true;
  pFilter.ShowProgress = true;
  pFilter.OverwritePrompt = false;
  pFilter.DataOnly = false;
}

} // namespace

// Sets up, in order, the dataset bridge, the two reports, the designer and the export filters. The
// callbacks hold this, so none may run once the module is gone. It is meant for a single call: a
// second would hand another Page1 to frxRptDesign.
bool TDtmPlexar::CrearObjetosReporte() {
  // The connection is bound after the module exists; datasets ask for it when they run.
  QnFrxDBComponents.DefaultDatabaseSource = [this]() -> data::IProviderConnection * {
    return m_connection;
  };

  frxDBDtsDQBE.Name = QStringLiteral("frxDBDtsDQBE");
  frxDBDtsDQBE.UserName = QStringLiteral("QryDQBE");
  frxDBDtsDQBE.CloseDataSource = false;
  frxDBDtsDQBE.BCDToCurrency = false;
  // The bridge asks for QryDQBE when it needs it, so AjustarQBE can rebuild the statement and its
  // fields without setting up the bridge again.
  frxDBDtsDQBE.DataSetSource = [this]() -> data::TDataSet * { return QryDQBE; };

  SetReportOptions(frxRptDesign);
  frxRptDesign.Name = QStringLiteral("frxRptDesign");
  auto page = std::make_unique<report::TfrxReportPage>(QStringLiteral("TfrxReportPage"));
  page->Name = QStringLiteral("Page1");
  // A4 in millimetres: with margins of 10 the printable area is 190 by 277. The starting report
  // does not share this page; it brings its own.
  page->SetPaper(9, 210, 297);
  page->LeftMargin = page->RightMargin = page->TopMargin = page->BottomMargin = 10;
  // The report takes ownership; page is null from here on.
  frxRptDesign.AddPage(std::move(page));

  QBuffer inicial;
  inicial.setData(QByteArray(kRptInicial));
  inicial.open(QIODevice::ReadOnly);
  // The page comes from the stored layout: 215.9 wide less two margins of 10 leaves 195.9
  // millimetres, which at 96 dots to the inch is 740.41, the width of its bands. A change of paper
  // or margins there calls for new band widths too.
  frxRptInicial.LoadFromStream(inicial);
  // Name and options are set after the load so that the values in the stored layout do not replace
  // them.
  frxRptInicial.Name = QStringLiteral("frxRptInicial");
  SetReportOptions(frxRptInicial);

  for (report::TfrxReport *rpt : {&frxRptDesign, &frxRptInicial}) {
    // Both reports use the same two handlers, so a variable or function gets the same answer in
    // frxRptInicial as in frxRptDesign.
    rpt->OnGetValue = [this](const QString &pStName, QVariant &pVaValue) {
      frxRptDesignGetValue(pStName, pVaValue);
    };
    rpt->OnUserFunction = [this](const QString &pStName, QVariantList &pVaParams) {
      return frxRptDesignUserFunction(pStName, pVaParams);
    };
    rpt->AddHostDataSet(&frxDBDtsDQBE);
    // The two reports share the filters by address: a setting changed for one export still holds
    // for the next, from either report. The filters therefore have to live as long as the reports
    // use them.
    rpt->ExportFilters = {&frxPDFExport,       &frxXLSXExport1, &frxDOCXExport1, &frxXMLExport,
                          &frxHTMLExport,      &frxCSVExport,   &frxBMPExport,   &frxJPEGExport,
                          &frxDotMatrixExport, &frxMailExport};
    rpt->QuickExportFilter = &frxPDFExport;
  }

  frxDesigner.DefaultFont = report::TfrxFont{QStringLiteral("Arial"), 13.0, 0, 0xFF000000u};
  // A TColor keeps red in its lowest byte, hence the conversion: 11982554 is red 218, green 214
  // and blue 182.
  frxDesigner.GradientEnd = report::TColorToRgb(11982554);
  RegisteredObjectKinds = {QStringLiteral("frxDialogControls"), QStringLiteral("frxCrossObject"),
                           QStringLiteral("frxRichObject"),     QStringLiteral("frxOLEObject"),
                           QStringLiteral("frxCheckBoxObject"), QStringLiteral("frxChartObject"),
                           QStringLiteral("frxBarCodeObject")};

  // The list repeats the ten filters given to the reports above, so a new filter belongs in both
  // places.
  for (report::TfrxCustomExportFilter *filter :
       std::initializer_list<report::TfrxCustomExportFilter *>{
           &frxDotMatrixExport, &frxXMLExport, &frxMailExport, &frxPDFExport, &frxHTMLExport,
           &frxBMPExport, &frxJPEGExport, &frxCSVExport, &frxXLSXExport1, &frxDOCXExport1})
    SetCommonFilterOptions(*filter);
  frxDotMatrixExport.EscModel = 0;
  frxDotMatrixExport.GraphicFrames = false;
  frxDotMatrixExport.SaveToFile = false;
  frxDotMatrixExport.UseIniSettings = true;
  frxXMLExport.Background = true;
  frxXMLExport.Creator = QStringLiteral("FastReport");
  frxXMLExport.EmptyLines = true;
  frxXMLExport.SuppressPageHeadersFooters = false;
  frxXMLExport.RowsCount = 0;
  frxXMLExport.Split = false;
  frxMailExport.ShowExportDialog = true;
  frxMailExport.SmtpPort = 25;
  frxMailExport.UseIniFile = true;
  frxMailExport.TimeOut = 60;
  frxMailExport.ConfirmReading = false;
  frxMailExport.UseMAPI = false;
  // The formats a clerk may attach; PDF first, as the preview's quick export.
  frxMailExport.Formats = {&frxPDFExport, &frxXLSXExport1, &frxDOCXExport1,
                           &frxXMLExport, &frxHTMLExport,  &frxCSVExport};
  frxPDFExport.PrintOptimized = false;
  frxPDFExport.Outline = false;
  frxPDFExport.Background = false;
  frxPDFExport.HTMLTags = true;
  frxPDFExport.Quality = 95;
  frxPDFExport.Transparency = false;
  frxPDFExport.Author = QStringLiteral("Quenlo");
  frxPDFExport.Subject = QStringLiteral("Plantillas Dinámicas Zelmar by Brisova V14.0");
  frxPDFExport.Creator = QStringLiteral("Quenlo");
  frxPDFExport.ProtectPrint = frxPDFExport.ProtectModify = frxPDFExport.ProtectCopy =
      frxPDFExport.ProtectAnnotate = true;
  frxPDFExport.HideToolbar = frxPDFExport.HideMenubar = frxPDFExport.HideWindowUI = false;
  frxPDFExport.FitWindow = frxPDFExport.CenterWindow = frxPDFExport.PrintScaling = false;
  frxPDFExport.PDFA = true;
  frxHTMLExport.FixedWidth = true;
  frxHTMLExport.Background = false;
  frxHTMLExport.Centered = false;
  frxHTMLExport.EmptyLines = true;
  frxHTMLExport.Print = false;
  frxHTMLExport.PicturesAsPng = true;
  frxCSVExport.Separator = QStringLiteral(",");
  frxCSVExport.OEMCodepage = false;
  frxCSVExport.UTF8 = false;
  frxCSVExport.NoSysSymbols = true;
  frxCSVExport.ForcedQuotes = false;
  frxXLSXExport1.SetName(QStringLiteral("frxXLSXExport1"));
  frxXLSXExport1.ChunkSize = 0;
  frxXLSXExport1.PicturesAsPng = true;
  frxDOCXExport1.SetName(QStringLiteral("frxDOCXExport1"));
  frxDOCXExport1.OpenAfterExport = false;
  frxDOCXExport1.PicturesAsPng = true;
  // No step's outcome is tested on the way: the result is true whenever this point is reached.
  return true;
}

// Registers each row of kFunctions in both reports, eight calls in all, so that scripts in either
// can use them. When a script calls one, the call comes back through OnUserFunction, which
// CrearObjetosReporte connects.
void TDtmPlexar::DataModuleCreate() {
  for (report::TfrxReport *rpt : {&frxRptInicial, &frxRptDesign})
    for (const TFunctionRow &row : kFunctions)
      rpt->AddFunction(QString::fromUtf8(row.Declaration), QStringLiteral("Funciones Zelmar"),
                       QString::fromUtf8(row.Description));
}

// Builds the options for checking a template without the data module or a connection: functions
// from kFunctions, and the dataset and variable names the reports answer to. PrepareSQL is not set
// here; the overload that takes a connection fills it in.
report::TfrxCheckOptions OpcionesRevisionPlantilla() {
  report::TfrxCheckOptions options;
  for (const TFunctionRow &row : kFunctions)
    options.Functions.append(QString::fromUtf8(row.Declaration));
  // The UserName and the Name that CrearObjetosReporte gives to one and the same bridge, so a
  // template may use either. A rename there has to be repeated here.
  options.DataSets = {QStringLiteral("QryDQBE"), QStringLiteral("frxDBDtsDQBE")};
  // The names frxRptDesignGetValue answers, matched as it matches them.
  options.KnowsVariable = [](const QString &pStName) {
    // P_COD_EMPR is the run's own global: the company the clerk works in.
    if (pStName.compare(QLatin1String("P_COD_EMPR"), Qt::CaseInsensitive) == 0)
      return true;
    // Case counts here and a part of the name is enough, so a name wrapped in other text passes
    // too, while P_COD_EMPR above must match whole, in any case. A variable added to
    // frxRptDesignGetValue has to be added to this list, or the check will not know it.
    for (const char *name : {"gSmCodEmpr", "gStNomProg", "gStCodUsua", "gStDateFormat"})
      if (pStName.contains(QLatin1String(name)))
        return true;
    return false;
  };
  return options;
}

report::TfrxCheckOptions OpcionesRevisionPlantilla(framework::SDCOMConnection &pConexion) {
  report::TfrxCheckOptions options = OpcionesRevisionPlantilla();
  // Holds the connection by reference, so the options must not be used after it is gone. Each
  // statement checked is one call to the application server, whose answer is passed on as text.
  options.PrepareSQL = [&pConexion](const QString &pStSql) {
    QVariantList args{pStSql};
    return pConexion.AppServer().CallMethod(QStringLiteral("RevisarSentencia"), args).toString();
  };
  return options;
}

// Gives session values to both reports by name, read at the time of the call, so a change of
// company or user shows the next time a value is asked for. A name that matches none leaves
// pVaValue as it came.
void TDtmPlexar::frxRptDesignGetValue(const QString &pStVarName, QVariant &pVaValue) {
  // Every test is made; a later match overwrites an earlier one.
  if (pStVarName.contains(QLatin1String("gSmCodEmpr")))
    pVaValue = static_cast<qint32>(framework::Application().Tag());
  if (pStVarName.contains(QLatin1String("gStNomProg")))
    pVaValue = framework::gStNombProg;
  if (pStVarName.contains(QLatin1String("gStCodUsua")))
    pVaValue = framework::gStCodiUsua;
  if (pStVarName.contains(QLatin1String("gStDateFormat")))
    pVaValue = rtl::FormatSettings().ShortDateFormat;
}

// Runs the functions that kFunctions declares. ValorEscrito goes out through the remote call and
// DeletrearNumero through its own callback, while the other two call the words classes directly.
// The name is compared in capitals because Pascal does not tell case apart.
QVariant TDtmPlexar::frxRptDesignUserFunction(const QString &pStMethodName,
                                              QVariantList &pVaParams) {
  const QString method = pStMethodName.toUpper();
  // Arguments are read through this, so a list that is too short gives a message with the
  // function's name and not an index out of range. Extra arguments are ignored. The reference
  // returned points into pVaParams.
  auto param = [&pVaParams, &pStMethodName](int pInIndex) -> const QVariant & {
    if (pInIndex >= pVaParams.size())
      throw rtl::Exception(QStringLiteral("Faltan argumentos para %1.").arg(pStMethodName));
    return pVaParams[pInIndex];
  };
  if (method == QLatin1String("VALORESCRITO")) {
    // Converted before the try, so a missing or unusable argument keeps its own message.
    const double valor = report::VariantToDouble(param(0));
    const QVariantList argumentos{valor};
    QVariant resultado;
    QString error;
    try {
      if (!OnExecRemoteFunction)
        throw rtl::Exception(QStringLiteral("No hay conexión con el servidor de aplicaciones."));
      // A result other than 0 does not raise an exception: the script gets an empty text.
      if (OnExecRemoteFunction(QStringLiteral("GenerarMontoEscrito"), argumentos, resultado,
                               error) != 0)
        return QString();
      // A text converts to a list of its characters: only a real array holds the words.
      const bool esLista = resultado.typeId() == QMetaType::QVariantList ||
                           resultado.typeId() == QMetaType::QStringList;
      // An empty list is refused like a wrong type, since first() below needs an element.
      if (!esLista || resultado.toList().isEmpty()) {
        // Set before the throw because the handler below builds its message from error, not from
        // the exception.
        error = QStringLiteral("la respuesta del servidor no es una lista con el valor en letras");
        throw rtl::Exception(error);
      }
      return resultado.toList().first().toString();
    } catch (rtl::Exception &e) {
      e.SetMessage(QStringLiteral("Se generó un error al momento de validar el valor escrito ") +
                   error);
      throw;
    }
  }
  if (method == QLatin1String("DELETREARNUMERO")) {
    // The separator is the second argument but is read first, so a call with only one argument is
    // refused before the value is converted.
    const QString separador = report::VariantToText(param(1));
    const QString texto = report::VariantToText(param(0));
    if (!OnDeletrearNumero)
      throw rtl::Exception(QStringLiteral("DeletrearNumero no está disponible."));
    return OnDeletrearNumero(texto, separador);
  }
  if (method == QLatin1String("NUMEROESCRITO")) {
    // The value passes through a double, so the wider type adds no digits: about 15 significant
    // ones hold, which keeps cents exact up to 9,999,999,999,999.99.
    const long double valor = report::VariantToDouble(param(0));
    return words::UMontoEscrito::ConvertirNumero(framework::Application().Tag(), DtsEmpresa, valor);
  }
  if (method == QLatin1String("VALORESCRITOALTERNO")) {
    const bool incluye = report::VariantToBool(param(1));
    const double valor = report::VariantToDouble(param(0));
    return words::MontoEscrito::ConvertirMonto(framework::Application().Tag(), DtsMoneda, incluye,
                                               static_cast<long double>(valor));
  }
  // A name with no branch gives an invalid QVariant and no error, so a row added to kFunctions
  // alone would return nothing to the script without any message.
  return {};
}

} // namespace zplexar::catalogue
