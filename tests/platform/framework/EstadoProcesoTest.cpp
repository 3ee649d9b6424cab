// The test toolkit's one reset: every kind of process-wide state a case may
// change is back at its start value for the next case.
#include "fixtures/EstadoProceso.h"
#include "platform/report/Expression.h"
#include "platform/ui/ScreenInteractor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QPixmap>

#include <memory>

namespace zplexar {
namespace {

TEST(ReiniciarEstadoDelProceso, NothingACaseSetsReachesTheNextCase) {
  fixtures::ReiniciarEstadoDelProceso();
  // The start, as a fresh program of this kind sees it.
  const rtl::TFormatSettings rtlInicial = rtl::FormatSettings();
  const report::TfrxFormatSettings frxInicial = report::frxFormatSettings();
  const QString tituloInicial = framework::Application().Title();

  // One case changes every kind.
  ui::SetInteractor(std::make_unique<ui::TScriptedInteractor>());
  framework::gStCodiUsua = QStringLiteral("OTRO");
  framework::gBoUsuaAudi = true;
  framework::Application().SetTag(7);
  framework::Application().SetTitle(QStringLiteral("Otro programa"));
  rtl::FormatSettings().DecimalSeparator = QLatin1Char('#');
  rtl::FormatSettings().ShortDateFormat = QStringLiteral("yyyy|MM|dd");
  report::frxFormatSettings().ThousandSeparator = QLatin1Char('~');
  report::frxGlobalVariables().Add(QStringLiteral("P_COD_EMPR"), 7);
  report::TfrxClassRegistry::Instance().RegisterClass(
      QStringLiteral("TClaseDelCaso"),
      [](const QString &) { return std::unique_ptr<report::TfrxComponent>(); });
  QPixmap icono(8, 8);
  icono.fill(Qt::red);
  report::SetPreviewLook({QIcon(icono), QFont(QStringLiteral("DejaVu Sans"), 21), true});

  fixtures::ReiniciarEstadoDelProceso();

  // The next case starts where the first did.
  EXPECT_EQ(dynamic_cast<ui::TScriptedInteractor *>(&ui::Interactor()), nullptr);
  EXPECT_NE(dynamic_cast<ui::TScreenInteractor *>(&ui::Interactor()), nullptr);
  EXPECT_TRUE(framework::gStCodiUsua.isEmpty());
  EXPECT_FALSE(framework::gBoUsuaAudi);
  EXPECT_EQ(framework::Application().Tag(), 0);
  EXPECT_EQ(framework::Application().Title(), tituloInicial);
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, rtlInicial.DecimalSeparator);
  EXPECT_EQ(rtl::FormatSettings().ShortDateFormat, rtlInicial.ShortDateFormat);
  EXPECT_EQ(report::frxFormatSettings().ThousandSeparator, frxInicial.ThousandSeparator);
  EXPECT_EQ(report::frxFormatSettings().ShortDateFormat, frxInicial.ShortDateFormat);
  EXPECT_EQ(report::frxGlobalVariables().Count(), 0);
  EXPECT_FALSE(report::TfrxClassRegistry::Instance().IsRegistered(QStringLiteral("TClaseDelCaso")));
  EXPECT_TRUE(report::TfrxClassRegistry::Instance().IsRegistered(QStringLiteral("TfrxMemoView")));
  EXPECT_TRUE(report::PreviewLook().Icon.isNull());
  EXPECT_FALSE(report::PreviewLook().HasFont);
}

} // namespace
} // namespace zplexar
