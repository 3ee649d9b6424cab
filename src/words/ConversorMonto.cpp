#include "words/ConversorMonto.h"

#include "platform/data/DataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"
#include "words/TextosIni.h"

#include <QFileInfo>

#include <cmath>
#include <exception>

namespace zplexar::words {

namespace {

const QString kConsulta = QStringLiteral(
    "SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  FROM GN_EMPRE WHERE COD_EMPR = ");

struct TPalabraMoneda {
  const char *Columna;
  const char *Clave;
  const char16_t *Defecto;
  QString TMoneda::*Destino;
};

const TPalabraMoneda kPalabras[] = {
    {"UNI_DADE", "unidad", u"PESO", &TMoneda::Unidad},
    {"UNI_DADS", "unidades", u"PESOS", &TMoneda::Unidades},
    {"CEN_TAVO", "Centavos", u"CENTAVOS", &TMoneda::Centavos},
    {"TER_MINA", "terminal", u"MCTE", &TMoneda::Terminal},
    {"FOR_CTVO", "formato_centavo", u"$U", &TMoneda::FormatoCentavo},
};

// The words are made once; the per-call table and defaults share them.
struct TTablas {
  QString Unidad[10];
  QString Decena[10];
  QString Centena[10];
  QString Dieci[10]; // 11 to 19 by their units digit
  QString Defecto[5];
};

const TTablas &Tablas() {
  static const TTablas tablas = [] {
    const char *const unidad[] = {"",      "UN",   "DOS",   "TRES", "CUATRO",
                                  "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
    const char *const decena[] = {"",          "DIEZ",    "VEINTE",  "TREINTA", "CUARENTA",
                                  "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
    const char *const centena[] = {
        "",           "CIEN",        "DOSCIENTOS",  "TRESCIENTOS", "CUATROCIENTOS",
        "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};
    const char *const dieci[] = {"",       "ONCE",      "DOCE",       "TRECE",     "CATORCE",
                                 "QUINCE", "DIECISEIS", "DIECISIETE", "DIECIOCHO", "DIECINUEVE"};
    TTablas t;
    for (int i = 0; i < 10; ++i) {
      t.Unidad[i] = QLatin1String(unidad[i]);
      t.Decena[i] = QLatin1String(decena[i]);
      t.Centena[i] = QLatin1String(centena[i]);
      t.Dieci[i] = QLatin1String(dieci[i]);
    }
    for (int i = 0; i < 5; ++i)
      t.Defecto[i] = QString::fromUtf16(kPalabras[i].Defecto);
    return t;
  }();
  return tablas;
}

constexpr long double kLimite = 1e15L;

} // namespace

void TConversorMonto::CargarMoneda(int pInCodEmpr, data::TDataSet *pDataSet) {
  try {
    if (!pDataSet)
      throw rtl::Exception(QStringLiteral("DataSet No Asignado"));
    pDataSet->Close();
    const QString consulta = kConsulta + QString::number(pInCodEmpr);
    if (auto *cliente = qobject_cast<data::TCustomClientDataSet *>(pDataSet))
      cliente->SetCommandText(consulta);
    else if (QStringList *sql = pDataSet->StringsProperty(QStringLiteral("SQL")))
      *sql = QStringList{consulta};
    pDataSet->Open();
    for (int i = 0; i < 5; ++i) {
      const TPalabraMoneda &palabra = kPalabras[i];
      const data::TField *campo = pDataSet->FindField(QLatin1String(palabra.Columna));
      if (!campo)
        throw rtl::Exception(QStringLiteral("Campo No Asignado"));
      m_moneda.*palabra.Destino = campo->IsNull() ? Tablas().Defecto[i] : campo->AsString();
    }
  } catch (const std::exception &) {
    // Any failure of the company's row leaves the local texts file as the
    // source; without it the words keep what they hold.
    const QString ruta = RutaTextos();
    if (!QFileInfo(ruta).isFile())
      return;
    const rtl::TIniFile textos(ruta);
    const QString seccion = SeccionTextos(m_smSeccion);
    for (int i = 0; i < 5; ++i)
      m_moneda.*kPalabras[i].Destino =
          textos.ReadString(seccion, QLatin1String(kPalabras[i].Clave), Tablas().Defecto[i]);
  }
}

void TConversorMonto::LlenarUnidades() {
  const TTablas &tablas = Tablas();
  for (int i = 1; i <= 9; ++i)
    m_unidades[i] = {tablas.Unidad[i], tablas.Decena[i], tablas.Centena[i]};
}

QString TConversorMonto::PalabrasGrupo(int pInGrupo) const {
  const int h = pInGrupo / 100;
  const int t = pInGrupo / 10 % 10;
  const int u = pInGrupo % 10;
  QString texto;
  if (h == 1)
    texto += t == 0 && u == 0 ? QStringLiteral("CIEN ") : QStringLiteral("CIENTO  ");
  else if (h >= 2)
    texto += m_unidades[h].lStcentena + QLatin1Char(' ');
  if (t == 0 && u > 0)
    texto += m_unidades[u].lStUnidad + QLatin1Char(' ');
  else if (t == 1 && u == 0)
    texto += m_unidades[1].lStDecena + QLatin1Char(' ');
  else if (t == 1)
    texto += Tablas().Dieci[u] + QLatin1Char(' ');
  else if (t == 2 && u > 0)
    texto += QStringLiteral("VEINTI") + m_unidades[u].lStUnidad + QLatin1Char(' ');
  else if (t >= 2 && u == 0)
    texto += m_unidades[t].lStDecena + QLatin1Char(' ');
  else if (t >= 3)
    texto += m_unidades[t].lStDecena + QStringLiteral(" Y ") + m_unidades[u].lStUnidad +
             QLatin1Char(' ');
  return texto;
}

QString TConversorMonto::PalabrasEntero(const QString &pStDigitos) const {
  const qsizetype n = pStDigitos.size();
  // g[1] units ... g[5] billions; a missing digit counts as 0.
  int g[6] = {0, 0, 0, 0, 0, 0};
  for (qsizetype i = 0; i < n; ++i) {
    const qsizetype fromRight = n - 1 - i;
    int &grupo = g[1 + fromRight / 3];
    grupo = grupo * 10 + pStDigitos.at(i).digitValue();
  }
  const bool empiezaPorUno = n > 0 && pStDigitos.front() == QLatin1Char('1');
  QString texto;
  if (n >= 13) {
    texto += PalabrasGrupo(g[5]);
    texto += n == 13 && empiezaPorUno ? QStringLiteral("BILLON ") : QStringLiteral("BILLONES ");
    // Below a billion the groups read as a count of millions (g4 g3), then
    // thousands and units, each group only when it holds something.
    if (g[4] != 0)
      texto += PalabrasGrupo(g[4]) + QStringLiteral("MIL ");
    if (g[4] != 0 || g[3] != 0)
      texto += PalabrasGrupo(g[3]) +
               (g[4] == 0 && g[3] == 1 ? QStringLiteral("MILLON ") : QStringLiteral("MILLONES "));
  } else {
    if (n >= 10)
      texto += PalabrasGrupo(g[4]) + QStringLiteral("MIL ");
    if (n >= 7)
      texto += PalabrasGrupo(g[3]) +
               (n == 7 && empiezaPorUno ? QStringLiteral("MILLON ") : QStringLiteral("MILLONES "));
  }
  if (n >= 4) {
    texto += PalabrasGrupo(g[2]);
    if (g[2] != 0)
      texto += QStringLiteral("MIL ");
  }
  if (n >= 7 && g[2] == 0 && g[1] == 0)
    texto += QStringLiteral("DE ");
  texto += PalabrasGrupo(g[1]);
  return texto;
}

QString TConversorMonto::ParteCentavos(int pInCentavos) const {
  const QString &formato = m_moneda.FormatoCentavo;
  const QString numero = QString::number(pInCentavos);
  if (formato == QLatin1String("$U"))
    return QStringLiteral("CON ") + PalabrasEntero(numero) + m_moneda.Centavos + QLatin1Char(' ');
  // The stored format is a format string of its own: its "%" directives run
  // before the cents take the place of the first "U".
  QString texto = rtl::Format(formato);
  const qsizetype u = texto.indexOf(QLatin1Char('U'));
  if (u < 0)
    return QStringLiteral("CON ") + numero + QLatin1Char(' ') + m_moneda.Centavos +
           QLatin1Char(' ');
  texto.replace(u, 1, numero);
  return QStringLiteral("CON ") + texto + QLatin1Char(' ') + m_moneda.Centavos + QLatin1Char(' ');
}

QString TConversorMonto::ConvertirMonto(int pInCodEmpr, data::TDataSet *pDataSet, bool pBoIncluye,
                                        long double pExValor) {
  m_boIncluye = pBoIncluye;
  CargarMoneda(pInCodEmpr, pDataSet);
  LlenarUnidades();
  if (pExValor == 0)
    return QStringLiteral("CERO ") + m_moneda.Unidades + QLatin1Char(' ') + m_moneda.Terminal;
  QString signo;
  if (pExValor < 0) {
    signo = QStringLiteral("MENOS ");
    pExValor = -pExValor;
  }
  const long double entero = std::trunc(pExValor);
  if (!(entero < kLimite))
    throw rtl::EConvertError(
        QStringLiteral("El monto %1 está fuera del rango permitido: la parte entera admite "
                       "hasta 15 dígitos")
            .arg(rtl::FloatToStr(signo.isEmpty() ? pExValor : -pExValor)));
  const auto digitosEntero = static_cast<qulonglong>(entero);
  // Default rounding mode: a half goes to the even neighbour.
  const int centavos = static_cast<int>(std::nearbyint((pExValor - entero) * 100.0L));
  QString texto = signo;
  if (digitosEntero != 0)
    texto += PalabrasEntero(QString::number(digitosEntero));
  texto += m_moneda.Unidades + QLatin1Char(' ');
  if (m_boIncluye || centavos > 0)
    texto += ParteCentavos(centavos);
  texto += QLatin1Char(' ') + m_moneda.Terminal + QStringLiteral(" *****");
  return texto;
}

} // namespace zplexar::words
