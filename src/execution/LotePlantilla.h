// Template execution: the batch run, "Generar por registro". One whole
// generation per record of the template's master query (the QBE selection, or
// all of them), each registered or signed on its own; a failed record is told
// and the next goes on, and a retry registers only what is not whole yet.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zplexar::execution {

class TFrmPlexar;

/// What became of one record of a batch.
struct TResultadoLote {
  enum class TEstado { Generado, YaRegistrado, Fallido };
  QString Registro; ///< the record as "COLUMNA=valor"
  TEstado Estado = TEstado::Fallido;
  int Generacion = 0; ///< the server's generation; 0 on the online branch
  QString Transaccion;
  /// The file written for the record: the signed ".p7z" of the online branch,
  /// or the copy of the registered PDF; empty when none.
  QString Archivo;
  QString Motivo; ///< why the record failed
  /// What the server said about a generation that stands (key rows it
  /// refused), as the transaction dialog of a single run shows it.
  QStringList Advertencias;
};

struct TResumenLote {
  std::vector<TResultadoLote> Registros; ///< in the order they ran
  int Total = 0;                         ///< records the batch had to run
  bool Cancelado = false;
  int Cuenta(TResultadoLote::TEstado pEstado) const;
  /// "N generados, M fallidos", then the records already whole, the ones a
  /// cancel left out, and one line per failed record with its reason.
  QString Texto() const;
};

/// File name of a record's document inside the batch folder: COD_PPLA and the
/// key's text, with anything but letters, digits, '-' and '_' replaced by '_'
/// (no path, no leading dot can come from the data), at most 80 characters.
QString NombreDeRegistro(int pInCodPpla, const QString &pStClave);

/// Runs the template whose grant row pForma holds once per record, with the
/// progress window "Generando documento N de M", whose cancel stops the batch
/// before the next record (the one running finishes). pStCarpeta receives one
/// PDF per record (created when missing); the online branch needs it, the
/// server branch leaves a copy of each registered document there when given.
/// pOnRegistro hears of each record as it ends. Throws rtl::Exception, before
/// any record ran, when the batch cannot start (a plain template, no master
/// band or dataset, a key column the query lacks, an online template without a
/// folder, a folder that cannot be made). Does not end the run
/// (TEjecucionPlantilla::Terminar).
TResumenLote EjecutarLote(TFrmPlexar &pForma, const QString &pStCarpeta,
                          const std::function<void(const TResultadoLote &)> &pOnRegistro);

} // namespace zplexar::execution
