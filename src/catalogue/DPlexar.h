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

#include <QHash>
#include <QObject>
#include <QString>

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

class TDtmPlexar : public QObject {
  Q_OBJECT
public:
  /// Creates the datasets with their providers, statements, parameters and
  /// persistent fields, and the data sources; nothing is opened.
  explicit TDtmPlexar(QObject *pParent = nullptr);
  ~TDtmPlexar() override;

  /// Binds every dataset to pConnection (nullptr unbinds). Not owned; the
  /// connection must outlive the datasets' use of it.
  void SetConnection(framework::SDCOMConnection *pConnection);
  framework::SDCOMConnection *Connection() const { return m_connection; }

  /// The main form's template tree, filled by CargarArbol. Not owned.
  void SetTree(tree::VirtualStringTree *pTree) { m_tree = pTree; }
  tree::VirtualStringTree *Tree() const { return m_tree; }
  /// The main form's QBE button, prepared by AjustarQBE. Not owned.
  void SetQbeButton(framework::TZSDBQbe *pButton) { m_qbeButton = pButton; }
  framework::TZSDBQbe *QbeButton() const { return m_qbeButton; }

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
  /// of SClntDtStInfoDetail (one applied row per detail row; a failing row is
  /// skipped silently). Nothing when QryGnPepla's KEY_FLDS is null.
  void FillInfoDetailOnReport(int pRmtGene);
  /// Creates and posts (without applying) the generation's document-context row
  /// in SClntDtStGnDcpla when the template and its document type ask for it;
  /// returns whether it did. Failures to open or insert propagate.
  bool FillInfoOnContext(int pRmtGene);

  // ---- Report objects (DPlexarReportes.cpp) ----
  // frxRptDesign, frxRptInicial, the designer settings, the registered object
  // kinds, the export filters, frxDBDtsDQBE, QnFrxDBComponents, DataModuleCreate,
  // frxRptDesignGetValue and frxRptDesignUserFunction are declared here.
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

  framework::SDCOMConnection *m_connection = nullptr; // Not owned.
  tree::VirtualStringTree *m_tree = nullptr;          // Not owned.
  framework::TZSDBQbe *m_qbeButton = nullptr;         // Not owned.
};

} // namespace zplexar::catalogue
