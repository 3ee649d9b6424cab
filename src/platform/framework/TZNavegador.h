// Host framework: the data navigator of the suite's forms.
//
// A row of buttons over the dataset of an SDataSource: move to the first,
// prior, next or last row, insert, delete, edit, post, cancel and refresh. Only
// the buttons chosen with SetVisibleButtons show; each is enabled when its
// action makes sense in the dataset's current state, and follows the source's
// state and data changes.
#pragma once

#include "platform/data/SDataSource.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <array>

class QToolButton;

namespace zplexar::framework {

enum class TNavigateBtn {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh
};
inline constexpr int kNavigateBtnCount = 10;

/// A set of navigator buttons (bit i = button i of TNavigateBtn).
using TNavButtonSet = unsigned;
inline constexpr TNavButtonSet NavBit(TNavigateBtn pBtn) {
  return 1u << static_cast<int>(pBtn);
}
inline constexpr TNavButtonSet kTodosLosBotones = (1u << kNavigateBtnCount) - 1;

class TZNavegador : public QWidget {
  Q_OBJECT
public:
  explicit TZNavegador(QWidget *pParent = nullptr);
  ~TZNavegador() override;

  /// The source whose dataset the buttons act on (not owned; nullptr: every
  /// button disabled).
  void SetDataSource(data::SDataSource *pSource);
  data::SDataSource *DataSource() const { return m_source; }

  void SetVisibleButtons(TNavButtonSet pSet);
  TNavButtonSet VisibleButtons() const { return m_visible; }

  /// The button of pBtn (hidden when not chosen). Owned by the navigator.
  QToolButton *Button(TNavigateBtn pBtn) const;
  /// What a click on pBtn does, when the button is visible and enabled; returns
  /// whether it acted. Dataset failures propagate (rtl::EDatabaseError).
  bool BtnClick(TNavigateBtn pBtn);
  /// Re-evaluates which buttons are enabled (the source calls it on changes).
  void UpdateButtons();

private:
  void Rewire();

  QPointer<data::SDataSource> m_source; // Not owned.
  TNavButtonSet m_visible = kTodosLosBotones;
  std::array<QToolButton *, kNavigateBtnCount> m_buttons{};
  QMetaObject::Connection m_stateConnection;
  QMetaObject::Connection m_dataConnection;
  QMetaObject::Connection m_setConnection;
};

} // namespace zplexar::framework
