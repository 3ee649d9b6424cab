// Host framework: the Query-By-Example button and its selection dialog.
//
// The button is bound to a client dataset whose statement (SQL lines) lists the
// columns a clerk may filter on. Pressing it opens the dialog "ZQbeDialog"
// through the Interactor: the clerk writes criteria per field, searches, sees
// the matching rows and picks all or some of them. Accepting leaves the dataset
// open on exactly the picked rows.
//
// The base statement is never edited by hand: criteria go into an outer query
// over it (SELECT * FROM (base) QBE WHERE ...), so result columns are named the
// same whatever joins the base statement holds, and every value the clerk types
// is a bound parameter (:QBE_1, :QBE_2, ...). Column names come only from the
// dataset's own fields. When only some rows are picked they are kept by
// matching every column of each picked row, again through bound parameters.
#pragma once

#include "platform/data/DataSet.h"

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace zplexar::data {
class SClientDataSet;
}

namespace zplexar::framework {

/// How a criterion compares a field with the clerk's value(s).
enum class TQbeOperador { opNinguno, opIgual, opDiferente, opMenor, opMayor, opEntre, opContiene };

/// One field's criterion as the clerk wrote it (texts as typed).
struct TQbeCriterio {
  QString Campo; ///< field name of the bound dataset
  TQbeOperador Operador = TQbeOperador::opNinguno;
  QString Valor;
  QString Valor2; ///< upper bound of opEntre
};

/// A statement and the parameters it binds.
struct TQbeSentencia {
  QString Texto;
  data::TParams Parametros;
};

/// Builds the statement that applies pCriterios over pStBase. Fields are those
/// of pDataSet (matched by name without regard to case); values are converted
/// to the field's type, dates read in pStFormatoFecha (the run-time library's
/// notation, "dd/mm/yyyy"). When pFilas is given, only rows equal in every
/// column to one of them are kept. Throws rtl::Exception with a Spanish message
/// for an unknown field, an empty or badly written value.
TQbeSentencia ArmarSentenciaQbe(const QString &pStBase, const data::TDataSet &pDataSet,
                                const std::vector<TQbeCriterio> &pCriterios,
                                const QString &pStFormatoFecha,
                                const std::vector<QVariantList> *pFilas = nullptr);

/// Names of the operators as the dialog lists them, in enumeration order.
QStringList NombresOperadores();

class TZSDBQbe;

/// An answer for the selection dialog that a scripted interactor can give
/// (the command line's --seleccion): pStSeleccion is "all" (every row the
/// search without criteria finds) or row numbers from 1 separated by commas
/// ("1,3"). The answer searches, picks and accepts. Throws rtl::Exception "La
/// selección '<text>' no es válida: use all o números de fila separados por
/// comas." for any other text; a row beyond the result fails when the dialog
/// is answered ("La fila <n> no existe en el resultado.").
std::function<int(QDialog &)> RespuestaSeleccionQbe(const QString &pStSeleccion);

/// The selection dialog (objectName "ZQbeDialog"). Its programmatic operations
/// do what the clerk's clicks do, so that a scripted interactor can answer it.
class TZQbeDialog : public QDialog {
  Q_OBJECT
public:
  TZQbeDialog(TZSDBQbe &pBoton, data::SClientDataSet &pDataSet, QWidget *pParent = nullptr);

  /// Sets the criterion row of field pStCampo (by field name). Throws
  /// rtl::Exception "El campo '<name>' no pertenece a la consulta." when the
  /// dataset has no such field.
  void SetCriterio(const QString &pStCampo, TQbeOperador pOperador, const QString &pStValor,
                   const QString &pStValor2 = {});
  /// The criteria currently written in the dialog (fields without an operator left out).
  std::vector<TQbeCriterio> Criterios() const;
  /// Runs the statement with the criteria and lists the matching rows (none
  /// picked). Returns the row count. Throws what ArmarSentenciaQbe or the
  /// dataset's open throw; the list is then left empty.
  int Buscar();
  /// Picks exactly the listed rows (0-based positions in the result). Throws
  /// rtl::Exception "La fila <n> no existe en el resultado." for a bad position.
  void SeleccionarFilas(const std::vector<int> &pFilas);
  /// Picks every row of the result.
  void Todas();
  /// Positions of the picked rows, ascending.
  std::vector<int> FilasSeleccionadas() const;
  /// Closes the dialog accepted when at least one row is picked; otherwise shows
  /// "Debe seleccionar al menos un registro." and stays open. Searches first
  /// when no search ran yet.
  bool Aceptar();

  /// Rows of the last search, as fetched.
  const std::vector<QVariantList> &Resultado() const { return m_resultado; }
  /// The statement and parameters of the last search.
  const TQbeSentencia &UltimaSentencia() const { return m_sentencia; }

private:
  void MostrarError(const QString &pStMensaje);

  TZSDBQbe &m_boton;                     // Not owned.
  data::SClientDataSet &m_dataSet;       // Not owned.
  QTableWidget *m_tablaCriterios;        // Owned by this dialog (Qt parent).
  QTableWidget *m_tablaResultado;        // Owned by this dialog (Qt parent).
  std::vector<QComboBox *> m_operadores; // one per field, owned by the table
  std::vector<QLineEdit *> m_valores;
  std::vector<QLineEdit *> m_valores2;
  std::vector<QVariantList> m_resultado;
  TQbeSentencia m_sentencia;
  bool m_buscado = false;
};

/// The QBE button.
class TZSDBQbe : public QPushButton {
  Q_OBJECT
public:
  explicit TZSDBQbe(QWidget *pParent = nullptr);

  /// Binds the dataset (not owned; nullptr unbinds). Its SQL lines and
  /// parameters at this moment are the base statement of every later selection.
  void SetDataset(data::SClientDataSet *pDataSet);
  data::SClientDataSet *Dataset() const { return m_dataSet; }
  /// Keeps the user-audit flag of the session.
  void Inicializar(bool pBoUsuaAudi);
  bool UsuaAudi() const { return m_usuaAudi; }
  /// Keeps the placeholder clause the base statement was opened with ("WHERE
  /// 1=0" or "AND 1=0"). The base statement no longer holds it and selections
  /// never add it back.
  void Zquery(const QString &pStClausula);
  const QString &ClausulaZquery() const { return m_clausulaZquery; }

  const QString &CodigoEmpresa() const { return m_codigoEmpresa; }
  void SetCodigoEmpresa(const QString &pStCodigo) { m_codigoEmpresa = pStCodigo; }
  /// Date format of the criteria, in the run-time library's notation ("dd/mm/yyyy").
  const QString &FormatoFecha() const { return m_formatoFecha; }
  void SetFormatoFecha(const QString &pStFormato) { m_formatoFecha = pStFormato; }
  /// Kept as set; the selection always works on the server's rows.
  bool Filtrar() const { return m_filtrar; }
  void SetFiltrar(bool pBoFiltrar) { m_filtrar = pBoFiltrar; }
  int Tag() const { return m_tag; }
  void SetTag(int pInTag) { m_tag = pInTag; }

  /// What a press does: opens the dialog through the Interactor; when it is
  /// accepted the dataset is reopened on the picked rows (and keeps that
  /// statement), when it is cancelled the dataset gets back its statement and
  /// state from before. Without a bound dataset shows "No hay una consulta
  /// asociada a la selección." Returns whether a selection was accepted.
  /// Failures while applying the selection are shown as messages, never thrown.
  bool Ejecutar();

  /// The base statement: the SQL lines joined as the dataset sends them.
  QString SentenciaBase() const;
  const data::TParams &ParametrosBase() const { return m_parametrosBase; }

  /// Runs pSentencia on the bound dataset (SQL lines and parameters replaced,
  /// base parameters kept) and leaves it open. Used by the dialog and Ejecutar.
  void Abrir(const TQbeSentencia &pSentencia);

private:
  void Restaurar();

  data::SClientDataSet *m_dataSet = nullptr; // Not owned.
  QStringList m_sqlBase;
  data::TParams m_parametrosBase;
  QStringList m_sqlEscrito; // the lines this button last put in the dataset
  QString m_clausulaZquery;
  QString m_codigoEmpresa;
  QString m_formatoFecha = QStringLiteral("dd/mm/yyyy");
  bool m_usuaAudi = false;
  bool m_filtrar = false;
  int m_tag = 0;
};

} // namespace zplexar::framework
