#include "words/ConversorMonto.h"

#include "platform/data/DataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"
#include "words/TextosIni.h"

#include <QFileInfo>

#include <array>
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
  QString Columna[5];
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
    for (int i = 0; i < 5; ++i) {
      t.Defecto[i] = QString::fromUtf16(kPalabras[i].Defecto);
      t.Columna[i] = QLatin1String(kPalabras[i].Columna);
    }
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
    // The statement text is the same for every call of one company: it is made once for it.
    if (m_inCodConsulta != pInCodEmpr || m_stConsulta.isEmpty()) {
      m_stConsulta = kConsulta + QString::number(pInCodEmpr);
      m_inCodConsulta = pInCodEmpr;
    }
    const QString &consulta = m_stConsulta;
    if (auto *cliente = qobject_cast<data::TCustomClientDataSet *>(pDataSet))
      cliente->SetCommandText(consulta);
    else if (QStringList *sql = pDataSet->StringsProperty(QStringLiteral("SQL")))
      *sql = QStringList{consulta};
    pDataSet->Open();
    for (int i = 0; i < 5; ++i) {
      const TPalabraMoneda &palabra = kPalabras[i];
      const data::TField *campo = pDataSet->FindField(Tablas().Columna[i]);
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
  // The words never change: the table is made once and every call points at it.
  static const std::array<rStUnidades, 10> unidades = [] {
    std::array<rStUnidades, 10> u;
    const TTablas &tablas = Tablas();
    for (int i = 1; i <= 9; ++i)
      u[i] = {tablas.Unidad[i], tablas.Decena[i], tablas.Centena[i]};
    return u;
  }();
  m_unidades = unidades.data();
}

void TConversorMonto::AgregarGrupo(QString &pStTexto, int pInGrupo) const {
  const int h = pInGrupo / 100;
  const int t = pInGrupo / 10 % 10;
  const int u = pInGrupo % 10;
  if (h == 1)
    pStTexto += t == 0 && u == 0 ? QLatin1String("CIEN ") : QLatin1String("CIENTO  ");
  else if (h >= 2) {
    pStTexto += m_unidades[h].lStcentena;
    pStTexto += QLatin1Char(' ');
  }
  if (t == 0 && u > 0) {
    pStTexto += m_unidades[u].lStUnidad;
    pStTexto += QLatin1Char(' ');
  } else if (t == 1 && u == 0) {
    pStTexto += m_unidades[1].lStDecena;
    pStTexto += QLatin1Char(' ');
  } else if (t == 1) {
    pStTexto += Tablas().Dieci[u];
    pStTexto += QLatin1Char(' ');
  } else if (t == 2 && u > 0) {
    pStTexto += QLatin1String("VEINTI");
    pStTexto += m_unidades[u].lStUnidad;
    pStTexto += QLatin1Char(' ');
  } else if (t >= 2 && u == 0) {
    pStTexto += m_unidades[t].lStDecena;
    pStTexto += QLatin1Char(' ');
  } else if (t >= 3) {
    pStTexto += m_unidades[t].lStDecena;
    pStTexto += QLatin1String(" Y ");
    pStTexto += m_unidades[u].lStUnidad;
    pStTexto += QLatin1Char(' ');
  }
}

void TConversorMonto::AgregarEntero(QString &pStTexto, qulonglong pUlValor) const {
  // g[1] units ... g[5] billions; n is the count of digits written.
  int g[6] = {0, 0, 0, 0, 0, 0};
  int n = 0;
  qulonglong primero = 0;
  for (qulonglong resto = pUlValor; resto != 0; resto /= 10, ++n) {
    primero = resto % 10;
    g[1 + n / 3] += static_cast<int>(primero) * (n % 3 == 0 ? 1 : n % 3 == 1 ? 10 : 100);
  }
  const bool empiezaPorUno = primero == 1;
  if (n >= 13) {
    AgregarGrupo(pStTexto, g[5]);
    pStTexto += n == 13 && empiezaPorUno ? QLatin1String("BILLON ") : QLatin1String("BILLONES ");
    // Below a billion the groups read as a count of millions (g4 g3), then
    // thousands and units, each group only when it holds something.
    if (g[4] != 0) {
      AgregarGrupo(pStTexto, g[4]);
      pStTexto += QLatin1String("MIL ");
    }
    if (g[4] != 0 || g[3] != 0) {
      AgregarGrupo(pStTexto, g[3]);
      pStTexto += g[4] == 0 && g[3] == 1 ? QLatin1String("MILLON ") : QLatin1String("MILLONES ");
    }
  } else {
    if (n >= 10) {
      AgregarGrupo(pStTexto, g[4]);
      pStTexto += QLatin1String("MIL ");
    }
    if (n >= 7) {
      AgregarGrupo(pStTexto, g[3]);
      pStTexto += n == 7 && empiezaPorUno ? QLatin1String("MILLON ") : QLatin1String("MILLONES ");
    }
  }
  if (n >= 4) {
    AgregarGrupo(pStTexto, g[2]);
    if (g[2] != 0)
      pStTexto += QLatin1String("MIL ");
  }
  if (n >= 7 && g[2] == 0 && g[1] == 0)
    pStTexto += QLatin1String("DE ");
  AgregarGrupo(pStTexto, g[1]);
}

void TConversorMonto::AgregarCentavos(QString &pStTexto, int pInCentavos) const {
  const QString &formato = m_moneda.FormatoCentavo;
  pStTexto += QLatin1String("CON ");
  if (formato == QLatin1String("$U")) {
    AgregarEntero(pStTexto, static_cast<qulonglong>(pInCentavos));
    pStTexto += m_moneda.Centavos;
    pStTexto += QLatin1Char(' ');
    return;
  }
  // The stored format is a format string of its own: its "%" directives run
  // before the cents take the place of the first "U".
  const QString numero = QString::number(pInCentavos);
  QString texto = rtl::Format(formato);
  const qsizetype u = texto.indexOf(QLatin1Char('U'));
  if (u < 0)
    texto = numero;
  else
    texto.replace(u, 1, numero);
  pStTexto += texto;
  pStTexto += QLatin1Char(' ');
  pStTexto += m_moneda.Centavos;
  pStTexto += QLatin1Char(' ');
}

QString TConversorMonto::ConvertirMonto(int pInCodEmpr, data::TDataSet *pDataSet, bool pBoIncluye,
                                        long double pExValor) {
  m_boIncluye = pBoIncluye;
  CargarMoneda(pInCodEmpr, pDataSet);
  LlenarUnidades();
  if (pExValor == 0)
    return QLatin1String("CERO ") + m_moneda.Unidades + QLatin1Char(' ') + m_moneda.Terminal;
  const bool negativo = pExValor < 0;
  if (negativo)
    pExValor = -pExValor;
  const long double entero = std::trunc(pExValor);
  if (!(entero < kLimite))
    throw rtl::EConvertError(
        QStringLiteral("El monto %1 está fuera del rango permitido: la parte entera admite "
                       "hasta 15 dígitos")
            .arg(rtl::FloatToStr(negativo ? -pExValor : pExValor)));
  const auto digitosEntero = static_cast<qulonglong>(entero);
  // Default rounding mode: a half goes to the even neighbour.
  const int centavos = static_cast<int>(std::nearbyint((pExValor - entero) * 100.0L));
  // One buffer for the whole text: the longest amount is well under this.
  QString texto;
  texto.reserve(320);
  if (negativo)
    texto += QLatin1String("MENOS ");
  if (digitosEntero != 0)
    AgregarEntero(texto, digitosEntero);
  texto += m_moneda.Unidades;
  texto += QLatin1Char(' ');
  if (m_boIncluye || centavos > 0)
    AgregarCentavos(texto, centavos);
  texto += QLatin1Char(' ');
  texto += m_moneda.Terminal;
  texto += QLatin1String(" *****");
  return texto;
}

} // namespace zplexar::words
