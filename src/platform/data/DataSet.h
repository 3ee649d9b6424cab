// Dataset layer: fields, parameters and the record-buffer dataset every other
// dataset (client dataset, in-memory dataset, report dataset) derives from.
//
// A dataset holds field definitions, rows of QVariant values and a cursor. It is
// inactive until Open(); DoOpen() of the subclass supplies the definitions and
// rows. Field types keep the original enumeration's ordinals so that codes
// written to the database (TIP_KEYS) and to generation XML stay the same.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace zplexar::data {

/// Field types, with the ordinals of the original field-type enumeration.
enum class TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftTimeStamp = 36,
  ftWideMemo = 39,
};

/// Definition of one column as a provider describes it.
struct TFieldDef {
  QString Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
  bool FixedChar = false;
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TDataSet;

/// One column of a dataset. Values are read from, and written to, the dataset's
/// current record. Date and date-time values are TDateTime numbers (days since
/// 30 December 1899 plus the fraction of the day) when read AsDateTime.
class TField {
public:
  TField(TDataSet *pDataSet, TFieldDef pDef);

  const QString &FieldName() const { return m_def.Name; }
  TFieldType DataType() const { return m_def.DataType; }
  int Size() const { return m_def.Size; }
  bool Required() const { return m_def.Required; }
  bool FixedChar() const { return m_def.FixedChar; }
  const TFieldDef &Def() const { return m_def; }
  /// The caption shown for the field; the field name while none was set.
  QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_def.Name : m_displayLabel; }
  void SetDisplayLabel(const QString &pStLabel) { m_displayLabel = pStLabel; }
  /// Position in the dataset's field list.
  int Index() const;
  TDataSet *DataSet() const { return m_dataSet; } // Not owned.

  bool IsNull() const;
  QVariant Value() const;
  /// Throws EConvertError when the text or value cannot be converted to the asked type.
  QString AsString() const;
  int AsInteger() const;
  qint64 AsLargeInt() const;
  double AsFloat() const;
  double AsDateTime() const;
  bool AsBoolean() const;
  QByteArray AsBytes() const;

  /// Writes the current record; the dataset must be in edit or insert state
  /// (EDatabaseError otherwise).
  void SetValue(const QVariant &pVaValue);
  void SetAsString(const QString &pStValue) { SetValue(pStValue); }
  void SetAsInteger(int pInValue) { SetValue(pInValue); }
  void SetAsFloat(double pDoValue) { SetValue(pDoValue); }
  void SetAsDateTime(double pDoValue);
  void Clear() { SetValue(QVariant()); }

private:
  friend class TDataSet;
  TDataSet *m_dataSet; // Not owned.
  TFieldDef m_def;
  QString m_displayLabel;
  int m_column = -1; // column of the record buffer this field reads; -1 unbound
};

/// A statement or provider parameter.
struct TParam {
  QString Name;
  TFieldType DataType = TFieldType::ftUnknown;
  QVariant Value;
  bool IsNull() const { return !Value.isValid() || Value.isNull(); }
};

/// Ordered parameter list; names are matched without regard to case.
class TParams {
public:
  TParam &Add(const QString &pStName, TFieldType pDataType, const QVariant &pVaValue = {});
  /// nullptr when there is no such parameter.
  TParam *FindParam(const QString &pStName);
  const TParam *FindParam(const QString &pStName) const;
  const TParam *FindParam(QLatin1String pStName) const;
  /// Throws EDatabaseError "Parámetro '<name>' no encontrado" when missing.
  TParam &ParamByName(const QString &pStName);
  int Count() const { return static_cast<int>(m_items.size()); }
  TParam &operator[](int i) { return m_items.at(static_cast<size_t>(i)); }
  const TParam &operator[](int i) const { return m_items.at(static_cast<size_t>(i)); }
  void Clear() { m_items.clear(); }
  std::vector<TParam>::iterator begin() { return m_items.begin(); }
  std::vector<TParam>::iterator end() { return m_items.end(); }
  std::vector<TParam>::const_iterator begin() const { return m_items.begin(); }
  std::vector<TParam>::const_iterator end() const { return m_items.end(); }

private:
  std::vector<TParam> m_items;
};

/// Rows as a provider delivers them: definitions plus one QVariantList per row.
struct TDataPacket {
  std::vector<TFieldDef> FieldDefs;
  std::vector<QVariantList> Rows;
  /// The source's name for exactly these definitions and rows, from NewDataVersion: a later
  /// packet of the same source with the same nonzero Version holds the same. 0 = unknown.
  quint64 Version = 0;
};

/// A number never handed out before in this process (never 0); thread-safe.
quint64 NewDataVersion();

/// Record-buffer dataset. Subclasses supply data in DoOpen() and may react to
/// posted changes in DoAfterPost(). Persistent fields (created before Open with
/// CreateField) are bound by name to the opened definitions; without them the
/// fields are created from the definitions.
class TDataSet : public QObject {
  Q_OBJECT
public:
  explicit TDataSet(QObject *pParent = nullptr);
  ~TDataSet() override;

  /// Opens the dataset (no-op when already open). Throws whatever DoOpen throws,
  /// and EDatabaseError when a persistent field has no column; the dataset is
  /// left closed on failure.
  void Open();
  void Close();
  bool Active() const { return m_state != TDataSetState::dsInactive; }
  TDataSetState State() const { return m_state; }

  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const;
  bool Bof() const;
  bool IsEmpty() const { return m_rows.empty(); }
  int RecordCount() const { return static_cast<int>(m_rows.size()); }
  /// Zero-based position of the cursor; -1 when empty or closed.
  int RecNo() const { return m_rows.empty() ? -1 : m_cursor; }
  void MoveTo(int pInRow);

  /// Appends an empty record, runs OnNewRecord, enters insert state.
  void Insert();
  void Append() { Insert(); }
  void Edit();
  /// Stores the edited record; throws EDatabaseError when a required field is null.
  void Post();
  void Cancel();
  void Delete();

  int FieldCount() const { return static_cast<int>(m_fields.size()); }
  TField *Field(int i) const { return m_fields.at(static_cast<size_t>(i)).get(); }
  /// nullptr when the dataset has no field of that name (matched without regard to case).
  TField *FindField(const QString &pStName) const;
  /// Throws EDatabaseError "Campo '<name>' no encontrado" when missing.
  TField *FieldByName(const QString &pStName) const;
  /// Creates a persistent field (before Open); the field keeps its label across opens.
  TField *CreateField(const TFieldDef &pDef, const QString &pStDisplayLabel = {});
  /// Removes every field, persistent ones included (the dataset must be closed).
  void ClearFields();
  const std::vector<TFieldDef> &FieldDefs() const { return m_fieldDefs; }
  void ClearFieldDefs() { m_fieldDefs.clear(); }

  /// Called when Insert has made the new record, before the caller fills it.
  std::function<void(TDataSet &)> OnNewRecord;

  /// Run-time lookup of a published string-list property such as "SQL";
  /// nullptr when the dataset has none.
  virtual QStringList *StringsProperty(const QString &pStName);

  /// Name used in messages and by report templates.
  QString Name() const { return objectName(); }

  // Record buffer access for fields and subclasses.
  QVariant CurrentValue(int pInColumn) const;
  void SetCurrentValue(int pInColumn, const QVariant &pVaValue);
  const std::vector<QVariantList> &Rows() const { return m_rows; }

  /// Names the fields and rows the open dataset holds, so that a reader can tell a reopen
  /// that brought the same rows again from one that may not have: it stays the same across a
  /// close and reopen whose source says it gave the same packet (TDataPacket::Version), and
  /// takes a number never used before on any other open and on every change to the rows or
  /// the fields. 0 while closed.
  quint64 DataVersion() const { return Active() ? m_dataVersion : 0; }

signals:
  void StateChanged();
  void DataChanged();
  void Scrolled();

protected:
  /// Supplies the definitions and rows; throw to refuse the open.
  virtual TDataPacket DoOpen() = 0;
  /// The Version of the packet DoOpen would give now, when the source knows it without
  /// fetching; 0 otherwise. A reopen of a packet the dataset still holds then skips DoOpen.
  virtual quint64 DoPacketVersion() const { return 0; }
  virtual void DoClose() {}
  /// A posted insert (pBoInserted) or edit of row pInRow; throw to refuse it
  /// (the record stays in edit state).
  virtual void DoAfterPost(int pInRow, bool pBoInserted) {
    Q_UNUSED(pInRow);
    Q_UNUSED(pBoInserted);
  }
  virtual void DoAfterDelete(const QVariantList &pVaRow) { Q_UNUSED(pVaRow); }
  /// Row pInRow of the buffer (a posted row) is about to be deleted.
  virtual void DoBeforeDelete(int pInRow) { Q_UNUSED(pInRow); }
  /// Replaces the rows of an open dataset (after a refresh), cursor on the first.
  void ReplaceRows(std::vector<QVariantList> pRows);

private:
  void BindFields(bool pBoSamePacket);
  void CheckActive() const;
  void Changed(); // the rows or fields may no longer be those of the source's packet

  std::vector<TFieldDef> m_fieldDefs;
  std::vector<std::unique_ptr<TField>> m_fields;
  std::vector<QVariantList> m_rows;
  QVariantList m_savedRecord; // the record before Edit, restored by Cancel
  int m_cursor = 0;
  bool m_eof = true;
  bool m_bof = true;
  TDataSetState m_state = TDataSetState::dsInactive;
  bool m_autoFields = false; // fields made from the definitions at Open, dropped at Close
  std::vector<std::unique_ptr<TField>> m_spareFields; // dropped auto fields, reused by Open
  quint64 m_dataVersion = 0;
  quint64 m_sourceVersion = 0;            // the packet version m_dataVersion stands for; 0 = none
  std::vector<QVariantList> m_closedRows; // the rows of packet m_sourceVersion, kept by Close
};

/// A client dataset: its statement is its command text, run by its provider.
/// The currency converters set the command text of such a dataset directly.
class TCustomClientDataSet : public TDataSet {
  Q_OBJECT
public:
  using TDataSet::TDataSet;
  virtual QString CommandText() const = 0;
  virtual void SetCommandText(const QString &pStText) = 0;
};

/// A dataset over rows given in code: for tests, for the report engine's own
/// data and for fixed lists.
class TMemDataSet : public TDataSet {
  Q_OBJECT
public:
  explicit TMemDataSet(QObject *pParent = nullptr) : TDataSet(pParent) {}
  void SetData(TDataPacket pPacket) {
    m_packet = std::move(pPacket);
    m_packet.Version = NewDataVersion();
  }
  /// The rows a reopen shows; the caller may change them.
  TDataPacket &Packet() {
    m_packet.Version = NewDataVersion();
    return m_packet;
  }

protected:
  TDataPacket DoOpen() override { return m_packet; }
  quint64 DoPacketVersion() const override { return m_packet.Version; }
  void DoAfterPost(int pInRow, bool pBoInserted) override;

private:
  TDataPacket m_packet;
};

/// Date-time helpers: TDateTime numbers are days since 1899-12-30 plus the day fraction.
double DateTimeToTDateTime(const QDateTime &pDtValue);
QDateTime TDateTimeToDateTime(double pDoValue);

} // namespace zplexar::data
