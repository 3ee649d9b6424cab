// Template execution: the main form of the option, with the template tree.
//
// TFrmPlexar is the window the host embeds. On top of the process form it shows
// the company's template tree, the QBE selection button and the Excel check
// box, and decides when "Aceptar" may be pressed: only after a click on a
// template (with the mouse or a key that moves to it) whose grant row was
// read. Pressing it, or Return or a double click on that template, runs the
// execution pipeline (BitBtnAceptaClick, which drives TEjecucionPlantilla).
#pragma once

#include "platform/framework/Ugnproce.h"
#include "platform/tree/VirtualStringTree.h"

#include <QDomDocument>
#include <QString>

#include <functional>

class QCheckBox;
class QPushButton;
class QFont;
class QGroupBox;
class QLabel;

namespace zplexar::catalogue {
class TDtmPlexar;
}

namespace zplexar::framework {
class TZSDBQbe;
}

namespace zplexar::execution {

struct TResultadoLote;
struct TResumenLote;

/// Where the online branch writes the exported PDF signed inside (PAdES),
/// beside the ".p7z": "x.pdf" gives "x.firmado.pdf" (UPlexarVerificar.cpp).
QString PdfFirmadoDentro(const QString &pStPdf);

class TFrmPlexar : public framework::TFrmFormaProcesos {
  Q_OBJECT
public:
  /// Builds the form over pDtmPlexar (created before the form, not owned) and
  /// hands the data module the form's connection, tree, QBE button, company
  /// datasets and report functions, each of which ends with the form. Nothing
  /// is connected to the server yet: FormCreate does that.
  explicit TFrmPlexar(catalogue::TDtmPlexar *pDtmPlexar, QWidget *pParent = nullptr);
  ~TFrmPlexar() override;

  /// Constructs the form and runs FormCreate, as creating a form does. When
  /// FormCreate fails the form is destroyed and the exception propagates.
  static TFrmPlexar *Crear(catalogue::TDtmPlexar *pDtmPlexar, QWidget *pParent = nullptr);

  /// Sets gStNombProg to "ZPlexar", runs the process form's creation (which
  /// selects the company and so loads the tree) and gives the previews the
  /// form's look. A failure of the latter becomes rtl::Exception "Se generó un
  /// error al momento de Generar Arbol de plantillas " + its message.
  void FormCreate() override;
  /// Keeps the accept/cancel panel centred.
  void FormResize() override;
  /// Reloads the tree for the company just selected; "Aceptar" disabled and
  /// centred, the QBE button hidden and disabled. Tree-load failures propagate.
  void cmbEmpresaChange() override;

  // ---- Tree handlers ----
  /// A click: for a template, reads its grant row (reused when already loaded
  /// for the same template and user), prepares QBE when the template asks for
  /// it, and enables "Aceptar". Grant and QBE failures propagate.
  void VirtualStringTreeClick();
  void VirtualStringTreeCollapsed(tree::PVirtualNode pNode);
  void VirtualStringTreeExpanded(tree::PVirtualNode pNode);
  void VirtualStringTreeGetImageIndex(tree::VirtualStringTree &pSender, tree::PVirtualNode pNode,
                                      tree::TImageKind pKind, int pInColumn, bool &pBoGhosted,
                                      int &pInImageIndex);
  void VirtualStringTreeGetText(tree::VirtualStringTree &pSender, tree::PVirtualNode pNode,
                                int pInColumn, QString &pStText);
  void VirtualStringTreePaintText(tree::VirtualStringTree &pSender, tree::PVirtualNode pNode,
                                  int pInColumn, QFont &pFont);

  /// Runs the template whose grant row is loaded, every stage of
  /// TEjecucionPlantilla in order inside TEjecucionPlantilla::Correr, which
  /// always ends with Terminar; a failure of the run propagates after it.
  void BitBtnAceptaClick();
  /// "Verificar documento": asks for a PDF or ".p7z" through the Interactor and
  /// shows what VerificarDocumento found (UPlexarVerificar.cpp); a cancelled
  /// choice does nothing. Failures become an error message.
  void VerificarDocumentoClick();
  /// "Verificar plantilla": checks the stored definition of the template chosen
  /// in the tree (its grant row loaded), each statement prepared by this
  /// session's server, and shows the findings in a dialog
  /// "FrmRevisionPlantilla" (severity, object, line, text) or "La plantilla no
  /// tiene observaciones" (UPlexarRevisar.cpp). Failures propagate.
  void VerificarPlantillaClick();
  /// The batch run of the template whose grant row is loaded (EjecutarLote
  /// in LotePlantilla.h), ended as "Aceptar" ends a run, whatever happens.
  /// Throws what EjecutarLote throws when the batch cannot start.
  TResumenLote GenerarPorRegistro(const QString &pStCarpeta,
                                  const std::function<void(const TResultadoLote &)> &pOnRegistro);
  /// "Generar por registro": asks for the folder of the documents when the
  /// template signs them (a cancelled choice does nothing), runs the batch
  /// and shows its summary; a batch that cannot start says why.
  void GenerarPorRegistroClick();

  /// The signed document (".p7z") the last run wrote; empty when that run
  /// signed nothing, failed, or is still to come.
  QString DocumentoFirmado() const { return m_documentoFirmado; }

  // ---- Session accessors ----
  QString CodUsua() const;
  QString NomProg() const;
  bool UsuaAudi() const;
  /// Spells pStValor character by character, words joined by pStSeparador
  /// ("12,5" and "-" give "UNO-DOS-COMA-CINCO"). Throws what the speller throws
  /// for a character it cannot spell.
  QString DeletrearNumero(const QString &pStValor, const QString &pStSeparador) const;

  catalogue::TDtmPlexar *DtmPlexar() const { return m_dtmPlexar; }

  // ---- Components ----
  QGroupBox *GroupBox1;
  tree::VirtualStringTree *VirtualStringTree; ///< inside GroupBox1
  QLabel *Image1;                             ///< inside GroupBox1
  QCheckBox *ChckBxExcel;
  QPushButton *BtnVerificar;     ///< "Verificar documento"
  QPushButton *BtnRevisar;       ///< "Verificar plantilla"
  QPushButton *BtnLote;          ///< "Generar por registro", enabled with "Aceptar"
  framework::TZSDBQbe *ZSDBDQbe; ///< inside PnlOkCancel
  tree::TImageList ImageListArbol;
  QDomDocument XMLDocumentInfo;

protected:
  /// Keeps "Generar por registro" enabled exactly when "Aceptar" is.
  bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

private:
  /// Disables "Aceptar", centres it in PnlOkCancel and hides the QBE button.
  void ReiniciarBotones();
  /// The click handler as the event loop calls it: failures become messages.
  void ClickDesdeArbol();
  /// "Aceptar" as the event loop calls it: a failure of the run becomes a message.
  void AceptarDesdeBoton();
  /// Return or a double click on the tree: runs the focused template as
  /// "Aceptar" does, when "Aceptar" is enabled for it; otherwise nothing.
  void EjecutarDesdeArbol();

  catalogue::TDtmPlexar *m_dtmPlexar; // Not owned (module::TModuloPlexar owns it).
  // Set only by the run that ends (TEjecucionPlantilla::Correr), whoever drives it.
  friend class TEjecucionPlantilla;
  QString m_documentoFirmado;
  // Context of every connection from this form's widgets to its handlers, and
  // of the data module's links to this form. A member goes before the base
  // widget hides and deletes the children, so no signal they raise then, and
  // no report function, reaches a form that is no longer one.
  QObject m_enlaces;
};

} // namespace zplexar::execution
