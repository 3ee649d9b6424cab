#include "module/ParamParser.h"

#include "platform/framework/SessionGlobals.h"

#include <gtest/gtest.h>

namespace zplexar::module {
namespace {

struct TCaso {
  const char *Texto;
  std::vector<const char *> Items;
  const char *Queda; // gStParHpv after the parse
};

const TCaso kCasos[] = {
    {"a b c", {"a", "b", "c"}, ""},
    {"\"uno dos\" tres", {"uno dos", "tres"}, ""},
    {"x AND COD_EMPL = 5", {"x", "COD_EMPL", "=", "5"}, "AND"},
    {"x \"AND COD_EMPL = 5\" y", {"x", "y"}, "AND COD_EMPL = 5"},
    {"and1 b", {"b"}, "and1"},
    {"b And2", {"b"}, "And2"},
    {"ANDx \"and y\" c", {"c"}, "ANDx"},
    {"ANDES b", {"b"}, "ANDES"},
    {"xand b", {"xand", "b"}, ""},
    {" a", {"", "a"}, ""},
    {"   a b   ", {"", "a", "b"}, ""},
    {"a   b", {"a", "b"}, ""},
    {"a b ", {"a", "b"}, ""},
    {"\"\" a", {"", "a"}, ""},
    {"\"sin cierre", {"", "sin", "cierre"}, ""},
    {"\" uno \"", {"uno"}, ""},
    {"ab\"cd\" e", {"b", "d", "e"}, ""},
    {"a\tb c", {"a\tb", "c"}, ""},
    {"a a", {"a", "a"}, ""},
    {"solo", {"solo"}, ""},
};

TEST(ParamParser, SplitsTokensAndKeepsTheFilterClause) {
  for (const TCaso &caso : kCasos) {
    SCOPED_TRACE(caso.Texto);
    QString texto = QString::fromUtf8(caso.Texto);
    ParamParser::Parse(texto);
    ASSERT_TRUE(framework::gSlParams);
    QStringList esperados;
    for (const char *item : caso.Items)
      esperados << QString::fromUtf8(item);
    EXPECT_EQ(*framework::gSlParams, esperados);
    EXPECT_EQ(texto.toStdString(), caso.Queda);
  }
}

TEST(ParamParser, EveryParseMakesANewList) {
  QString primero = QStringLiteral("a b");
  ParamParser::Parse(primero);
  const QStringList *anterior = framework::gSlParams.get();
  QString segundo = QStringLiteral("c");
  ParamParser::Parse(segundo);
  EXPECT_NE(framework::gSlParams.get(), anterior);
  EXPECT_EQ(*framework::gSlParams, QStringList{QStringLiteral("c")});
}

// Longer than a 16-bit count: the whole text is still split.
TEST(ParamParser, LongTextsAreSplitWhole) {
  for (const qsizetype largo : {qsizetype(65536), qsizetype(70001)}) {
    SCOPED_TRACE(largo);
    const QString token(largo - 6, QLatin1Char('x'));
    QString texto = token + QStringLiteral(" AND y");
    ASSERT_EQ(texto.size(), largo);
    ParamParser::Parse(texto);
    EXPECT_EQ(*framework::gSlParams, (QStringList{token, QStringLiteral("y")}));
    EXPECT_EQ(texto, QStringLiteral("AND"));
  }
}

} // namespace
} // namespace zplexar::module
