#include "words/ConversorMonto.h"

#include "platform/data/DataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"
#include "words/TextosIni.h"

#include <QFileInfo>

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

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

const QString &Defecto(int i) {
  static const std::array<QString, 5> defectos = [] {
    std::array<QString, 5> d;
    for (int k = 0; k < 5; ++k)
      d[static_cast<size_t>(k)] = QString::fromUtf16(kPalabras[k].Defecto);
    return d;
  }();
  return defectos[static_cast<size_t>(i)];
}

const QString &Columna(int i) {
  static const std::array<QString, 5> columnas = [] {
    std::array<QString, 5> c;
    for (int k = 0; k < 5; ++k)
      c[static_cast<size_t>(k)] = QLatin1String(kPalabras[k].Columna);
    return c;
  }();
  return columnas[static_cast<size_t>(i)];
}

using TUnidades = std::array<TConversorMonto::rStUnidades, 10>;

// The number words, fixed at compile time; index 0 unused.
constexpr TUnidades kUnidades = {{
    {u"", u"", u""},
    {u"UN", u"DIEZ", u"CIEN"},
    {u"DOS", u"VEINTE", u"DOSCIENTOS"},
    {u"TRES", u"TREINTA", u"TRESCIENTOS"},
    {u"CUATRO", u"CUARENTA", u"CUATROCIENTOS"},
    {u"CINCO", u"CINCUENTA", u"QUINIENTOS"},
    {u"SEIS", u"SESENTA", u"SEISCIENTOS"},
    {u"SIETE", u"SETENTA", u"SETECIENTOS"},
    {u"OCHO", u"OCHENTA", u"OCHOCIENTOS"},
    {u"NUEVE", u"NOVENTA", u"NOVECIENTOS"},
}};

// 11 to 19 by their units digit.
constexpr std::u16string_view kDieci[10] = {u"",          u"ONCE",      u"DOCE",      u"TRECE",
                                            u"CATORCE",   u"QUINCE",    u"DIECISEIS", u"DIECISIETE",
                                            u"DIECIOCHO", u"DIECINUEVE"};

// constData, not utf16: that one copies a string it cannot terminate in place.
std::u16string_view Vista(const QString &pStTexto) {
  return {reinterpret_cast<const char16_t *>(pStTexto.constData()),
          static_cast<size_t>(pStTexto.size())};
}

constexpr long double kLimite = 1e15L;

} // namespace

namespace {

// Room for the words of one group of three digits: the longest, CUATROCIENTOS CINCUENTA Y
// CUATRO and its blanks, takes 33 units.
constexpr size_t kGrupo = 40;

} // namespace

// The words of a number, gathered in place: the longest, fifteen digits, is under 200 units.
class TConversorMonto::TPalabras {
public:
  void Agregar(std::u16string_view pTexto) {
    Q_ASSERT_X(m_largo + pTexto.size() <= kCapacidad, "TConversorMonto::TPalabras",
               "number words past the buffer");
    for (const char16_t c : pTexto)
      m_texto[m_largo++] = c;
  }
  /// A group's words from a slot of kGrupo units, copied whole: a fixed-size copy is cheaper
  /// than one sized by the words.
  void AgregarGrupo(const char16_t (&pSlot)[kGrupo], size_t pLargo) {
    Q_ASSERT_X(m_largo + kGrupo <= kCapacidad, "TConversorMonto::TPalabras",
               "number words past the buffer");
    std::memcpy(m_texto + m_largo, pSlot, sizeof pSlot);
    m_largo += pLargo;
  }
  std::u16string_view Texto() const { return {m_texto, m_largo}; }

private:
  static constexpr size_t kCapacidad = 360;
  char16_t m_texto[kCapacidad];
  size_t m_largo = 0;
};

namespace {

// The words of every group 0 to 999, made once from the group rules.
struct TGrupos {
  char16_t Texto[1000][kGrupo];
  quint8 Largo[1000];
};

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
    else if (QStringList *sql = pDataSet->StringsProperty(QStringLiteral("SQL"));
             sql && (sql->size() != 1 || sql->front() != consulta))
      *sql = QStringList{consulta};
    pDataSet->Open();
    // The row is read again on every call, but rows the dataset says are those the words
    // were last read from give the same words: only a changed row is read field by field.
    if (m_versionLeida != 0 && pDataSet->DataVersion() == m_versionLeida)
      return;
    m_versionLeida = 0;
    for (int i = 0; i < 5; ++i) {
      const TPalabraMoneda &palabra = kPalabras[i];
      const data::TField *campo = pDataSet->FindField(Columna(i));
      if (!campo)
        throw rtl::Exception(QStringLiteral("Campo No Asignado"));
      m_moneda.*palabra.Destino = campo->IsNull() ? Defecto(i) : campo->AsString();
    }
    m_versionLeida = pDataSet->DataVersion();
  } catch (const std::exception &) {
    m_versionLeida = 0;
    // Any failure of the company's row leaves the local texts file as the
    // source; without it the words keep what they hold.
    const QString ruta = RutaTextos();
    if (!QFileInfo(ruta).isFile())
      return;
    const rtl::TIniFile textos(ruta);
    const QString seccion = SeccionTextos(m_smSeccion);
    for (int i = 0; i < 5; ++i)
      m_moneda.*kPalabras[i].Destino =
          textos.ReadString(seccion, QLatin1String(kPalabras[i].Clave), Defecto(i));
  }
}

void TConversorMonto::LlenarUnidades() {
  // The words never change: every call points at the one table.
  m_unidades = kUnidades.data();
}

void TConversorMonto::AgregarGrupo(TPalabras &pPalabras, int pInGrupo) const {
  static const std::unique_ptr<const TGrupos> grupos = [] {
    auto tabla = std::make_unique<TGrupos>();
    TConversorMonto molde;
    molde.LlenarUnidades();
    for (int grupo = 0; grupo < 1000; ++grupo) {
      TPalabras palabras;
      molde.EscribirGrupo(palabras, grupo);
      const std::u16string_view texto = palabras.Texto();
      if (texto.size() > kGrupo)
        qFatal("TConversorMonto: the words of group %d do not fit their slot", grupo);
      std::copy(texto.begin(), texto.end(), tabla->Texto[grupo]);
      tabla->Largo[grupo] = static_cast<quint8>(texto.size());
    }
    return tabla;
  }();
  pPalabras.AgregarGrupo(grupos->Texto[pInGrupo], grupos->Largo[pInGrupo]);
}

void TConversorMonto::EscribirGrupo(TPalabras &pPalabras, int pInGrupo) const {
  const int h = pInGrupo / 100;
  const int t = pInGrupo / 10 % 10;
  const int u = pInGrupo % 10;
  if (h == 1)
    pPalabras.Agregar(t == 0 && u == 0 ? u"CIEN " : u"CIENTO  ");
  else if (h >= 2) {
    pPalabras.Agregar(m_unidades[h].lStcentena);
    pPalabras.Agregar(u" ");
  }
  if (t == 0 && u > 0) {
    pPalabras.Agregar(m_unidades[u].lStUnidad);
  } else if (t == 1 && u == 0) {
    pPalabras.Agregar(m_unidades[1].lStDecena);
  } else if (t == 1) {
    pPalabras.Agregar(kDieci[u]);
  } else if (t == 2 && u > 0) {
    pPalabras.Agregar(u"VEINTI");
    pPalabras.Agregar(m_unidades[u].lStUnidad);
  } else if (t >= 2 && u == 0) {
    pPalabras.Agregar(m_unidades[t].lStDecena);
  } else if (t >= 3) {
    pPalabras.Agregar(m_unidades[t].lStDecena);
    pPalabras.Agregar(u" Y ");
    pPalabras.Agregar(m_unidades[u].lStUnidad);
  } else {
    return;
  }
  pPalabras.Agregar(u" ");
}

void TConversorMonto::AgregarEntero(TPalabras &pPalabras, qulonglong pUlValor) const {
  // g[1] units ... g[5] billions; n is the count of digits written.
  int g[6] = {0, 0, 0, 0, 0, 0};
  int alto = 0; // the leftmost group that holds something
  qulonglong resto = pUlValor;
  for (int i = 1; i <= 5 && resto != 0; ++i, resto /= 1000) {
    g[i] = static_cast<int>(resto % 1000);
    alto = i;
  }
  const int n = alto == 0 ? 0 : 3 * (alto - 1) + (g[alto] >= 100 ? 3 : g[alto] >= 10 ? 2 : 1);
  // A number of exactly 7 (13) digits starts with 1 when its leftmost group is 1.
  if (n >= 13) {
    AgregarGrupo(pPalabras, g[5]);
    pPalabras.Agregar(n == 13 && g[5] == 1 ? u"BILLON " : u"BILLONES ");
    // Below a billion the groups read as a count of millions (g4 g3), then
    // thousands and units, each group only when it holds something.
    if (g[4] != 0) {
      AgregarGrupo(pPalabras, g[4]);
      pPalabras.Agregar(u"MIL ");
    }
    if (g[4] != 0 || g[3] != 0) {
      AgregarGrupo(pPalabras, g[3]);
      pPalabras.Agregar(g[4] == 0 && g[3] == 1 ? u"MILLON " : u"MILLONES ");
    }
  } else {
    if (n >= 10) {
      AgregarGrupo(pPalabras, g[4]);
      pPalabras.Agregar(u"MIL ");
    }
    if (n >= 7) {
      AgregarGrupo(pPalabras, g[3]);
      pPalabras.Agregar(n == 7 && g[3] == 1 ? u"MILLON " : u"MILLONES ");
    }
  }
  if (n >= 4) {
    AgregarGrupo(pPalabras, g[2]);
    if (g[2] != 0)
      pPalabras.Agregar(u"MIL ");
  }
  if (n >= 7 && g[2] == 0 && g[1] == 0)
    pPalabras.Agregar(u"DE ");
  AgregarGrupo(pPalabras, g[1]);
}

namespace {

// Fills a string made at its final length, piece by piece.
class TEscritor {
public:
  explicit TEscritor(QString &pStTexto)
      : m_destino(reinterpret_cast<char16_t *>(pStTexto.data())) {}
  TEscritor &operator<<(std::u16string_view pTexto) {
    // Most pieces are a few units long: for those a plain loop beats a call to memmove.
    if (pTexto.size() > 16) {
      std::memcpy(m_destino, pTexto.data(), pTexto.size() * sizeof(char16_t));
      m_destino += pTexto.size();
      return *this;
    }
    for (const char16_t c : pTexto)
      *m_destino++ = c;
    return *this;
  }

private:
  char16_t *m_destino;
};

} // namespace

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
  long double entero;
  qulonglong digitosEntero;
  // Amounts come as doubles: for those the parts are found with double arithmetic, which
  // avoids the slow change of the x87 rounding mode that a long double truncation costs.
  const auto doble = static_cast<double>(pExValor);
  if (static_cast<long double>(doble) == pExValor && doble < 1e15) {
    digitosEntero = static_cast<qulonglong>(doble);
    entero = static_cast<long double>(digitosEntero);
  } else {
    entero = std::trunc(pExValor);
    if (!(entero < kLimite))
      throw rtl::EConvertError(
          QStringLiteral("El monto %1 está fuera del rango permitido: la parte entera admite "
                         "hasta 15 dígitos")
              .arg(rtl::FloatToStr(negativo ? -pExValor : pExValor)));
    digitosEntero = static_cast<qulonglong>(entero);
  }
  // Default rounding mode: a half goes to the even neighbour. The rounded value is a whole
  // number from 0 to 100, exact as a double.
  const int centavos =
      static_cast<int>(static_cast<double>(std::rint((pExValor - entero) * 100.0L)));

  TPalabras palabras;
  if (digitosEntero != 0)
    AgregarEntero(palabras, digitosEntero);
  // The cents part: its number words (format "$U"), or the text of another format.
  const bool conCentavos = m_boIncluye || centavos > 0;
  const bool enPalabras = m_moneda.FormatoCentavo == QLatin1String("$U");
  TPalabras palabrasCentavos;
  QString textoCentavos;
  if (conCentavos && enPalabras) {
    AgregarEntero(palabrasCentavos, static_cast<qulonglong>(centavos));
  } else if (conCentavos) {
    // The stored format is a format string of its own: its "%" directives run
    // before the cents take the place of the first "U".
    const QString numero = QString::number(centavos);
    textoCentavos = rtl::Format(m_moneda.FormatoCentavo);
    const qsizetype u = textoCentavos.indexOf(QLatin1Char('U'));
    if (u < 0)
      textoCentavos = numero;
    else
      textoCentavos.replace(u, 1, numero);
    textoCentavos += QLatin1Char(' ');
  }

  const std::u16string_view signo = negativo ? u"MENOS " : u"";
  const std::u16string_view con = conCentavos ? u"CON " : u"";
  const std::u16string_view centavosPalabra =
      conCentavos ? Vista(m_moneda.Centavos) : std::u16string_view();
  const std::u16string_view espacioCentavos = conCentavos ? u" " : u"";
  const std::u16string_view piezas[] = {signo,
                                        palabras.Texto(),
                                        Vista(m_moneda.Unidades),
                                        u" ",
                                        con,
                                        palabrasCentavos.Texto(),
                                        Vista(textoCentavos),
                                        centavosPalabra,
                                        espacioCentavos,
                                        u" ",
                                        Vista(m_moneda.Terminal),
                                        u" *****"};
  size_t largo = 0;
  for (const auto &pieza : piezas)
    largo += pieza.size();
  QString texto(static_cast<qsizetype>(largo), Qt::Uninitialized);
  TEscritor escritor(texto);
  for (const auto &pieza : piezas)
    escritor << pieza;
  return texto;
}

} // namespace zplexar::words
