#include "platform/data/SDataSource.h"

namespace zplexar::data {

SDataSource::SDataSource(QObject *pParent) : QObject(pParent) {}

SDataSource::~SDataSource() = default;

void SDataSource::SetDataSet(TDataSet *pDataSet) {
  if (m_dataSet == pDataSet)
    return;
  m_dataSet = pDataSet;
  Rewire();
  emit DataSetChanged();
  emit StateChange();
  emit DataChange();
}

void SDataSource::SetEnabled(bool pBoEnabled) {
  if (m_enabled == pBoEnabled)
    return;
  m_enabled = pBoEnabled;
  Rewire();
  emit StateChange();
  emit DataChange();
}

void SDataSource::Rewire() {
  disconnect(m_stateConnection);
  disconnect(m_dataConnection);
  disconnect(m_scrollConnection);
  if (!m_dataSet || !m_enabled)
    return;
  m_stateConnection = connect(m_dataSet, &TDataSet::StateChanged, this, &SDataSource::StateChange);
  m_dataConnection = connect(m_dataSet, &TDataSet::DataChanged, this, &SDataSource::DataChange);
  m_scrollConnection = connect(m_dataSet, &TDataSet::Scrolled, this, &SDataSource::DataChange);
}

TDataSetState SDataSource::State() const {
  if (!m_dataSet || !m_enabled)
    return TDataSetState::dsInactive;
  return m_dataSet->State();
}

bool SDataSource::Edit() {
  const TDataSetState state = State();
  if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)
    return true;
  if (state != TDataSetState::dsBrowse || !m_autoEdit)
    return false;
  m_dataSet->Edit();
  return true;
}

} // namespace zplexar::data
