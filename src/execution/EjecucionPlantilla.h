// Template execution: one run of the template whose grant row the form holds,
// stage by stage, from the stored definition to the registered generation.
//
// BitBtnAceptaClick drives the stages in order inside Correr; a test or the
// command line may do the same, calling each stage only after the one before
// it said the run goes on, and look at what each left.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace zplexar::framework {
class TQnFrxDataSet;
}

namespace zplexar::execution {

class TFrmPlexar;

/// One record of a batch run: the master dataset is restricted to the rows
/// whose key column holds Valor, and nothing waits for the clerk.
struct TRegistroLote {
  QString Columna; ///< the key column, a plain column name of the master query
  QVariant Valor;
  int Tipo = 0; ///< the key column's field-type code
  /// Where the online branch exports and signs the record's PDF, and where the
  /// server branch leaves a copy of the registered one; empty: nowhere.
  QString Archivo;
};

/// The records of a batch: the key column and its distinct values in the
/// master query's order.
struct TListaLote {
  QString Columna;
  int Tipo = 0;
  std::vector<QVariant> Valores;
  std::vector<QString> Textos; ///< each value as text; empty for a null key
};

class TEjecucionPlantilla {
public:
  /// Creates the run's GUID. Nothing else happens until the first stage.
  explicit TEjecucionPlantilla(TFrmPlexar &pForma);
  /// Deletes the temporary PDF of the server branch, unless the server refused
  /// its log (the clerk may still want it), and empties the generation XML.
  ~TEjecucionPlantilla();
  TEjecucionPlantilla(const TEjecucionPlantilla &) = delete;
  TEjecucionPlantilla &operator=(const TEjecucionPlantilla &) = delete;

  /// Reads the definition of the grant row, refuses a QBE template without a
  /// selection, and turns the original query class into the server's dataset
  /// (dropping the attributes the server does not take). Leaves Plantilla().
  void Reescribir();
  /// Makes this run the generation of one record of a batch: Preparar lays the
  /// report out without a preview, the online branch exports to pRegistro's
  /// file, no dialog is shown, and what would be told to the clerk is thrown
  /// as rtl::Exception instead. Call it before Preparar.
  void PorRegistro(TRegistroLote pRegistro);
  /// After Reescribir, for a batch: loads the definition, publishes the
  /// variables as Preparar does and reads the master query's records. The key
  /// column is the template's KEY_FLDS, or the query's first column when it
  /// has none; a QBE template keeps only the records of the selection. Throws
  /// rtl::Exception for a plain template, a missing master band or dataset,
  /// a key column the query lacks, or a selection without it.
  TListaLote Listar();
  /// Loads the definition into the run report, then either the plain run
  /// (preview, or the workbook's preparation) or the managed one (global
  /// variables, master band, preview buttons, document type, preview). False
  /// when the run ends here: a plain preview, a missing band, a cancellation,
  /// a batch record that YaRegistrada() (asked before it is prepared).
  bool Preparar();
  /// The document: the workbook of a plain run, the signed copy of the online
  /// branch, or the server branch's temporary PDF with its parameter string and
  /// generation XML. True only for the server branch, which goes on to register.
  bool Entregar();
  /// Logs the generation on the server and hands it the data object. False,
  /// after telling the clerk, when the server refused either; in a batch
  /// record a refusal throws instead, and false means YaRegistrada().
  bool Registrar();
  /// The key values of the generation. A failure is kept for Concluir: the
  /// generation stands and the clerk still gets its context and transaction.
  void RegistrarDetalle();
  /// The document context: shown for review when the template's document type
  /// has one, then sent to the server.
  void RegistrarContexto();
  /// Closes a generation that stored everything, shows the transaction and
  /// then what is missing. A batch record shows nothing: it writes the copy
  /// of its document, closes the generation, and throws rtl::Exception "La
  /// generación N quedó registrada como incompleta: <reason>" when anything
  /// of it was not stored (the generation then stays incomplete).
  void Concluir();

  /// One run of the form's template as "Aceptar" makes it: the form's signed
  /// document is cleared, pEtapas drives the stages of a new run, the form
  /// keeps the run's signed document, and Terminar ends it whatever happened.
  /// A failure of the run propagates after Terminar; one of Terminar then is
  /// dropped, so that it cannot hide the run's own.
  static void Correr(TFrmPlexar &pForma, const std::function<void(TEjecucionPlantilla &)> &pEtapas);

  /// What every run ends with, whatever happened: the grant closed and the
  /// tree click repeated, which reads the grant again, prepares QBE again and
  /// enables "Aceptar".
  static void Terminar(TFrmPlexar &pForma);

  const QString &Guid() const { return m_guid; }
  /// "N", or "L" when the document type's information is "P".
  const QString &Informacion() const { return m_informacion; }
  /// The definition after Reescribir, as it is loaded.
  const QByteArray &Plantilla() const { return m_plantilla; }
  /// The server branch's temporary PDF and its bytes.
  const QString &ArchivoPdf() const { return m_archivoPdf; }
  const QByteArray &Documento() const { return m_documento; }
  /// "name=value;" for each parameter, as the log receives it.
  const QString &Parametros() const { return m_parametros; }
  /// The signed document (".p7z") of the online branch; empty when none.
  const QString &DocumentoFirmado() const { return m_documentoFirmado; }
  /// What the server returned for the generation; 0 before Registrar.
  int Generacion() const { return m_generacion; }
  const QString &Transaccion() const { return m_transaccion; }
  const QString &Detalle() const { return m_detalle; }
  /// The detail stage's warnings, shown under the transaction.
  const QStringList &Advertencias() const { return m_advertencias; }
  /// True when the server answered that this record of the batch already has
  /// a whole generation (Generacion() and Transaccion() are that one's).
  bool YaRegistrada() const { return m_yaRegistrada; }

private:
  bool EsPlana() const;
  bool PrepararGestionada();
  bool PublicarVariables(framework::TQnFrxDataSet *&pMaestro);
  /// Tells the clerk, or, in a batch, throws the text as rtl::Exception.
  void Avisar(const QString &pStTexto, const QString &pStTitulo, int pInFlags) const;
  void RestringirMaestro(framework::TQnFrxDataSet &pMaestro) const;
  void ConcluirRegistro();
  void FirmarEnLinea();
  void ExportarAlServidor();
  /// The parameter string, with each parameter's type and value, from the
  /// master dataset's parameters and the global variables.
  void LeerParametros(framework::TQnFrxDataSet *pMaestro);
  /// A batch record on the server branch: true, with YaRegistrada(), when the
  /// server already holds its whole generation.
  bool BuscarRegistrada(framework::TQnFrxDataSet *pMaestro);

  TFrmPlexar &m_forma;
  QString m_guid;
  QString m_informacion = QStringLiteral("N");
  QByteArray m_plantilla;
  std::vector<int> m_tipos;        // the master dataset's parameters' type codes
  std::vector<QVariant> m_valores; // their global variables' values
  bool m_pdfExportado = false;
  bool m_conservarPdf = false;
  QString m_archivoPdf;
  QByteArray m_documento;
  QString m_parametros;
  QString m_sql; // the master query, the generation XML's Base64 and its count
  QString m_base64;
  int m_cuenta = 0;
  QString m_documentoFirmado;
  int m_generacion = 0;
  QString m_transaccion;
  QString m_detalle;
  QStringList m_advertencias;
  QString m_fallaClaves;
  QString m_fallaContexto;
  bool m_sinDialogos = false;
  std::optional<TRegistroLote> m_lote;
  bool m_yaRegistrada = false;
};

} // namespace zplexar::execution
