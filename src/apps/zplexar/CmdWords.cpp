// zplexar words: the amount and number converters and the digit speller from
// the command line. Prints the converter's text exactly, then one newline.
#include "apps/zplexar/Commands.h"

#include "apps/zplexar/CliSession.h"
#include "execution/DeletrearNumero.h"
#include "platform/data/DataSet.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "words/MontoEscrito.h"
#include "words/TextosIni.h"
#include "words/UMontoEscrito.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cstdio>
#include <memory>

namespace zplexar::apps {

namespace {

const char kUsoWords[] =
    "Uso: zplexar words ORDEN ARGUMENTOS [opciones]\n"
    "\n"
    "Órdenes:\n"
    "  monto MONTO [--incluye]   el monto en letras con las palabras de la moneda\n"
    "                            (--incluye escribe siempre los centavos)\n"
    "  numero VALOR              el número con decimales en letras\n"
    "  deletrear TEXTO SEPARADOR el texto cifra por cifra, con SEPARADOR entre palabras\n"
    "\n"
    "MONTO y VALOR se escriben siempre con punto decimal (1234.56, -0.5, 1e6).\n"
    "\n"
    "Opciones:\n"
    "  --separador-decimal C  separador decimal del proceso (por omisión, el del idioma\n"
    "                         del sistema); numero lo nombra COMA o PUNTO\n"
    "  --textos ARCHIVO       archivo de textos con la sección MONTO0 de la moneda (por\n"
    "                         omisión, la variable ZELMAR_TEXTOS_INI)\n"
    "  --db ARCHIVO           toma las palabras de la moneda de la empresa en esa base de\n"
    "                         datos; con --empresa N (por omisión, la primera del\n"
    "                         usuario), --usuario U y --password-file F (la primera\n"
    "                         línea del archivo es la contraseña)\n"
    "  --help                 esta ayuda\n"
    "  --                     lo que sigue son argumentos, aunque empiecen con --\n"
    "\n"
    "Sin base de datos, las palabras de la moneda salen del archivo de textos cuando\n"
    "existe y, si no, son las de omisión (PESO, PESOS, CENTAVOS, MCTE, $U).\n";

struct TOpcionesWords {
  QString Orden;
  QStringList Argumentos;
  bool Incluye = false;
  QString SeparadorDecimal; // empty: the locale's
  QString Textos;           // empty: ZELMAR_TEXTOS_INI or the historical location
  bool Ayuda = false;
  TCliSessionOptions Sesion; // --db and its sign-in options
};

/// A mistake in the command line: reported with the usage hint, exit status 2.
class EUso : public rtl::Exception {
public:
  using rtl::Exception::Exception;
};

TOpcionesWords LeerOpciones(const QStringList &pArgs) {
  TOpcionesWords opciones;
  QStringList args = pArgs;
  try {
    opciones.Sesion = TakeSessionOptions(args);
    if (TCliSession::Requested(opciones.Sesion))
      CheckSessionOptions(opciones.Sesion);
  } catch (const rtl::Exception &e) {
    throw EUso(e.Message());
  }
  bool soloArgumentos = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &arg = args.at(i);
    const auto valor = [&]() -> QString {
      if (i + 1 >= args.size())
        throw EUso(QStringLiteral("Falta el valor de la opción %1").arg(arg));
      return args.at(++i);
    };
    if (soloArgumentos || !arg.startsWith(QLatin1String("--"))) {
      if (!soloArgumentos && arg == QLatin1String("-h")) {
        opciones.Ayuda = true;
        continue;
      }
      if (opciones.Orden.isEmpty())
        opciones.Orden = arg;
      else
        opciones.Argumentos << arg;
    } else if (arg == QLatin1String("--")) {
      soloArgumentos = true;
    } else if (arg == QLatin1String("--help")) {
      opciones.Ayuda = true;
    } else if (arg == QLatin1String("--incluye")) {
      opciones.Incluye = true;
    } else if (arg == QLatin1String("--separador-decimal")) {
      opciones.SeparadorDecimal = valor();
      if (opciones.SeparadorDecimal.size() != 1)
        throw EUso(QStringLiteral("El separador decimal debe ser un solo carácter: '%1'")
                       .arg(opciones.SeparadorDecimal));
    } else if (arg == QLatin1String("--textos")) {
      opciones.Textos = valor();
      if (opciones.Textos.isEmpty())
        throw EUso(QStringLiteral("Falta el valor de la opción %1").arg(arg));
    } else {
      throw EUso(QStringLiteral("Opción desconocida: %1").arg(arg));
    }
  }
  return opciones;
}

// Numbers on the command line always use "." whatever the process separator,
// so that scripts give the same result on every workstation.
double LeerNumero(const QString &pStTexto) {
  static const QRegularExpression kNumero(
      QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  bool ok = kNumero.match(pStTexto).hasMatch();
  const double valor = ok ? QLocale::c().toDouble(pStTexto, &ok) : 0;
  if (!ok)
    throw EUso(QStringLiteral("'%1' no es un número válido (use el punto como separador "
                              "decimal)")
                   .arg(pStTexto));
  return valor;
}

void Argumentos(const TOpcionesWords &pOpciones, qsizetype pInCuantos, const char *pUso) {
  if (pOpciones.Argumentos.size() != pInCuantos)
    throw EUso(QStringLiteral("Uso: zplexar words %1").arg(QLatin1String(pUso)));
}

/// Where the converters read the company's currency words.
struct TFuenteMoneda {
  std::unique_ptr<TCliSession> Sesion;    // signed in with --db; outlives the dataset
  std::unique_ptr<data::TDataSet> Propio; // the dataset below when this command made it
  data::TDataSet *DataSet = nullptr;      // Not owned when Propio is empty.
  int Empresa = 0;
};

// Without a database there is no company row. The texts file, when it exists,
// is what the converters fall back to, so they get no dataset; otherwise they
// get one GN_EMPRE row with every column null, which gives the built-in words
// (with neither, the words would stay empty).
//
// With --db FILE --empresa N --usuario U --password-file F the command signs in
// and the converters query the company's GN_EMPRE row through a client dataset
// of that session.
TFuenteMoneda FuenteMoneda(const TOpcionesWords &pOpciones) {
  TFuenteMoneda fuente;
  if (!pOpciones.Textos.isEmpty() && !QFileInfo(pOpciones.Textos).isFile())
    throw rtl::EInOutError(
        QStringLiteral("No existe el archivo de textos '%1'").arg(pOpciones.Textos), 0);
  if (TCliSession::Requested(pOpciones.Sesion)) {
    // The converters set the command text; the server's generic provider runs it
    // on its read-only path.
    fuente.Sesion = std::make_unique<TCliSession>(pOpciones.Sesion);
    auto empresa = std::make_unique<data::SClientDataSet>();
    empresa->setObjectName(QStringLiteral("SClntDtStMoneda"));
    empresa->SetProviderName(QStringLiteral("SQL"));
    empresa->SetRemoteServer(&fuente.Sesion->Connection());
    fuente.Empresa = fuente.Sesion->Company();
    fuente.DataSet = empresa.get();
    fuente.Propio = std::move(empresa);
    return fuente;
  }
  if (QFileInfo(words::RutaTextos()).isFile())
    return fuente;
  auto filaNula = std::make_unique<data::TMemDataSet>();
  data::TDataPacket packet;
  QVariantList fila;
  for (const char *columna : {"UNI_DADE", "UNI_DADS", "CEN_TAVO", "TER_MINA", "FOR_CTVO"}) {
    packet.FieldDefs.push_back({QLatin1String(columna), data::TFieldType::ftString, 30});
    fila << QVariant();
  }
  packet.Rows.push_back(fila);
  filaNula->SetData(std::move(packet));
  fuente.DataSet = filaNula.get();
  fuente.Propio = std::move(filaNula);
  return fuente;
}

QString Ejecutar(const TOpcionesWords &pOpciones) {
  if (!pOpciones.SeparadorDecimal.isEmpty())
    rtl::FormatSettings().DecimalSeparator = pOpciones.SeparadorDecimal.front();
  if (!pOpciones.Textos.isEmpty())
    words::SetRutaTextos(pOpciones.Textos);
  const QString &orden = pOpciones.Orden;
  if (orden == QLatin1String("monto")) {
    Argumentos(pOpciones, 1, "monto MONTO [--incluye]");
    const double monto = LeerNumero(pOpciones.Argumentos.at(0));
    TFuenteMoneda fuente = FuenteMoneda(pOpciones);
    return words::MontoEscrito::ConvertirMonto(fuente.Empresa, fuente.DataSet, pOpciones.Incluye,
                                               monto);
  }
  if (pOpciones.Incluye)
    throw EUso(QStringLiteral("La opción --incluye es solo de la orden monto"));
  if (orden == QLatin1String("numero")) {
    Argumentos(pOpciones, 1, "numero VALOR");
    const double valor = LeerNumero(pOpciones.Argumentos.at(0));
    TFuenteMoneda fuente = FuenteMoneda(pOpciones);
    return words::UMontoEscrito::ConvertirNumero(fuente.Empresa, fuente.DataSet, valor);
  }
  if (orden == QLatin1String("deletrear")) {
    Argumentos(pOpciones, 2, "deletrear TEXTO SEPARADOR");
    return execution::DeletrearNumero(pOpciones.Argumentos.at(0), pOpciones.Argumentos.at(1));
  }
  if (orden.isEmpty())
    throw EUso(QStringLiteral("Falta la orden (monto, numero o deletrear)"));
  throw EUso(QStringLiteral("Orden desconocida: %1").arg(orden));
}

void Escribir(std::FILE *pSalida, const QString &pStTexto) {
  const QByteArray utf8 = pStTexto.toUtf8() + '\n';
  std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), pSalida);
  std::fflush(pSalida);
}

} // namespace

int CmdWords(int, char **, const QStringList &pArgs) {
  try {
    const TOpcionesWords opciones = LeerOpciones(pArgs);
    if (opciones.Ayuda) {
      std::fputs(kUsoWords, stdout);
      return 0;
    }
    Escribir(stdout, Ejecutar(opciones));
    return 0;
  } catch (const EUso &e) {
    Escribir(stderr, QStringLiteral("zplexar words: ") + e.Message() +
                         QStringLiteral("\n(zplexar words --help describe las órdenes)"));
    return 2;
  } catch (const rtl::Exception &e) {
    Escribir(stderr, e.Message());
    return 1;
  }
}

} // namespace zplexar::apps
