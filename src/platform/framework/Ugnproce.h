// Host framework: the process form every option of the suite derives from.
//
// TFrmFormaProcesos supplies the frame of an option window: the company
// selector (the companies the signed-in user may use), the accept/cancel panel,
// the progress bar, the status panel, the notes panel, the hidden QBE button,
// the connection to the application server and the datasets the amount
// converters read. A derived form adds its own controls in its constructor and
// then runs FormCreate (virtual handlers cannot run from a base constructor, so
// creation is two-phase: construct, then FormCreate; see Crear).
//
// Controls are placed at absolute positions like the forms they replace;
// anchors keep them attached to the edges they name when the form is resized.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QWidget>

#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace zplexar::data {
class SClientDataSet;
class SDataSource;
} // namespace zplexar::data

namespace zplexar::framework {

class SDCOMConnection;
class TZNotas;
class TZSDBQbe;

/// How the last call of QnAsignarRptPreview asked report previews to look.
struct TPreviewLook {
  QString Caption; ///< window title of the preview
  QIcon Icon;
  QFont Font;
  int Index = -1; ///< the index the form passed; -1 before any call
};

/// The process-wide preview look (read by the report preview when it opens).
const TPreviewLook &PreviewLook();

class TFrmFormaProcesos : public QWidget {
  Q_OBJECT
public:
  /// Builds every control and component; connects nothing (FormCreate does).
  explicit TFrmFormaProcesos(QWidget *pParent = nullptr);
  ~TFrmFormaProcesos() override;

  /// Connects and signs in with the session globals (a session already attached
  /// to DCOMCnction is kept), fills the company selector and selects the company
  /// named by gStParEmp, raising cmbEmpresaChange (the first time included).
  /// A gStParEmp the user may not use (or not a number) shows "La empresa <x> no
  /// está habilitada para el usuario <u>; se usa la empresa <n>." and takes the
  /// first company of the list. Throws rtl::EDatabaseError with the server's
  /// message when the connection or sign-in fails, and rtl::Exception "El
  /// usuario <u> no tiene empresas habilitadas." when the list is empty.
  virtual void FormCreate();
  /// Keeps the anchored controls attached to their edges and the status strip at
  /// the bottom. Raised by every resize.
  virtual void FormResize();
  /// The company selector changed (also the first selection): makes the
  /// selected company current on the server and in Application().Tag(), and
  /// shows it in the status panel. Derived forms call it first.
  virtual void cmbEmpresaChange();

  /// Resizes the form to pInAncho × pInAlto (the host's frame changed).
  void CambiarTamano(int pInAncho, int pInAlto);
  /// Resizes the form to the height pInAlto, keeping its width.
  void CambiarAltura(int pInAlto);

  /// Gives the previews of pReport (a report or the data module holding the
  /// reports) the form's caption, icon and font. Throws rtl::Exception "No hay
  /// un reporte asignado para la vista previa." for nullptr.
  void QnAsignarRptPreview(QObject *pReport, int pInIndex);

  /// Runs the remote function pStNombre on the application server with the
  /// elements of pVaParams as its arguments. On success returns 0, pVaResult is
  /// the server's answer as a variant array (a single value is wrapped in a
  /// one-element array) and pStError is emptied. When the call fails the
  /// exception (rtl::EDatabaseError) propagates with pStError already holding
  /// its message.
  int ExecRemoteFunction(const QString &pStNombre, const QVariantList &pVaParams,
                         QVariant &pVaResult, QString &pStError);

  /// Re-reads the current company's row (COD_EMPR, NOM_EMPR, BMP_REPO of
  /// GN_EMPRE) into SClntDtStEmpresa and leaves it open on that row. Failures of
  /// the query propagate (rtl::EDatabaseError).
  void LeerEmpresa();

  /// Selects the company pInCodEmpr in the selector, raising cmbEmpresaChange
  /// as a person's pick does. Returns false (nothing changes) when the user may
  /// not use it.
  bool SeleccionarEmpresa(int pInCodEmpr);
  /// The company selector (read-only use: tests and the host).
  QComboBox *CmbEmpresa() const { return m_cmbEmpresa; }

  // ---- Inherited components, used by name by derived forms ----
  SDCOMConnection *DCOMCnction; ///< owned (Qt parent)
  QFrame *PnlOkCancel;          ///< owned (Qt parent)
  QPushButton *BitBtnAcepta;    ///< inside PnlOkCancel
  QPushButton *BitBtnCancela;   ///< inside PnlOkCancel; closes the form
  QProgressBar *ProgressBar1;
  QLabel *PnlStatus;
  TZNotas *NotasZelmar;
  TZSDBQbe *ZSDBQbe1;                ///< hidden QBE button inside PnlOkCancel
  data::SClientDataSet *CdsTemporal; ///< never opened
  data::SDataSource *DtsFrm;
  /// The company dataset: NumeroEscrito's converter dataset and, after
  /// LeerEmpresa, the current company's NOM_EMPR and BMP_REPO.
  data::SClientDataSet *SClntDtStEmpresa;
  /// The dataset of ValorEscritoAlterno's converter; used by nothing else.
  data::SClientDataSet *SClntDtStMoneda;

protected:
  /// Keeps pWidget attached to the edges in pEdges of its parent from now on:
  /// its distances to the parent's right and bottom edges, as they are now, are
  /// kept. Widgets nested in anchored widgets must be anchored after their
  /// parent.
  void Anclar(QWidget *pWidget, Qt::Edges pEdges);

  void resizeEvent(QResizeEvent *pEvent) override;

private:
  struct TAncla {
    QPointer<QWidget> Control;
    Qt::Edges Bordes;
    int MargenDerecho;  // distance from the right edge to the parent's
    int MargenInferior; // distance from the bottom edge to the parent's
  };
  void AplicarAnclas();
  void EmpresaSeleccionada(int pInIndex);
  void MostrarEstado();

  QLabel *m_lblEmpresa;
  QComboBox *m_cmbEmpresa;
  std::vector<TAncla> m_anclas;
  int m_empresaActual = -1; // selector index whose change last succeeded
  bool m_creado = false;    // FormCreate finished: selector changes raise cmbEmpresaChange
};

} // namespace zplexar::framework
