#include "platform/framework/TZSDBQbe.h"

#include "platform/data/SClientDataSet.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zplexar::framework {

using data::TFieldType;
using rtl::Exception;

namespace {

bool EsEntero(TFieldType pTipo) {
  return pTipo == TFieldType::ftSmallint || pTipo == TFieldType::ftInteger ||
         pTipo == TFieldType::ftWord || pTipo == TFieldType::ftAutoInc ||
         pTipo == TFieldType::ftLargeint;
}

bool EsReal(TFieldType pTipo) {
  return pTipo == TFieldType::ftFloat || pTipo == TFieldType::ftCurrency ||
         pTipo == TFieldType::ftBCD;
}

bool EsFecha(TFieldType pTipo) {
  return pTipo == TFieldType::ftDate || pTipo == TFieldType::ftDateTime ||
         pTipo == TFieldType::ftTimeStamp;
}

// The run-time library writes the month as "m" or "M" and has no minutes in a
// date format; Qt reads "m" as minutes.
QString FormatoQt(const QString &pStFormato) {
  QString formato = pStFormato;
  formato.replace(QLatin1Char('m'), QLatin1Char('M'));
  return formato;
}

// A column reference for the outer query: a plain identifier is written as it
// is (every engine then folds it alike); anything else is quoted.
QString Columna(const QString &pStNombre) {
  static const QRegularExpression simple(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (simple.match(pStNombre).hasMatch())
    return QStringLiteral("QBE.") + pStNombre;
  QString nombre = pStNombre;
  nombre.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QStringLiteral("QBE.\"") + nombre + QLatin1Char('"');
}

QVariant Convertir(const data::TField &pCampo, const QString &pStValor,
                   const QString &pStFormatoFecha, bool pBoTexto) {
  const QString valor = pStValor.trimmed();
  if (valor.isEmpty())
    throw Exception(
        QStringLiteral("Escriba un valor para el campo '%1'.").arg(pCampo.DisplayLabel()));
  if (pBoTexto)
    return pStValor;
  const TFieldType tipo = pCampo.DataType();
  bool ok = true;
  QVariant resultado;
  if (EsEntero(tipo)) {
    resultado = valor.toLongLong(&ok);
  } else if (EsReal(tipo)) {
    resultado = valor.toDouble(&ok);
  } else if (EsFecha(tipo)) {
    const QDate fecha = QDate::fromString(valor, FormatoQt(pStFormatoFecha));
    ok = fecha.isValid();
    resultado = tipo == TFieldType::ftDate ? QVariant(fecha) : QVariant(QDateTime(fecha, {}));
  } else {
    resultado = pStValor;
  }
  if (!ok)
    throw Exception(QStringLiteral("El valor '%1' no es válido para el campo '%2'.")
                        .arg(valor, pCampo.DisplayLabel()));
  return resultado;
}

// "%" and "_" of a contains criterion are the clerk's characters, not patterns.
QString PatronContiene(const QString &pStValor) {
  QString escapado;
  for (const QChar c : pStValor) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
      escapado += QLatin1Char('\\');
    escapado += c;
  }
  return QLatin1Char('%') + escapado + QLatin1Char('%');
}

} // namespace

QStringList NombresOperadores() {
  return {QString(),
          QStringLiteral("Igual a"),
          QStringLiteral("Diferente de"),
          QStringLiteral("Menor que"),
          QStringLiteral("Mayor que"),
          QStringLiteral("Entre"),
          QStringLiteral("Contiene")};
}

TQbeSentencia ArmarSentenciaQbe(const QString &pStBase, const data::TDataSet &pDataSet,
                                const std::vector<TQbeCriterio> &pCriterios,
                                const QString &pStFormatoFecha,
                                const std::vector<QVariantList> *pFilas) {
  TQbeSentencia sentencia;
  QStringList condiciones;
  auto parametro = [&](const QVariant &pValor, TFieldType pTipo) {
    const QString nombre = QStringLiteral("QBE_%1").arg(sentencia.Parametros.Count() + 1);
    sentencia.Parametros.Add(nombre, pTipo, pValor);
    return QLatin1Char(':') + nombre;
  };

  for (const TQbeCriterio &criterio : pCriterios) {
    if (criterio.Operador == TQbeOperador::opNinguno)
      continue;
    const data::TField *campo = pDataSet.FindField(criterio.Campo);
    if (!campo)
      throw Exception(
          QStringLiteral("El campo '%1' no pertenece a la consulta.").arg(criterio.Campo));
    const QString columna = Columna(campo->FieldName());
    const bool texto = criterio.Operador == TQbeOperador::opContiene;
    const QVariant valor = Convertir(*campo, criterio.Valor, pStFormatoFecha, texto);
    const TFieldType tipo = texto ? TFieldType::ftString : campo->DataType();
    switch (criterio.Operador) {
    case TQbeOperador::opIgual:
      condiciones << columna + QStringLiteral(" = ") + parametro(valor, tipo);
      break;
    case TQbeOperador::opDiferente:
      condiciones << columna + QStringLiteral(" <> ") + parametro(valor, tipo);
      break;
    case TQbeOperador::opMenor:
      condiciones << columna + QStringLiteral(" < ") + parametro(valor, tipo);
      break;
    case TQbeOperador::opMayor:
      condiciones << columna + QStringLiteral(" > ") + parametro(valor, tipo);
      break;
    case TQbeOperador::opEntre: {
      const QVariant hasta = Convertir(*campo, criterio.Valor2, pStFormatoFecha, false);
      const QString desde = parametro(valor, tipo);
      condiciones << columna + QStringLiteral(" BETWEEN ") + desde + QStringLiteral(" AND ") +
                         parametro(hasta, tipo);
      break;
    }
    case TQbeOperador::opContiene:
      condiciones << QStringLiteral("CAST(") + columna +
                         QStringLiteral(" AS VARCHAR(4000)) LIKE ") +
                         parametro(PatronContiene(criterio.Valor), tipo) +
                         QStringLiteral(" ESCAPE '\\'");
      break;
    case TQbeOperador::opNinguno:
      break;
    }
  }

  if (pFilas) {
    QStringList filas;
    for (const QVariantList &fila : *pFilas) {
      QStringList iguales;
      for (int i = 0; i < pDataSet.FieldCount() && i < fila.size(); ++i) {
        const data::TField *campo = pDataSet.Field(i);
        const QVariant &valor = fila.at(i);
        const QString columna = Columna(campo->FieldName());
        if (!valor.isValid() || valor.isNull())
          iguales << columna + QStringLiteral(" IS NULL");
        else
          iguales << columna + QStringLiteral(" = ") + parametro(valor, campo->DataType());
      }
      if (!iguales.isEmpty())
        filas << QLatin1Char('(') + iguales.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    }
    // No row picked keeps nothing.
    condiciones << (filas.isEmpty()
                        ? QStringLiteral("1 = 0")
                        : QLatin1Char('(') + filas.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
  }

  sentencia.Texto = QStringLiteral("SELECT * FROM (\n") + pStBase + QStringLiteral("\n) QBE");
  if (!condiciones.isEmpty())
    sentencia.Texto += QStringLiteral("\nWHERE ") + condiciones.join(QStringLiteral("\n  AND "));
  return sentencia;
}

// ---------------------------------------------------------------------------

TZQbeDialog::TZQbeDialog(TZSDBQbe &pBoton, data::SClientDataSet &pDataSet, QWidget *pParent)
    : QDialog(pParent), m_boton(pBoton), m_dataSet(pDataSet),
      m_tablaCriterios(new QTableWidget(this)), m_tablaResultado(new QTableWidget(this)) {
  setObjectName(QStringLiteral("ZQbeDialog"));
  setWindowTitle(QStringLiteral("Selección de registros"));
  resize(720, 520);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Criterios de selección"), this));

  const int campos = m_dataSet.FieldCount();
  m_tablaCriterios->setObjectName(QStringLiteral("TablaCriterios"));
  m_tablaCriterios->setColumnCount(4);
  m_tablaCriterios->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Condición"),
                                               QStringLiteral("Valor"), QStringLiteral("Hasta")});
  m_tablaCriterios->setRowCount(campos);
  m_tablaCriterios->verticalHeader()->hide();
  m_tablaCriterios->horizontalHeader()->setStretchLastSection(true);
  for (int i = 0; i < campos; ++i) {
    const data::TField *campo = m_dataSet.Field(i);
    auto *etiqueta = new QTableWidgetItem(campo->DisplayLabel());
    etiqueta->setFlags(Qt::ItemIsEnabled);
    m_tablaCriterios->setItem(i, 0, etiqueta);
    auto *operador = new QComboBox(m_tablaCriterios);
    operador->addItems(NombresOperadores());
    auto *valor = new QLineEdit(m_tablaCriterios);
    auto *valor2 = new QLineEdit(m_tablaCriterios);
    if (EsFecha(campo->DataType()))
      valor->setPlaceholderText(m_boton.FormatoFecha());
    m_tablaCriterios->setCellWidget(i, 1, operador);
    m_tablaCriterios->setCellWidget(i, 2, valor);
    m_tablaCriterios->setCellWidget(i, 3, valor2);
    m_operadores.push_back(operador);
    m_valores.push_back(valor);
    m_valores2.push_back(valor2);
  }
  layout->addWidget(m_tablaCriterios, 1);

  auto *buscar = new QPushButton(QStringLiteral("&Buscar"), this);
  buscar->setObjectName(QStringLiteral("BtnBuscar"));
  auto *todas = new QPushButton(QStringLiteral("&Todas"), this);
  todas->setObjectName(QStringLiteral("BtnTodas"));
  auto *fila = new QHBoxLayout;
  fila->addWidget(buscar);
  fila->addWidget(todas);
  fila->addStretch(1);
  layout->addLayout(fila);

  m_tablaResultado->setObjectName(QStringLiteral("TablaResultado"));
  m_tablaResultado->setColumnCount(campos);
  QStringList titulos;
  for (int i = 0; i < campos; ++i)
    titulos << m_dataSet.Field(i)->DisplayLabel();
  m_tablaResultado->setHorizontalHeaderLabels(titulos);
  m_tablaResultado->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_tablaResultado->setSelectionMode(QAbstractItemView::MultiSelection);
  m_tablaResultado->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(m_tablaResultado, 2);

  auto *botones = new QDialogButtonBox(this);
  auto *aceptar = botones->addButton(QStringLiteral("&Aceptar"), QDialogButtonBox::AcceptRole);
  aceptar->setObjectName(QStringLiteral("BtnAceptar"));
  auto *cancelar = botones->addButton(QStringLiteral("&Cancelar"), QDialogButtonBox::RejectRole);
  cancelar->setObjectName(QStringLiteral("BtnCancelar"));
  layout->addWidget(botones);

  connect(buscar, &QPushButton::clicked, this, [this] {
    try {
      Buscar();
    } catch (const Exception &e) {
      MostrarError(e.Message());
    }
  });
  connect(todas, &QPushButton::clicked, this,
          ui::Guarded([this] { Todas(); }, Application().Title()));
  connect(aceptar, &QPushButton::clicked, this, [this] {
    try {
      Aceptar();
    } catch (const Exception &e) {
      MostrarError(e.Message());
    }
  });
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
}

void TZQbeDialog::MostrarError(const QString &pStMensaje) {
  ui::Interactor().MessageBox(pStMensaje, Application().Title(), ui::mb::ICONERROR);
}

void TZQbeDialog::SetCriterio(const QString &pStCampo, TQbeOperador pOperador,
                              const QString &pStValor, const QString &pStValor2) {
  const data::TField *campo = m_dataSet.FindField(pStCampo);
  if (!campo)
    throw Exception(QStringLiteral("El campo '%1' no pertenece a la consulta.").arg(pStCampo));
  const size_t i = static_cast<size_t>(campo->Index());
  m_operadores[i]->setCurrentIndex(static_cast<int>(pOperador));
  m_valores[i]->setText(pStValor);
  m_valores2[i]->setText(pStValor2);
}

std::vector<TQbeCriterio> TZQbeDialog::Criterios() const {
  std::vector<TQbeCriterio> criterios;
  for (size_t i = 0; i < m_operadores.size(); ++i) {
    const auto operador = static_cast<TQbeOperador>(m_operadores[i]->currentIndex());
    if (operador == TQbeOperador::opNinguno)
      continue;
    criterios.push_back({m_dataSet.Field(static_cast<int>(i))->FieldName(), operador,
                         m_valores[i]->text(), m_valores2[i]->text()});
  }
  return criterios;
}

int TZQbeDialog::Buscar() {
  m_resultado.clear();
  m_tablaResultado->setRowCount(0);
  m_buscado = false;
  m_sentencia =
      ArmarSentenciaQbe(m_boton.SentenciaBase(), m_dataSet, Criterios(), m_boton.FormatoFecha());
  m_boton.Abrir(m_sentencia);
  m_resultado = m_dataSet.Rows();
  m_buscado = true;

  // A dataset without fields before its first open gets its columns now.
  if (m_tablaResultado->columnCount() != m_dataSet.FieldCount()) {
    QStringList titulos;
    for (int i = 0; i < m_dataSet.FieldCount(); ++i)
      titulos << m_dataSet.Field(i)->DisplayLabel();
    m_tablaResultado->setColumnCount(m_dataSet.FieldCount());
    m_tablaResultado->setHorizontalHeaderLabels(titulos);
  }

  m_tablaResultado->setRowCount(static_cast<int>(m_resultado.size()));
  for (int r = 0; r < static_cast<int>(m_resultado.size()); ++r) {
    const QVariantList &fila = m_resultado[static_cast<size_t>(r)];
    for (int c = 0; c < m_tablaResultado->columnCount() && c < fila.size(); ++c) {
      const QVariant &valor = fila.at(c);
      QString texto = valor.toString();
      if (valor.typeId() == QMetaType::QDate)
        texto = valor.toDate().toString(FormatoQt(m_boton.FormatoFecha()));
      m_tablaResultado->setItem(r, c, new QTableWidgetItem(texto));
    }
  }
  return static_cast<int>(m_resultado.size());
}

void TZQbeDialog::SeleccionarFilas(const std::vector<int> &pFilas) {
  for (int fila : pFilas)
    if (fila < 0 || fila >= static_cast<int>(m_resultado.size()))
      throw Exception(QStringLiteral("La fila %1 no existe en el resultado.").arg(fila + 1));
  m_tablaResultado->clearSelection();
  for (int fila : pFilas)
    m_tablaResultado->selectionModel()->select(m_tablaResultado->model()->index(fila, 0),
                                               QItemSelectionModel::Select |
                                                   QItemSelectionModel::Rows);
}

void TZQbeDialog::Todas() {
  m_tablaResultado->selectAll();
}

std::vector<int> TZQbeDialog::FilasSeleccionadas() const {
  std::vector<int> filas;
  for (const QModelIndex &indice : m_tablaResultado->selectionModel()->selectedRows())
    filas.push_back(indice.row());
  std::sort(filas.begin(), filas.end());
  return filas;
}

bool TZQbeDialog::Aceptar() {
  if (!m_buscado)
    Buscar();
  if (FilasSeleccionadas().empty()) {
    MostrarError(QStringLiteral("Debe seleccionar al menos un registro."));
    return false;
  }
  accept();
  return true;
}

std::function<int(QDialog &)> RespuestaSeleccionQbe(const QString &pStSeleccion) {
  const QString texto = pStSeleccion.trimmed();
  std::vector<int> filas;
  if (texto.compare(QLatin1String("all"), Qt::CaseInsensitive) != 0) {
    const QStringList partes = texto.split(QLatin1Char(','));
    for (const QString &parte : partes) {
      bool ok = false;
      const int fila = parte.trimmed().toInt(&ok);
      if (!ok || fila < 1)
        throw Exception(QStringLiteral("La selección '%1' no es válida: use all o números de "
                                       "fila separados por comas.")
                            .arg(pStSeleccion));
      filas.push_back(fila - 1);
    }
  }
  return [filas](QDialog &pDialog) {
    auto *dialogo = qobject_cast<TZQbeDialog *>(&pDialog);
    Q_ASSERT_X(dialogo, "RespuestaSeleccionQbe", "not the QBE selection dialog");
    dialogo->Buscar();
    if (filas.empty())
      dialogo->Todas();
    else
      dialogo->SeleccionarFilas(filas);
    return dialogo->Aceptar() ? static_cast<int>(QDialog::Accepted)
                              : static_cast<int>(QDialog::Rejected);
  };
}

// ---------------------------------------------------------------------------

TZSDBQbe::TZSDBQbe(QWidget *pParent) : QPushButton(pParent) {
  connect(this, &QPushButton::clicked, this,
          ui::Guarded([this] { Ejecutar(); }, Application().Title()));
}

void TZSDBQbe::SetDataset(data::SClientDataSet *pDataSet) {
  m_dataSet = pDataSet;
  m_sqlEscrito.clear();
  m_sqlBase.clear();
  m_parametrosBase.Clear();
  if (!m_dataSet)
    return;
  m_sqlBase =
      m_dataSet->CommandText().isEmpty() ? m_dataSet->SQL() : QStringList{m_dataSet->CommandText()};
  m_parametrosBase = m_dataSet->Params();
}

void TZSDBQbe::Inicializar(bool pBoUsuaAudi) {
  m_usuaAudi = pBoUsuaAudi;
}

void TZSDBQbe::Zquery(const QString &pStClausula) {
  m_clausulaZquery = pStClausula;
}

QString TZSDBQbe::SentenciaBase() const {
  return m_sqlBase.join(QLatin1Char('\n'));
}

void TZSDBQbe::Abrir(const TQbeSentencia &pSentencia) {
  Q_ASSERT_X(m_dataSet, "TZSDBQbe::Abrir", "no dataset bound");
  m_dataSet->Close();
  m_sqlEscrito = pSentencia.Texto.split(QLatin1Char('\n'));
  // The statement goes where the base came from, so that whoever set the
  // command text or the lines still finds them in the same place.
  if (m_dataSet->CommandText().isEmpty())
    m_dataSet->SetSQL(m_sqlEscrito);
  else
    m_dataSet->SetCommandText(pSentencia.Texto);
  data::TParams &parametros = m_dataSet->Params();
  parametros = m_parametrosBase;
  // A base taken over from a dataset that still held an earlier selection's
  // values must not shadow this selection's: the names are the same.
  for (const data::TParam &parametro : pSentencia.Parametros) {
    if (data::TParam *anterior = parametros.FindParam(parametro.Name))
      *anterior = parametro;
    else
      parametros.Add(parametro.Name, parametro.DataType, parametro.Value);
  }
  m_dataSet->Open();
}

void TZSDBQbe::Restaurar() {
  m_dataSet->Close();
  if (m_dataSet->CommandText().isEmpty())
    m_dataSet->SetSQL(m_sqlBase);
  else
    m_dataSet->SetCommandText(SentenciaBase());
  m_dataSet->Params() = m_parametrosBase;
  m_sqlEscrito.clear();
}

bool TZSDBQbe::Ejecutar() {
  if (!m_dataSet) {
    ui::Interactor().MessageBox(QStringLiteral("No hay una consulta asociada a la selección."),
                                Application().Title(), ui::mb::ICONERROR);
    return false;
  }
  // Someone else rewrote the statement since the last selection: it is the new base.
  const QStringList actual =
      m_dataSet->CommandText().isEmpty() ? m_dataSet->SQL() : QStringList{m_dataSet->CommandText()};
  const QStringList escrito = m_dataSet->CommandText().isEmpty()
                                  ? m_sqlEscrito
                                  : QStringList{m_sqlEscrito.join(QLatin1Char('\n'))};
  if (m_sqlEscrito.isEmpty() || actual != escrito) {
    m_sqlBase = actual;
    m_parametrosBase = m_dataSet->Params();
  }
  const bool estabaAbierto = m_dataSet->Active();

  TZQbeDialog dialogo(*this, *m_dataSet, window());
  const int resultado = ui::Interactor().ShowModal(dialogo);
  try {
    if (resultado != QDialog::Accepted) {
      Restaurar();
      if (estabaAbierto)
        m_dataSet->Open();
      return false;
    }
    const std::vector<int> filas = dialogo.FilasSeleccionadas();
    if (static_cast<size_t>(filas.size()) == dialogo.Resultado().size())
      return true; // every row picked: the search's statement is the selection
    std::vector<QVariantList> elegidas;
    for (int fila : filas)
      elegidas.push_back(dialogo.Resultado()[static_cast<size_t>(fila)]);
    Abrir(ArmarSentenciaQbe(SentenciaBase(), *m_dataSet, dialogo.Criterios(), m_formatoFecha,
                            &elegidas));
    return true;
  } catch (const Exception &e) {
    ui::Interactor().MessageBox(e.Message(), Application().Title(), ui::mb::ICONERROR);
    return false;
  }
}

} // namespace zplexar::framework
