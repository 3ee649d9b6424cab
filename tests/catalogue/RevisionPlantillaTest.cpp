// Every demo template the seed stores checks clean against what the data
// module supplies at run time; without it, the module's own names are findings.
#include "catalogue/DPlexar.h"
#include "platform/framework/TQnFrxDBComponents.h"
#include "platform/report/Check.h"
#include "seed/DemoSeed.h"

#include <gtest/gtest.h>

using namespace zplexar;

namespace {

constexpr int kDemoTemplates[] = {101, 102, 201, 202, 203};

TEST(RevisionPlantilla, DemoTemplatesCheckClean) {
  const framework::TQnFrxDBComponents components;
  const report::TfrxCheckOptions options = catalogue::OpcionesRevisionPlantilla();
  for (const int cod : kDemoTemplates) {
    SCOPED_TRACE(cod);
    const QByteArray plantilla = server::DemoTemplate(cod);
    ASSERT_FALSE(plantilla.isEmpty());
    for (const report::TfrxCheckFinding &f : report::CheckTemplate(plantilla, options))
      ADD_FAILURE() << report::FindingText(f).toStdString();
  }
}

TEST(RevisionPlantilla, ModuleFunctionsAndVariablesAreWhatMakesThemClean) {
  const framework::TQnFrxDBComponents components;
  // The certificate calls the module's amount-in-words function.
  const std::vector<report::TfrxCheckFinding> findings =
      report::CheckTemplate(server::DemoTemplate(201));
  EXPECT_TRUE(report::HasErrors(findings));
  const report::TfrxCheckOptions options = catalogue::OpcionesRevisionPlantilla();
  EXPECT_TRUE(options.KnowsVariable(QStringLiteral("gSmCodEmpr")));
  EXPECT_FALSE(options.KnowsVariable(QStringLiteral("gStOtra")));
}

} // namespace
