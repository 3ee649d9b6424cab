// Template execution: the dialog that shows and edits the document context of
// a registered generation (the GN_DCPLA row the data module recorded).
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>

class QPushButton;
class QTabWidget;

namespace zplexar::data {
class SDataSource;
}

namespace zplexar::framework {
class TZNavegador;
}

namespace zplexar::execution {

/// A memo bound to one field of a data source's dataset: it shows the field of
/// the current row and, when the clerk types, puts the dataset into edit state
/// (as the source's AutoEdit allows) and writes the text into the field.
class TDBMemo : public QPlainTextEdit {
  Q_OBJECT
public:
  TDBMemo(data::SDataSource *pSource, QString pStField, QWidget *pParent = nullptr);
  const QString &DataField() const { return m_field; }
  /// Reads the field again (the row moved or its values changed).
  void Refrescar();

private:
  void TextoEditado();

  QPointer<data::SDataSource> m_source; // Not owned.
  QString m_field;
  bool m_cargando = false; // the text is being set from the field
};

class TFrmViewContext : public QDialog {
  Q_OBJECT
public:
  /// Caption "Contextos Documentales", 733 × 217, centred on the screen; the
  /// memos and the navigator work on pSource (the data module's SDtsGnDCpla).
  explicit TFrmViewContext(data::SDataSource *pSource, QWidget *pOwner = nullptr);
  ~TFrmViewContext() override;

  QTabWidget *PgCntrlContextos;
  QWidget *Juridico, *Documental, *TabSheet3, *TabSheet4, *TabSheet5, *TbStAdministrativo;
  TDBMemo *DBMemo, *DBMemoCON_DOCU, *DBMemoCON_PROC, *DBMemoCON_PROT, *DBMemoCON_TECN,
      *DBMemoCON_ADMO;
  framework::TZNavegador *ZNvgdrContexto;
  /// "Cerrar": closes with the OK result.
  QPushButton *BttonContext;
};

} // namespace zplexar::execution
