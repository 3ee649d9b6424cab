// Template catalogue: the data module of the template-execution option.
//
// TDtmPlexar owns every client dataset through which the module reads and
// writes the application server's tables, the data sources over them, the
// audit defaults of the rows it inserts, and (in the sections below, each in
// its own .cpp) tree loading, QBE preparation, generation detail and context,
// and the report objects. Its datasets reach the server through the main
// form's connection, bound with SetConnection once the form exists.
#pragma once

#include "platform/data/SClientDataSet.h"
#include "platform/data/SDataSource.h"
#include "platform/framework/TQnFrxDBComponents.h"
#include "platform/report/Check.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Report.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

namespace zplexar::framework {
class SDCOMConnection;
class TZSDBQbe;
} // namespace zplexar::framework

namespace zplexar::tree {
class VirtualStringTree;
struct TVirtualNode;
} // namespace zplexar::tree

namespace zplexar::catalogue {

/// The record each node of the template tree holds (the main form sets it as
/// the tree's node data type). Its strings are released with the node.
struct TDatosNodo {
  qint32 RmtApla = 0;    ///< RMT_APLA: the node's id, the key children find their parent by
  qint32 RmtAnte = 0;    ///< RMT_ANTE: the parent node's id
  QString TipApla;       ///< TIP_APLA as read: "P" a template, "N" a folder
  qint32 CodPpla = 0;    ///< COD_PPLA: the template code
  QString NomApla;       ///< NOM_APLA without leading and trailing blanks: the text shown
  qint16 ImageIndex = 0; ///< 0 closed folder, 1 open folder, 2 template
};

/// A function of another object that the data module calls (the main form's
/// remote calls, its digit speller). Connected with a context object, it ends
/// when that object is destroyed: false from then on, and never called again.
/// Assigned a plain function, it lasts until it is replaced or the data module
/// goes.
template <typename TFirma> class TEnlace;

template <typename R, typename... TArgs> class TEnlace<R(TArgs...)> {
public:
  using TFuncion = std::function<R(TArgs...)>;

  /// Connects pFuncion for as long as pContexto lives.
  void Conectar(const QObject *pContexto, TFuncion pFuncion) {
    Q_ASSERT_X(pContexto, "TEnlace::Conectar", "a context object is required");
    m_funcion = std::move(pFuncion);
    m_contexto = pContexto;
    m_conContexto = true;
  }
  void Desconectar() { *this = nullptr; }
  TEnlace &operator=(TFuncion pFuncion) {
    m_funcion = std::move(pFuncion);
    m_contexto = nullptr;
    m_conContexto = false;
    return *this;
  }
  /// Whether there is a function to call (its context, if any, still lives).
  explicit operator bool() const { return m_funcion && (!m_conContexto || m_contexto); }
  /// Calls the function; calling an ended or empty link is a bug.
  R operator()(TArgs... pArgs) const {
    Q_ASSERT_X(static_cast<bool>(*this), "TEnlace", "called without a connected function");
    return m_funcion(std::forward<TArgs>(pArgs)...);
  }

private:
  TFuncion m_funcion;
  QPointer<const QObject> m_contexto;
  bool m_conContexto = false;
};

class TDtmPlexar : public QObject {
  Q_OBJECT
public:
  /// Creates the datasets with their providers, statements, parameters and
  /// persistent fields, and the data sources; nothing is opened.
  explicit TDtmPlexar(QObject *pParent = nullptr);
  ~TDtmPlexar() override;

  /// Binds every dataset to pConnection (nullptr unbinds). Not owned; when the
  /// connection is destroyed the datasets are unbound.
  void SetConnection(framework::SDCOMConnection *pConnection);
  framework::SDCOMConnection *Connection() const { return m_connection; }

  /// The main form's template tree, filled by CargarArbol. Not owned; null
  /// once the tree is gone.
  void SetTree(tree::VirtualStringTree *pTree);
  tree::VirtualStringTree *Tree() const;
  /// The main form's QBE button, prepared by AjustarQBE. Not owned; null once
  /// the button is gone.
  void SetQbeButton(framework::TZSDBQbe *pButton);
  framework::TZSDBQbe *QbeButton() const;

  // ---- Datasets (owned, children of the module), in the order of the module ----
  data::SClientDataSet *QryPlexar;           ///< employees, empty result; never opened here
  data::SClientDataSet *QryGnAplad;          ///< template tree of a company (PSM_COD_EMPR)
  data::SClientDataSet *QryGnPepla;          ///< a user's grant of a template
  data::SClientDataSet *SClntDtStGnDetid;    ///< document types (COD_EMPR, COD_TIPO)
  data::SClientDataSet *SClntDtStInfoDetail; ///< detail rows of the current generation
  data::SClientDataSet *SClntDtStGnDgpla;    ///< key values of a generation
  data::SClientDataSet *SClntDtStGnDcpla;    ///< document context of a generation
  data::SClientDataSet *SClntDtStGnGrpla;    ///< signature image of a template
  data::SClientDataSet *QryGnDplad;          ///< QBE options of a template
  data::SClientDataSet *QryDQBE;             ///< rows chosen through QBE; SQL set at run time

  // ---- Data sources (owned) ----
  data::SDataSource *SDtsGnDCpla; ///< over SClntDtStGnDcpla, for the context viewer
  data::SDataSource *DtsDQBE;     ///< over QryDQBE

  // ---- Audit defaults ----
  /// OnNewRecord of SClntDtStGnDgpla and SClntDtStGnDcpla: sets, in this order,
  /// ACT_USUA to gStCodiUsua, ACT_ESTA to "A", ACT_HORA to the server's time
  /// (remote method BuscarFechaServidor, one call, never the workstation clock)
  /// and COD_EMPR to Application().Tag(). The row is not posted. A failing
  /// remote call (or no connection) propagates as EDatabaseError, and the insert
  /// that ran the handler is cancelled.
  void SClntDtStGnDgplaNewRecord(data::TDataSet &DataSet);
  void SClntDtStGnDcplaNewRecord(data::TDataSet &DataSet);

  // ---- Tree loading (DPlexarArbol.cpp) ----
  /// Empties and refills the tree for the current company and user; leaves
  /// QryGnPepla open on the grant of the last template checked.
  void CargarArbol();

  // ---- QBE preparation (DPlexarQbe.cpp) ----
  /// Prepares QryDQBE's statement and fields and the QBE button for template
  /// pInCodPpla from its QryGnDplad options; shows and enables the button.
  void AjustarQBE(int pInCodPpla);

  // ---- Generation detail and context (DPlexarContexto.cpp) ----
  /// Records in GN_DGPLA, under generation pRmtGene, the key value of every row
  /// of SClntDtStInfoDetail, one row per detail row, all sent in one apply. Nothing when
  /// QryGnPepla's KEY_FLDS is null. Returns the warnings for the transaction
  /// dialog: KEY_FLDS naming no column of the detail rows (nothing recorded),
  /// or rows skipped because the server refused them for their content (the
  /// first reason given). Rows that did not reach the server (the database
  /// held by another process past the wait, no server time, no connection)
  /// stop the recording with none stored: the exception propagates, its kind
  /// kept, with the message "No se guardaron todos los valores clave de la
  /// generación G (0 de M guardados): " and its own text; no change stays
  /// pending. A failure to
  /// open the detail rows propagates, its kind kept, with the message "No se
  /// guardaron los valores clave de la generación G: " and its own text.
  [[nodiscard]] QStringList FillInfoDetailOnReport(int pRmtGene);
  /// Creates and posts (without applying) the generation's document-context row
  /// in SClntDtStGnDcpla when the template and its document type ask for it;
  /// returns whether it did. Failures to open or insert propagate.
  bool FillInfoOnContext(int pRmtGene);

  // ---- Report objects (DPlexarReportes.cpp) ----
  /// Settings of the report designer (kept for the designer; the engine does not read them).
  struct TFrxDesignerSettings {
    QString DefaultScriptLanguage = QStringLiteral("PascalScript");
    report::TfrxFont DefaultFont; ///< Arial, 13 px, window-text colour, no style
    int DefaultFontCharset = 1;   ///< DEFAULT_CHARSET
    double DefaultLeftMargin = 10, DefaultRightMargin = 10, DefaultTopMargin = 10,
           DefaultBottomMargin = 10;
    int DefaultPaperSize = 9; ///< A4
    report::TfrxOrientation DefaultOrientation = report::TfrxOrientation::Portrait;
    QRgb GradientStart = 0xFFFFFFFFu; ///< the window colour
    QRgb GradientEnd = 0;             ///< colour 11982554 (blue B6, green D6, red DA)
    QString TemplatesExt = QStringLiteral("fr3");
    bool Restrictions = false;
    bool RTLLanguage = false;
    bool MemoParentFont = false;
  };

  /// The run report: a stored template is loaded into it and run.
  report::TfrxReport frxRptDesign;
  /// The starting report: company header, QryGnEmpre, variables, footer and
  /// the empty band MASTERDATA_PRINCIPAL.
  report::TfrxReport frxRptInicial;
  TFrxDesignerSettings frxDesigner;
  /// The registered object kinds (dialog controls, cross-tab, rich text, OLE
  /// object, check box, chart, bar code), by component name.
  QStringList RegisteredObjectKinds;
  /// Gives report datasets of class TQnFrxDataSet the module's connection.
  framework::TQnFrxDBComponents QnFrxDBComponents;
  /// The QBE records as a report dataset (user name "QryDQBE").
  report::TfrxDBDataset frxDBDtsDQBE;
  report::TfrxDotMatrixExport frxDotMatrixExport;
  report::TfrxXMLExport frxXMLExport;
  report::TfrxMailExport frxMailExport;
  report::TfrxPDFExport frxPDFExport;
  report::TfrxHTMLExport frxHTMLExport;
  report::TfrxBMPExport frxBMPExport;
  report::TfrxJPEGExport frxJPEGExport;
  report::TfrxCSVExport frxCSVExport;
  report::TfrxXLSXExport frxXLSXExport1;
  report::TfrxDOCXExport frxDOCXExport1;

  /// What the report functions reach outside the module, set by the main form
  /// for as long as it lives: its ExecRemoteFunction (GenerarMontoEscrito for
  /// ValorEscrito), its digit speller, and the base form's company and currency
  /// datasets the two converters read (not owned; null once they are gone).
  TEnlace<int(const QString &, const QVariantList &, QVariant &, QString &)> OnExecRemoteFunction;
  TEnlace<QString(const QString &, const QString &)> OnDeletrearNumero;
  QPointer<data::TDataSet> DtsEmpresa;
  QPointer<data::TDataSet> DtsMoneda;

  /// OnCreate: registers the four word functions, first in frxRptInicial and
  /// then in frxRptDesign. Nothing else.
  void DataModuleCreate();
  /// OnGetValue of both reports: names containing gSmCodEmpr, gStNomProg,
  /// gStCodUsua, gStDateFormat (tested in this order, each overwriting) get the
  /// company code, program name, user code and short date format; any other
  /// name leaves pVaValue as it is.
  void frxRptDesignGetValue(const QString &pStVarName, QVariant &pVaValue);
  /// OnUserFunction of both reports: ValorEscrito, DeletrearNumero,
  /// NumeroEscrito and ValorEscritoAlterno, names compared upper-cased. An
  /// unknown name returns an invalid QVariant. ValorEscrito takes element 0 of
  /// the server's answer; an answer that is not a non-empty array raises
  /// Exception "Se generó un error al momento de validar el valor escrito la
  /// respuesta del servidor no es una lista con el valor en letras". It renames the message
  /// of an exception to "Se generó un error al momento de validar el valor
  /// escrito " plus the server's error text and raises it again; the other
  /// three raise their converters' exceptions unchanged.
  QVariant frxRptDesignUserFunction(const QString &pStMethodName, QVariantList &pVaParams);

private:
  /// Gives the report objects their design-time settings (run while the module is built).
  bool CrearObjetosReporte();
  bool m_reportObjectsReady = CrearObjetosReporte();

public:
  // ---- end of report objects ----

private:
  /// Fills the audit fields of the new row of pDataSet (both handlers).
  void SetAuditDefaults(data::TDataSet &pDataSet);

  // Tree loading helpers (DPlexarArbol.cpp).
  /// Adds one node, filled from the current row of QryGnAplad, as the last child
  /// of pParent (nullptr = top level).
  tree::TVirtualNode *AgregarNodo(tree::TVirtualNode *pParent);
  /// The first node in tree order whose RmtApla is pInId; nullptr when none.
  tree::TVirtualNode *BuscarNodo(int pInId);
  /// Per id, the node BuscarNodo returns; rebuilt by every CargarArbol.
  QHash<int, tree::TVirtualNode *> m_nodosPorId;
  /// The catalogue's fields while CargarArbol walks it (looked up once, not once a row).
  struct TCamposArbol {
    const data::TField *RmtApla = nullptr; // Not owned.
    const data::TField *RmtAnte = nullptr; // Not owned.
    const data::TField *TipApla = nullptr; // Not owned.
    const data::TField *CodPpla = nullptr; // Not owned.
    const data::TField *NomApla = nullptr; // Not owned.
  } m_camposArbol;

  framework::SDCOMConnection *m_connection = nullptr; // Not owned.
  QMetaObject::Connection m_finConexion;     // unbinds the datasets when the connection goes
  QPointer<tree::VirtualStringTree> m_tree;  // Not owned.
  QPointer<framework::TZSDBQbe> m_qbeButton; // Not owned.
};

/// What the data module supplies to every template at run time (its
/// functions, the QBE dataset, the session variables), for checking a template
/// without running it.
report::TfrxCheckOptions OpcionesRevisionPlantilla();

/// The same, and each query's statement prepared (never run) by the server of
/// pConexion, with the checks and the company limits of the signed-in user's
/// client SQL (remote method "RevisarSentencia"). The connection must outlive
/// the options.
report::TfrxCheckOptions OpcionesRevisionPlantilla(framework::SDCOMConnection &pConexion);

} // namespace zplexar::catalogue
