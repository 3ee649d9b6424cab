// Template execution: the batch run (LotePlantilla.h).
#include "execution/LotePlantilla.h"

#include "catalogue/DPlexar.h"
#include "execution/EjecucionPlantilla.h"
#include "execution/UPlexar.h"
#include "platform/data/SClientDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <memory>

namespace zplexar::execution {

int TResumenLote::Cuenta(TResultadoLote::TEstado pEstado) const {
  return static_cast<int>(
      std::count_if(Registros.begin(), Registros.end(),
                    [&](const TResultadoLote &r) { return r.Estado == pEstado; }));
}

// Counts are taken from Registros on each call, so the text can be built at any moment. The lines
// about records already registered and about a cancel appear only when they apply, while the first
// line is there even for an empty batch.
QString TResumenLote::Texto() const {
  using E = TResultadoLote::TEstado;
  QStringList lineas{
      QStringLiteral("%1 generados, %2 fallidos").arg(Cuenta(E::Generado)).arg(Cuenta(E::Fallido))};
  if (const int ya = Cuenta(E::YaRegistrado); ya > 0)
    lineas << QStringLiteral("%1 ya estaban registrados y no se registraron otra vez").arg(ya);
  // Every record that started was appended to Registros, failed ones included, so the difference
  // is what never ran: with Total 10 and a cancel before the fifth record, 10 - 4 = 6.
  if (Cancelado)
    lineas << QStringLiteral("Cancelado: %1 registros quedaron sin generar")
                  .arg(Total - static_cast<int>(Registros.size()));
  // The box stays readable; the command line prints every record anyway.
  constexpr int kMaximo = 20;
  int mostrados = 0;
  for (const TResultadoLote &r : Registros) {
    if (r.Estado != E::Fallido)
      continue;
    // The increment comes after the comparison, so 20 failures are listed and the 21st adds the
    // closing line instead. With 23 failures that line counts 3 more; with exactly 20 it does not
    // appear.
    if (mostrados++ == kMaximo) {
      lineas << QStringLiteral("… y %1 fallidos más").arg(Cuenta(E::Fallido) - kMaximo);
      break;
    }
    lineas << QStringLiteral("%1: %2").arg(r.Registro, r.Motivo);
  }
  return lineas.join(QStringLiteral("\r\n"));
}

QString NombreDeRegistro(int pInCodPpla, const QString &pStClave) {
  QString nombre = QStringLiteral("%1-").arg(pInCodPpla);
  // isLetterOrNumber also accepts accented and non-Latin letters, hence the extra ASCII bound.
  // Code 12 with key "A/7 é" gives "12-A_7__".
  for (const QChar c : pStClave)
    nombre += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') ||
                      c == QLatin1Char('_')
                  ? c
                  : QLatin1Char('_');
  // The cut can make two long keys equal, so the result is not unique by itself; EjecutarLote
  // tells repeated names apart.
  return nombre.left(80);
}

TResumenLote EjecutarLote(TFrmPlexar &pForma, const QString &pStCarpeta,
                          const std::function<void(const TResultadoLote &)> &pOnRegistro) {
  data::SClientDataSet &pepla = *pForma.DtmPlexar()->QryGnPepla;
  if (!pepla.Active() || pepla.IsEmpty())
    throw rtl::Exception(
        QStringLiteral("Elija primero en el árbol la plantilla que desea ejecutar"));
  const int codPpla = pepla.FieldByName(QStringLiteral("COD_PPLA"))->AsInteger();
  // A null MAN_ONLI counts as the server branch.
  const data::TField *onli = pepla.FieldByName(QStringLiteral("MAN_ONLI"));
  const bool enLinea = !onli->IsNull() && onli->AsString() == QLatin1String("S");

  // The listing run lives in its own block, so its destructor has finished before the first
  // record's run is created; only the list outlives it.
  TListaLote lista;
  {
    TEjecucionPlantilla listado(pForma);
    listado.Reescribir();
    lista = listado.Listar();
  }
  // Checked after the listing, so a template that cannot run by record is reported first, and
  // still before any record runs.
  if (enLinea && pStCarpeta.isEmpty())
    throw rtl::Exception(QStringLiteral("La plantilla %1 entrega cada documento firmado en un "
                                        "archivo: indique la carpeta donde dejarlos")
                             .arg(codPpla));
  if (!pStCarpeta.isEmpty() && !QDir().mkpath(pStCarpeta))
    throw rtl::EInOutError(
        QStringLiteral("No se pudo crear la carpeta '%1' de los documentos").arg(pStCarpeta), 0);

  using E = TResultadoLote::TEstado;
  TResumenLote resumen;
  resumen.Total = static_cast<int>(lista.Valores.size());
  const auto texto = [&](size_t pI) {
    return QStringLiteral("Generando documento %1 de %2").arg(pI + 1).arg(resumen.Total);
  };
  const std::unique_ptr<ui::TProgress> progreso =
      ui::Interactor().BeginProgress(QStringLiteral("Generar por registro"), texto(0));
  QSet<QString> nombres;
  for (size_t i = 0; i < lista.Valores.size(); ++i) {
    // The record about to start is not added to Registros on a cancel, which keeps it among those
    // Texto reports as left out.
    if (!progreso->Step(texto(i))) {
      resumen.Cancelado = true;
      break;
    }
    TResultadoLote r;
    r.Registro = lista.Columna + QLatin1Char('=') + lista.Textos[i];
    QString archivo;
    if (!pStCarpeta.isEmpty()) {
      QString nombre = NombreDeRegistro(codPpla, lista.Textos[i]);
      // Two keys that read the same once made safe must not share a file.
      if (nombres.contains(nombre.toLower()))
        nombre += QStringLiteral("-%1").arg(i + 1);
      nombres.insert(nombre.toLower());
      archivo = QDir(pStCarpeta).absoluteFilePath(nombre + QStringLiteral(".pdf"));
    }
    const QVariant &valor = lista.Valores[i];
    // A null key cannot select its rows, so no run is created and the record keeps its initial
    // state, Fallido.
    if (!valor.isValid() || valor.isNull()) {
      r.Motivo =
          QStringLiteral("El registro no tiene valor en la columna clave %1").arg(lista.Columna);
    } else {
      try {
        // Each record gets a new run, with its own GUID and state, destroyed at the end of the try
        // block even when a stage throws.
        TEjecucionPlantilla corrida(pForma);
        corrida.Reescribir();
        corrida.PorRegistro({lista.Columna, valor, lista.Tipo, archivo});
        // False has two meanings here: the server already holds the generation, or the preparation
        // stopped, which is thrown so that the handler below records it as a failure.
        if (!corrida.Preparar()) {
          if (!corrida.YaRegistrada())
            throw rtl::Exception(QStringLiteral("La preparación del documento se canceló"));
          r.Estado = E::YaRegistrado;
          r.Generacion = corrida.Generacion();
          r.Transaccion = corrida.Transaccion();
        } else if (!corrida.Entregar()) {
          // Online branch: nothing is registered on the server, so Generacion stays 0.
          r.Archivo = corrida.DocumentoFirmado().isEmpty() ? archivo : corrida.DocumentoFirmado();
          r.Estado = E::Generado;
        } else if (!corrida.Registrar()) {
          r.Estado = E::YaRegistrado;
          r.Generacion = corrida.Generacion();
          r.Transaccion = corrida.Transaccion();
        } else {
          corrida.RegistrarDetalle();
          corrida.RegistrarContexto();
          corrida.Concluir();
          // Set only after Concluir returns, since it throws for an incomplete generation; such a
          // record stays Fallido, with the generation's number only in Motivo.
          r.Estado = E::Generado;
          r.Generacion = corrida.Generacion();
          r.Transaccion = corrida.Transaccion();
          r.Archivo = archivo;
          r.Advertencias = corrida.Advertencias();
        }
      } catch (const rtl::Exception &e) {
        r.Estado = E::Fallido;
        r.Motivo = e.Message();
      }
    }
    resumen.Registros.push_back(r);
    if (pOnRegistro)
      pOnRegistro(r);
  }
  return resumen;
}

} // namespace zplexar::execution
