/*
 * Drives a navigator over three rows in memory and watches both directions of the link. SetUp
 * chains navigator, data source and dataset, so a button click must move or change the dataset,
 * and a change in the dataset must come back as enabled or disabled buttons. The enabled flags are
 * compared as one string, a digit per button.
 */
#include "platform/framework/TZNavegador.h"

#include "platform/data/SDataSource.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace zplexar::framework {
namespace {

class Navegador : public ::testing::Test {
protected:
  void SetUp() override {
    data::TDataPacket paquete;
    paquete.FieldDefs.push_back({QStringLiteral("COD"), data::TFieldType::ftInteger, 0});
    for (int i = 1; i <= 3; ++i)
      paquete.Rows.push_back({i});
    m_ds.SetData(paquete);
    m_ds.Open();
    m_fuente.SetDataSet(&m_ds);
    m_nav.SetDataSource(&m_fuente);
  }

  // Enabled buttons as a string of 0/1 in TNavigateBtn order.
  std::string Habilitados() const {
    std::string s;
    // The enum value is used as the index, so a digit's position in the string is the button's
    // number.
    for (int i = 0; i < kNavigateBtnCount; ++i)
      s += m_nav.Button(static_cast<TNavigateBtn>(i))->isEnabled() ? '1' : '0';
    return s;
  }

  // The order of these three matters: members are destroyed in reverse, so the navigator goes
  // first, then the source, then the dataset they lead to.
  data::TMemDataSet m_ds;
  data::SDataSource m_fuente;
  TZNavegador m_nav;
};

TEST_F(Navegador, ButtonsFollowTheCursorAndTheState) {
  //                     F P N L I D E P C R
  EXPECT_EQ(Habilitados(), "0011111001");
  // RecNo counts from 0: one step gives 1, where all four moves are possible, and the last of
  // three rows is 2, where Next and Last go off.
  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbNext));
  EXPECT_EQ(m_ds.RecNo(), 1);
  EXPECT_EQ(Habilitados(), "1111111001");
  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbLast));
  EXPECT_EQ(m_ds.RecNo(), 2);
  EXPECT_EQ(Habilitados(), "1100111001");
  EXPECT_FALSE(m_nav.BtnClick(TNavigateBtn::nbNext));

  // While a row is being edited only Post and Cancel stay enabled; posting returns the dataset to
  // browsing.
  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbEdit));
  EXPECT_EQ(m_ds.State(), data::TDataSetState::dsEdit);
  EXPECT_EQ(Habilitados(), "0000000110");
  m_ds.Field(0)->SetAsInteger(30);
  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbPost));
  EXPECT_EQ(m_ds.State(), data::TDataSetState::dsBrowse);
  EXPECT_EQ(m_ds.Field(0)->AsInteger(), 30);

  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbInsert));
  EXPECT_EQ(m_ds.State(), data::TDataSetState::dsInsert);
  // Cancelling drops the row that was being inserted, so the count is still 3 before the delete
  // brings it to 2.
  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbCancel));
  EXPECT_EQ(m_ds.RecordCount(), 3);
  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbFirst));
  ASSERT_TRUE(m_nav.BtnClick(TNavigateBtn::nbDelete));
  EXPECT_EQ(m_ds.RecordCount(), 2);
}

TEST_F(Navegador, OnlyTheChosenButtonsShowAndAct) {
  // isVisible is false for a child of a hidden widget, so the navigator has to be shown before the
  // buttons are checked.
  m_nav.show();
  m_nav.SetVisibleButtons(NavBit(TNavigateBtn::nbEdit) | NavBit(TNavigateBtn::nbPost) |
                          NavBit(TNavigateBtn::nbCancel));
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    const auto boton = static_cast<TNavigateBtn>(i);
    const bool elegido = boton == TNavigateBtn::nbEdit || boton == TNavigateBtn::nbPost ||
                         boton == TNavigateBtn::nbCancel;
    EXPECT_EQ(m_nav.Button(boton)->isVisible(), elegido) << i;
  }
  // Next would be possible from the first row, but a hidden button must refuse the click too, and
  // the cursor stays at 0.
  EXPECT_FALSE(m_nav.BtnClick(TNavigateBtn::nbNext));
  EXPECT_EQ(m_ds.RecNo(), 0);
  EXPECT_TRUE(m_nav.BtnClick(TNavigateBtn::nbEdit));
  EXPECT_EQ(m_ds.State(), data::TDataSetState::dsEdit);
}

TEST_F(Navegador, WithoutAnOpenDatasetEveryButtonIsDisabled) {
  // Closing and reopening behind the navigator's back must reach the buttons through the data
  // source, with no call to the navigator.
  m_ds.Close();
  EXPECT_EQ(Habilitados(), "0000000000");
  m_ds.Open();
  EXPECT_EQ(Habilitados(), "0011111001");
  m_nav.SetDataSource(nullptr);
  EXPECT_EQ(Habilitados(), "0000000000");
  EXPECT_FALSE(m_nav.BtnClick(TNavigateBtn::nbRefresh));
}

} // namespace
} // namespace zplexar::framework
