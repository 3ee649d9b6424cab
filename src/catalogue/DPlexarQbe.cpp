// QBE preparation of the data module: the selection statement built from a
// template's QBE options, the captions of its columns and the QBE button.
#include "catalogue/DPlexar.h"

#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Interactor.h"

#include <QStringList>

namespace zplexar::catalogue {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// A list of text lines as the run-time library's string lists hold them: its
// text is every line followed by a carriage return and line feed; setting the
// text splits it at every line break, and a break at the very end opens no
// further line.
class TLineas {
public:
  explicit TLineas(QStringList pLineas = {}) : m_lineas(std::move(pLineas)) {}

  // Every line gets a break after it, the last one too: A and B give A, break, B, break. Partir
  // turns that back into the same two lines.
  QString Texto() const {
    QString texto;
    for (const QString &linea : m_lineas)
      texto += linea + kCrLf;
    return texto;
  }
  void SetTexto(const QString &pStTexto) { m_lineas = Partir(pStTexto); }

  static QStringList Partir(const QString &pStTexto) {
    QStringList lineas;
    QString actual;
    for (qsizetype i = 0; i < pStTexto.size(); ++i) {
      const QChar c = pStTexto.at(i);
      if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
        lineas << actual;
        actual.clear();
        // A carriage return with a line feed after it is one break; without this skip the pair
        // would leave an empty line after each line of text.
        if (c == QLatin1Char('\r') && i + 1 < pStTexto.size() &&
            pStTexto.at(i + 1) == QLatin1Char('\n'))
          ++i;
      } else {
        actual += c;
      }
    }
    if (!actual.isEmpty())
      lineas << actual;
    return lineas;
  }

  int Count() const { return static_cast<int>(m_lineas.size()); }
  QString &operator[](int i) { return m_lineas[i]; }
  void Add(const QString &pStLinea) { m_lineas << pStLinea; }
  const QStringList &Lineas() const { return m_lineas; }

private:
  QStringList m_lineas;
};

} // namespace

// Collects columns, tables and conditions from the template's option rows, opens the statement
// once with a condition that no row meets to learn its columns, captions those, and hands the
// query to the QBE button.
void TDtmPlexar::AjustarQBE(int pInCodPpla) {
  Q_ASSERT_X(m_qbeButton, "TDtmPlexar::AjustarQBE", "no QBE button set");
  const int empresa = framework::Application().Tag();

  QryGnDplad->Close();
  QryGnDplad->ParamByName(QStringLiteral("PSM_COD_EMPR")).Value = empresa;
  QryGnDplad->ParamByName(QStringLiteral("PIN_COD_PPLA")).Value = pInCodPpla;
  QryGnDplad->Open();

  // The three lists live on the stack: they go whatever way this returns.
  TLineas columnas({QStringLiteral("SELECT ")});
  TLineas tablas({QStringLiteral("FROM ")});
  TLineas condiciones;
  bool primeraFila = true;
  bool primeraCondicion = true;
  qint16 cuentaColumnas = 0;
  qint16 cuentaTablas = 0;
  // A count, not an index, since condiciones starts empty: its last line is at cuentaCondiciones -
  // 1.
  qint16 cuentaCondiciones = 0;

  const data::TField *nomCamp = QryGnDplad->FieldByName(QStringLiteral("NOM_CAMP"));
  const data::TField *nomTabl = QryGnDplad->FieldByName(QStringLiteral("NOM_TABL"));
  const data::TField *nomRela = QryGnDplad->FieldByName(QStringLiteral("NOM_RELA"));
  const data::TField *nomRel1 = QryGnDplad->FieldByName(QStringLiteral("NOM_REL1"));
  const data::TField *nomOpci = QryGnDplad->FieldByName(QStringLiteral("NOM_OPCI"));

  for (QryGnDplad->First(); !QryGnDplad->Eof(); QryGnDplad->Next()) {
    const QString columna = rtl::Trim(nomCamp->AsString()).toUpper();
    // A column already in the text is not added again, and an empty NOM_CAMP adds nothing, because
    // every text contains the empty one.
    if (!rtl::Trim(columnas.Texto()).toUpper().contains(columna)) {
      if (!primeraFila)
        columnas[cuentaColumnas] += QLatin1Char(',');
      columnas.Add(columna);
      ++cuentaColumnas;
    }

    const QString tabla = rtl::Trim(nomTabl->AsString()).toUpper();
    if (!tabla.isEmpty()) {
      for (const QString &segmento : tabla.split(QLatin1Char(','))) {
        if (tablas.Texto().contains(segmento))
          continue;
        if (tablas.Count() > 1)
          tablas[cuentaTablas] += QLatin1Char(',');
        tablas.Add(segmento);
        ++cuentaTablas;
      }
    }

    const QString relacion = rtl::Trim(nomRela->AsString()).toUpper();
    if (!relacion.isEmpty() && !rtl::Trim(condiciones.Texto()).toUpper().contains(relacion)) {
      // The AND goes at the end of the previous line, once another condition is known to follow,
      // so none is added after the last. A false primeraCondicion means that at least one line
      // exists, which keeps the index from going below 0.
      if (primeraCondicion)
        primeraCondicion = false;
      else
        condiciones[cuentaCondiciones - 1] += kCrLf + QStringLiteral("  AND ");
      condiciones.Add(relacion);
      ++cuentaCondiciones;
    }

    if (!nomRel1->IsNull()) {
      const QString tal = nomRel1->AsString();
      if (!condiciones.Texto().contains(tal) && !rtl::Trim(tal).isEmpty()) {
        primeraCondicion = false;
        condiciones.Add(rtl::Trim(tal).toUpper());
        ++cuentaCondiciones;
      }
    }
    primeraFila = false;
  }

  // With neither a column nor a table there is nothing to select: the user is told, and QryDQBE
  // and the QBE button stay as they were.
  if (rtl::Trim(columnas.Texto()) == QLatin1String("SELECT") &&
      rtl::Trim(tablas.Texto()) == QLatin1String("FROM")) {
    ui::Interactor().MessageBox(QStringLiteral("Sentencia SQL no Definida."),
                                framework::Application().Title(), ui::mb::ICONERROR);
    return;
  }

  const bool conCondicion = !rtl::Trim(condiciones.Texto()).isEmpty();
  if (conCondicion) {
    m_qbeButton->SetTag(1);
    condiciones.SetTexto(QStringLiteral("WHERE ") + condiciones.Texto());
  } else {
    m_qbeButton->SetTag(0);
  }

  QryDQBE->Close();
  QryDQBE->ClearFields();
  QryDQBE->ClearFieldDefs();
  QryDQBE->SQL().clear();
  // The last selection's bound values belong to its statement, not to this one.
  QryDQBE->Params().Clear();
  QryDQBE->SetSQL(TLineas::Partir(columnas.Texto() + QLatin1Char(' ') + tablas.Texto() +
                                  QLatin1Char(' ') + condiciones.Texto()));

  // No row meets 1=0, so the open brings column definitions and no data. It is joined with AND
  // when the statement already has its WHERE.
  const QString marcador = conCondicion ? QStringLiteral("AND 1=0") : QStringLiteral("WHERE 1=0");
  QryDQBE->SQL() << marcador;
  QryDQBE->Open();
  QryDQBE->Close();

  const std::vector<data::TFieldDef> definiciones = QryDQBE->FieldDefs();
  for (const data::TFieldDef &definicion : definiciones) {
    data::TField *campo = QryDQBE->CreateField(definicion);
    const QString nombre = rtl::Trim(campo->FieldName()).toUpper();
    QryGnDplad->First();
    // NOM_CAMP may hold more than the bare field name: A.COD_USUA matches the field COD_USUA. The
    // first row that contains the name gives the caption.
    while (!QryGnDplad->Eof() && !rtl::Trim(nomCamp->AsString()).toUpper().contains(nombre))
      QryGnDplad->Next();
    campo->SetDisplayLabel(rtl::Trim(nomOpci->AsString()));
  }

  TLineas sql(QryDQBE->SQL());
  // Removing the marker leaves its line behind, empty: a last line of WHERE 1=0 becomes one blank
  // line at the end of the statement.
  sql.SetTexto(sql.Texto().remove(marcador));
  QryDQBE->SetSQL(sql.Lineas());

  m_qbeButton->SetDataset(QryDQBE);
  m_qbeButton->SetCodigoEmpresa(QString::number(empresa));
  m_qbeButton->Inicializar(framework::gBoUsuaAudi);
  m_qbeButton->SetFormatoFecha(rtl::FormatSettings().ShortDateFormat);

  // The button also starts on a condition that no row meets. For company 0 the tag set above tells
  // whether the statement has a WHERE to continue; other companies take AND in either case.
  if (empresa != 0)
    m_qbeButton->Zquery(QStringLiteral("AND 1=0"));
  else
    m_qbeButton->Zquery(m_qbeButton->Tag() != 0 ? QStringLiteral("AND 1=0")
                                                : QStringLiteral("WHERE 1=0"));

  m_qbeButton->setEnabled(true);
  m_qbeButton->setVisible(true);
  m_qbeButton->resize(89, 31);
  m_qbeButton->setFlat(false);
}

} // namespace zplexar::catalogue
