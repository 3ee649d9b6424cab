// Dataset layer: the data source that links data-aware widgets to a dataset.
//
// A widget connects to the data source, not to the dataset, so that the
// dataset behind it can be swapped (or disabled) without rewiring the widget.
#pragma once

#include "platform/data/DataSet.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace zplexar::data {

class SDataSource : public QObject {
  Q_OBJECT
public:
  explicit SDataSource(QObject *pParent = nullptr);
  ~SDataSource() override;

  /// The dataset shown; nullptr when none. Setting it emits DataSetChanged and
  /// then StateChange and DataChange so that widgets refresh at once.
  TDataSet *DataSet() const { return m_dataSet; } // Not owned.
  void SetDataSet(TDataSet *pDataSet);

  /// A disabled source forwards nothing and reports the inactive state.
  bool Enabled() const { return m_enabled; }
  void SetEnabled(bool pBoEnabled);

  /// Whether editing a widget may put the dataset into edit state by itself.
  bool AutoEdit() const { return m_autoEdit; }
  void SetAutoEdit(bool pBoAutoEdit) { m_autoEdit = pBoAutoEdit; }

  /// The dataset's state; dsInactive without an (enabled) dataset.
  TDataSetState State() const;
  /// Puts the dataset into edit state when AutoEdit allows it and it is browsing;
  /// returns whether the dataset is now in edit or insert state.
  bool Edit();

signals:
  void DataSetChanged();
  /// The dataset was opened, closed, or entered or left edit or insert state.
  void StateChange();
  /// The values of the current record changed, or the cursor moved.
  void DataChange();

private:
  void Rewire();

  QPointer<TDataSet> m_dataSet; // Not owned.
  bool m_enabled = true;
  bool m_autoEdit = true;
  QMetaObject::Connection m_stateConnection;
  QMetaObject::Connection m_dataConnection;
  QMetaObject::Connection m_scrollConnection;
};

} // namespace zplexar::data
