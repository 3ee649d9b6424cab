// The template check: each kind of finding from a small template of its own,
// with the object named and its line, and a clean template clean.
#include "platform/report/Check.h"

#include <QByteArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zplexar::report;

namespace {

// A template whose report page holds pBody (one element per line, so the
// lines the check names are those of the text below).
QByteArray Template(const QByteArray &pBody, const QByteArray &pRoot = {},
                    const QByteArray &pData = {}) {
  // With pData empty, fifteen lines come before pBody, because the two literals of the memo "Bien"
  // make one line. The line breaks are part of what the tests compare: adding or removing one here
  // moves the line numbers they expect. The fixed part uses its own variable, data set and a
  // formatting function, so the check must resolve all three without a finding.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<TfrxReport Version=\"5.6.1\"" +
         pRoot +
         ">\n"
         "<Datasets>\n"
         "<item DataSet=\"Emple\" DataSetName=\"Emple\"/>\n"
         "</Datasets>\n"
         "<Variables>\n"
         "<item Name=\"Titulo\" Value=\"'Listado'\"/>\n"
         "</Variables>\n"
         "<TfrxDataPage Name=\"Data\">\n"
         "<TfrxADOQuery Name=\"Emple\" UserName=\"Emple\" SQL.Text=\"SELECT 1\"/>\n" +
         pData +
         "</TfrxDataPage>\n"
         "<TfrxReportPage Name=\"Page1\">\n"
         "<TfrxMasterData Name=\"Maestra\" Height=\"20\" DataSet=\"Emple\" DataSetName=\"Emple\">\n"
         "<TfrxMemoView Name=\"Bien\" Width=\"100\" Height=\"18\" "
         "Text=\"[Titulo] [Emple.&#34;NOMBRE&#34;] [FormatFloat('0.00', 2)]\"/>\n"
         "</TfrxMasterData>\n" +
         pBody + "</TfrxReportPage>\n</TfrxReport>\n";
}

// The PropData of a picture whose data is not an image of any known format.
QByteArray BrokenPicture() {
  // The first byte, 0x0A, is the length of the ten letters of TPNGObject; the escape ends there
  // because T is not a hexadecimal digit. What follows the class name is plain text, so no image
  // decoder can accept it.
  QByteArray data("\x0ATPNGObjectno es una imagen");
  QByteArray block;
  // The property name is written with its length in front: 4, then the four letters of "Data".
  block.append('\x04');
  block.append("Data");
  block.append('\x0A');
  const auto size = static_cast<quint32>(data.size());
  // The size goes lowest byte first. The data has 1 + 10 + 16 = 27 bytes, so these four are 1B 00
  // 00 00.
  for (int i = 0; i < 4; ++i)
    block.append(static_cast<char>((size >> (8 * i)) & 0xFF));
  block.append(data);
  // Hexadecimal digits need no escaping in XML, so the caller can paste the result straight into
  // an attribute.
  return block.toHex().toUpper();
}

// One template and the single finding it must give. The field Template has the name of the
// function above, but in the table below, outside the struct, Template(...) still calls the
// function.
struct TCase {
  const char *Name;
  QByteArray Template;
  TfrxCheckSeverity Severity;
  const char *Object;
  int Line;         // 0: not looked at
  const char *Text; // a part of the finding's text
};

// This holds while pData is empty: fifteen lines stand before the body. An element inside a band
// on the first body line is therefore at kFirstBodyLine + 1, which is 17.
constexpr int kFirstBodyLine = 16; // the line of pBody's first element

TEST(TemplateCheck, EachKindOfFindingNamesItsObjectAndLine) {
  const TCase cases[] = {
      {"banda maestra sin datos",
       Template("<TfrxMasterData Name=\"SinDatos\" Height=\"20\" RowCount=\"0\"/>\n"),
       TfrxCheckSeverity::Error, "SinDatos", kFirstBodyLine, "no tiene conjunto de datos"},
      {"banda con un conjunto no declarado",
       Template("<TfrxMasterData Name=\"Otra\" Height=\"20\" DataSetName=\"Nomina\"/>\n"),
       TfrxCheckSeverity::Error, "Otra", kFirstBodyLine, "'Nomina' no está declarado"},
      {"campo de un conjunto no declarado",
       Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                "<TfrxMemoView Name=\"Campo\" Text=\"[Nomina.&#34;SUELDO&#34;]\"/>\n"
                "</TfrxReportTitle>\n"),
       TfrxCheckSeverity::Error, "Campo", kFirstBodyLine + 1, "'Nomina' no está declarado"},
      {"función desconocida",
       Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                "<TfrxMemoView Name=\"Funcion\" Text=\"[Deletrear(1)]\"/>\n"
                "</TfrxReportTitle>\n"),
       TfrxCheckSeverity::Error, "Funcion", kFirstBodyLine + 1, "función desconocida 'Deletrear'"},
      {"función de la aplicación que escribió la plantilla",
       Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                "<TfrxMemoView Name=\"Anfitrion\" Text=\"[CallHbFunc('Pega_Ie', [1])]\"/>\n"
                "</TfrxReportTitle>\n"),
       TfrxCheckSeverity::Warning, "Anfitrion", kFirstBodyLine + 1, "CallHbFunc"},
      {"variable no definida",
       Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                "<TfrxMemoView Name=\"Variable\" Text=\"[&#60;gStNadie&#62;]\"/>\n"
                "</TfrxReportTitle>\n"),
       TfrxCheckSeverity::Warning, "Variable", kFirstBodyLine + 1, "'gStNadie' no está definida"},
      {"expresión mal escrita en un filtro",
       Template("<TfrxMasterData Name=\"Filtrada\" Height=\"20\" DataSetName=\"Emple\" "
                "Filter=\"1 +\"/>\n"),
       TfrxCheckSeverity::Error, "Filtrada", kFirstBodyLine, "Error en la expresión"},
      {"guion con una construcción que el motor no ejecuta",
       Template({}, " ScriptText.Text=\"uses Classes;&#13;&#10;begin&#13;&#10;end.\""),
       TfrxCheckSeverity::Error, "Script", 1, "'uses'"},
      {"fuente que no está instalada",
       Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                "<TfrxMemoView Name=\"Fuente\" ParentFont=\"False\" "
                "Font.Name=\"Fuente Zplexar Inexistente\" Text=\"x\"/>\n"
                "</TfrxReportTitle>\n"),
       TfrxCheckSeverity::Warning, "Fuente", kFirstBodyLine + 1, "no está instalada"},
      {"imagen que no se puede leer",
       Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                "<TfrxPictureView Name=\"Logo\" Picture.PropData=\"" +
                BrokenPicture() +
                "\"/>\n"
                "</TfrxReportTitle>\n"),
       TfrxCheckSeverity::Error, "Logo", kFirstBodyLine + 1, "no se puede leer"},
      {"imagen enlazada que no existe",
       Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                "<TfrxPictureView Name=\"Enlace\" FileLink=\"no-hay-logo.png\"/>\n"
                "</TfrxReportTitle>\n"),
       TfrxCheckSeverity::Warning, "Enlace", kFirstBodyLine + 1, "'no-hay-logo.png'"},
      {"plantilla que no se puede leer", QByteArray("<TfrxReport><TfrxReportPage Name=\"P\">"),
       TfrxCheckSeverity::Error, "", 0, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TfrxCheckFinding> findings = CheckTemplate(c.Template);
    // The lambda runs only when the sizes differ, and then lists what was found. The assertion
    // also ends the test there, because front() below needs a vector that is not empty.
    ASSERT_EQ(findings.size(), 1u) << [&] {
      std::string all;
      for (const TfrxCheckFinding &f : findings)
        all += FindingText(f).toStdString() + "\n";
      return all;
    }();
    const TfrxCheckFinding &f = findings.front();
    EXPECT_EQ(f.Severity, c.Severity);
    EXPECT_EQ(f.Object, QString::fromUtf8(c.Object));
    // The template that cannot be parsed has 0 here, so its row makes no demand on the line.
    if (c.Line > 0) {
      EXPECT_EQ(f.Line, c.Line);
    }
    EXPECT_TRUE(f.Text.contains(QString::fromUtf8(c.Text))) << f.Text.toStdString();
    // contains() accepts an empty part in any text, so a finding without a message has to be
    // caught separately.
    EXPECT_FALSE(f.Text.isEmpty());
    // With a single finding, HasErrors must follow its severity: a warning alone does not count as
    // an error.
    EXPECT_EQ(HasErrors(findings), c.Severity == TfrxCheckSeverity::Error);
  }
}

// Prints each unwanted finding as a failure of its own instead of comparing a count, so the output
// tells what the check objected to.
TEST(TemplateCheck, CleanTemplateHasNoFindings) {
  const std::vector<TfrxCheckFinding> findings = CheckTemplate(Template({}));
  for (const TfrxCheckFinding &f : findings)
    ADD_FAILURE() << FindingText(f).toStdString();
}

// Checks the same template twice, first without and then with the options, so the difference can
// come only from what the host declares.
TEST(TemplateCheck, WhatTheHostSuppliesIsKnown) {
  // Each memo uses one name that the template does not define: a function, a variable and a data
  // set.
  const QByteArray tpl = Template("<TfrxReportTitle Name=\"T\" Height=\"20\">\n"
                                  "<TfrxMemoView Name=\"F\" Text=\"[Letras(1)]\"/>\n"
                                  "<TfrxMemoView Name=\"V\" Text=\"[&#60;gStUsuario&#62;]\"/>\n"
                                  "<TfrxMemoView Name=\"D\" Text=\"[QryDQBE.&#34;COD&#34;]\"/>\n"
                                  "</TfrxReportTitle>\n");
  EXPECT_EQ(CheckTemplate(tpl).size(), 3u);
  TfrxCheckOptions options;
  // The function is made known by its Pascal declaration, not by its bare name.
  options.Functions = {QStringLiteral("Function Letras(pDoValor: Double): string;")};
  options.DataSets = {QStringLiteral("QryDQBE")};
  // The name arrives without the angle brackets it has in the expression; with them this
  // comparison would fail and the warning would remain.
  options.KnowsVariable = [](const QString &pStName) {
    return pStName == QLatin1String("gStUsuario");
  };
  EXPECT_TRUE(CheckTemplate(tpl, options).empty());
}

TEST(TemplateCheck, StatementsGoToThePrepareCallAndItsRefusalIsAnError) {
  QStringList prepared;
  TfrxCheckOptions options;
  // An empty answer accepts the statement; any other text is the reason for refusing it and must
  // appear in the finding. The list is captured by reference and keeps growing over both checks,
  // so it is compared before the second one.
  options.PrepareSQL = [&prepared](const QString &pStSql) {
    prepared.append(pStSql);
    return pStSql.contains(QLatin1String("DELETE")) ? QStringLiteral("no autorizado") : QString();
  };
  EXPECT_TRUE(CheckTemplate(Template({}), options).empty());
  EXPECT_EQ(prepared, QStringList{QStringLiteral("SELECT 1")});
  const std::vector<TfrxCheckFinding> findings = CheckTemplate(
      Template({}, {},
               "<TfrxADOQuery Name=\"Borra\" UserName=\"Borra\" SQL.Text=\"DELETE FROM X\"/>\n"),
      options);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].Object, QStringLiteral("Borra"));
  EXPECT_EQ(findings[0].Line, 11);
  EXPECT_TRUE(findings[0].Text.contains(QLatin1String("no autorizado")));
}

TEST(TemplateCheck, FindingTextNamesSeverityObjectAndLine) {
  EXPECT_EQ(FindingText({TfrxCheckSeverity::Error, QStringLiteral("Memo1"), 7,
                         QStringLiteral("función desconocida")}),
            QStringLiteral("error: Memo1 (línea 7): función desconocida"));
  EXPECT_EQ(FindingText({TfrxCheckSeverity::Warning, QString(), 0, QStringLiteral("x")}),
            QStringLiteral("aviso: x"));
}

} // namespace
