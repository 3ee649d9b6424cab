// The report script: statements and expressions as Pascal computes them, the
// report's objects changed by handlers and what then prints, the limits of a
// run's script and the errors that name their line.
#include "platform/report/ExportFilters.h"
#include "platform/report/Expression.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <map>

namespace zplexar::report {
namespace {

using data::TFieldType;

// Feeds the template to the loader as UTF-8, which the accented Spanish text in the tests needs.
// The data goes in before open() because QBuffer refuses setData() once it is open. The buffer
// ends with this function, so the report must have read all it wants by the time LoadFromStream
// returns. A template loaded this way has no folder, unlike one read with LoadFromFile.
void Load(TfrxReport &pReport, const QString &pStXml) {
  QBuffer buffer;
  buffer.setData(pStXml.toUtf8());
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

// A script as the designer writes it inside the ScriptText.Text attribute.
QString Attribute(const QString &pStText) {
  // Escaping comes first: done after the line ends, it would turn the & of "&#13;" into
  // "&amp;#13;". Thus "a < b" plus a newline ends as "a &lt; b&#13;&#10;".
  QString text = pStText.toHtmlEscaped();
  text.replace(QLatin1String("\n"), QLatin1String("&#13;&#10;"));
  return text;
}

// A printed text with its place, copied out of the prepared pages so that a test can compare it
// without looking up items again. Page counts from 0; X and Y are page positions with the margins
// included, so the first band of a page starts at MmToUnits(10).
struct TText {
  int Page;
  float X, Y, W, H;
  QString Text;
};

// Walks the pages in order and keeps the order in which items were recorded on each page, so tests
// may index the result. Pictures and shapes are skipped, which means an index here is not an index
// into Page(p).Items.
std::vector<TText> Texts(const TfrxPreparedPages &pPages) {
  std::vector<TText> texts;
  for (int p = 0; p < pPages.Count(); ++p)
    for (const TfrxItem &item : pPages.Page(p).Items)
      if (item.Kind == TfrxItemKind::Text)
        texts.push_back({p, item.X, item.Y, item.W, item.H, pPages.Text(item)});
  return texts;
}

// A report whose title prints [R], R being a global of the script.
QString TitleReport(const QString &pStScript) {
  // The script fills the template's single %1 through one arg() call, and arg() does not scan the
  // inserted text again, so a percent sign in a script stays as written.
  return QStringLiteral(R"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
    Text="[R]"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
      .arg(Attribute(pStScript));
}

// Base of the script tests. The format settings are shared state reached through
// frxFormatSettings(), so each test starts from the defaults and puts back what it found;
// expectations such as "1,234.50" and "2.5" depend on that.
class ReportScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved before the reset on the next line; the other way round TearDown would restore the
    // defaults instead of the former settings.
    m_saved = frxFormatSettings();
    frxFormatSettings() = TfrxFormatSettings();
  }
  void TearDown() override { frxFormatSettings() = m_saved; }

  // Runs a script from start to finish and answers with what the title's [R] printed: the main
  // block sets R, then the memo reads it. A new report per call keeps one case's globals out of
  // the next.
  QString Result(const QString &pStScript) {
    TfrxReport report;
    Load(report, TitleReport(pStScript));
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so compile
    // only in functions returning void.
    EXPECT_TRUE(report.PrepareReport());
    const std::vector<TText> texts = Texts(report.PreparedPages);
    // With no text on the pages front() would be undefined, so a marker that no script here
    // produces stands for "nothing printed" and shows up readably in the failure.
    return texts.empty() ? QStringLiteral("<nada>") : texts.front().Text;
  }

  // Holds the settings only between SetUp and TearDown of one test.
  TfrxFormatSettings m_saved;
};

// Each case is a whole program whose one visible result is R, so parser, evaluator and memo
// expansion are tested together.
TEST_F(ReportScriptTest, StatementsAndExpressionsComputeAsPascalDoes) {
  struct TCase {
    const char *Script;
    const char *Expected;
  };
  // Traces for the less obvious results. "1357": i grows before the tests, even values continue,
  // and 9 breaks. "531": the body runs for 5, 3 and 1, and -1 ends the loop. "42,5": x is a var
  // parameter, y a copy. "HOLA610M¡Mundo": after Trim, 'Mundo' starts at 6, the length is 10 and
  // s[6] is M. "2024-2-29": a month after 31 January is cut to February's last day. Round(2.5)
  // gives 2, as halves go to the even number, and Trunc(-2.7) drops the fraction to give -2. $10
  // is hexadecimal, 16.
  constexpr TCase cases[] = {
      {"var R: String;\nbegin\n  R := IntToStr(2 + 3 * 4) + '/' + IntToStr(7 div 2) + '/' + "
       "IntToStr(7 mod 3);\nend.",
       "14/3/1"},
      {"var R: String; i: Integer;\nbegin\n  for i := 1 to 4 do R := R + IntToStr(i);\n  for i "
       ":= 3 downto 1 do R := R + IntToStr(i);\nend.",
       "1234321"},
      {"var R: String; i: Integer;\nbegin\n  i := 0;\n  while i < 10 do\n  begin\n    Inc(i);\n"
       "    if i mod 2 = 0 then continue;\n    if i > 7 then break;\n    R := R + IntToStr(i);\n"
       "  end;\nend.",
       "1357"},
      {"var R: String; n: Integer;\nbegin\n  n := 5;\n  repeat\n    R := R + IntToStr(n);\n"
       "    Dec(n, 2);\n  until n < 0;\nend.",
       "531"},
      {"var R: String; k: Integer;\nbegin\n  for k := 1 to 6 do\n    case k of\n      1: R := R + "
       "'a';\n      2, 3: R := R + 'b';\n      4..5: R := R + 'c';\n    else\n      R := R + 'z';\n"
       "    end;\nend.",
       "abbccz"},
      {"var R: String;\nbegin\n  if (1 < 2) and not (3 = 4) then R := 'si' else R := 'no';\nend.",
       "si"},
      {"var R: String;\nprocedure Doble(var x: Integer; y: Integer);\nbegin\n  x := x * 2;\n"
       "  y := 0;\nend;\nvar n, m: Integer;\nbegin\n  n := 21; m := 5;\n  Doble(n, m);\n"
       "  R := IntToStr(n) + ',' + IntToStr(m);\nend.",
       "42,5"},
      {"var R: String;\nfunction Fact(n: Integer): Integer;\nbegin\n  if n <= 1 then\n  begin\n"
       "    Result := 1;\n    exit;\n  end;\n  Fact := n * Fact(n - 1);\nend;\nbegin\n"
       "  R := IntToStr(Fact(6));\nend.",
       "720"},
      {"var R: String;\nbegin\n  try\n    R := IntToStr(StrToInt('x'));\n  except\n"
       "    R := 'error: ' + ExceptionMessage;\n  end;\nend.",
       "error: 'x' no es un valor entero válido."},
      {"var R: String;\nbegin\n  try\n    R := 'a';\n  finally\n    R := R + 'b';\n  end;\nend.",
       "ab"},
      {"var R: String; s: String;\nbegin\n  s := '  Hola Mundo  ';\n  s := Trim(s);\n"
       "  R := UpperCase(Copy(s, 1, 4)) + IntToStr(Pos('Mundo', s)) + IntToStr(Length(s)) + s[6];\n"
       "  Delete(s, 1, 5);\n  Insert('¡', s, 1);\n  R := R + s;\nend.",
       "HOLA610M¡Mundo"},
      {"var R: String; y, m, d: Word;\nbegin\n  DecodeDate(IncMonth(EncodeDate(2024, 1, 31), 1), "
       "y, "
       "m, d);\n  R := IntToStr(y) + '-' + IntToStr(m) + '-' + IntToStr(d) + ' ' +\n"
       "    FormatDateTime('dd/mm/yyyy', EncodeDate(2025, 12, 24));\nend.",
       "2024-2-29 24/12/2025"},
      {"var R: String;\nbegin\n  R := FormatFloat('#,##0.00', 1234.5) + ' ' + FloatToStr(2.5) + "
       "' ' + IntToStr(Round(2.5)) + ' ' + IntToStr(Trunc(-2.7));\nend.",
       "1,234.50 2.5 2 -2"},
      {"const Base = 10;\nvar R: String; a: array[1..3] of Integer; i: Integer;\nbegin\n"
       "  for i := 1 to 3 do a[i] := i * Base;\n  R := IntToStr(a[1] + a[2] + a[3]);\n"
       "  if 3 in [1, 3, 5] then R := R + ' en';\n  if not (4 in [1..3]) then R := R + ' fuera';\n"
       "end.",
       "60 en fuera"},
      {"var R: String; x: Double; b: Boolean;\nbegin\n  x := 7 / 2;\n  b := x > 3;\n"
       "  R := FloatToStr(x) + ' ' + IIF(b, 'mayor', 'menor');\nend.",
       "3.5 mayor"},
      {"var R: Integer;\n{ un comentario }\n// otro\n(* y otro *)\nbegin\n  R := $10 + 1;\nend.",
       "17"},
  };
  // SCOPED_TRACE adds the script to any failure below it. The text is decoded as UTF-8 because one
  // case holds '¡', and both sides are compared as std::string so that gtest prints them readably.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Script);
    EXPECT_EQ(Result(QString::fromUtf8(c.Script)).toStdString(), std::string(c.Expected));
  }
}

// Errors found while reading the script. A known Pascal construct that the engine does not run
// gets its own message, different from the one for a plain mistake, and both carry line and column
// counted from 1.
TEST_F(ReportScriptTest, ConstructsNotSupportedOrMalformedStopNamingTheirLine) {
  struct TCase {
    const char *Script;
    const char *Expected;
  };
  constexpr TCase cases[] = {
      {"uses 'otro.pas';\nbegin end.",
       "El guion de la plantilla usa 'uses' (línea 1, columna 1), que no está soportado."},
      {"type\n  TPar = record a: Integer; end;\nbegin end.",
       "El guion de la plantilla usa 'type' (línea 1, columna 1), que no está soportado."},
      {"var x: Integer;\nbegin\n  try\n    x := 1;\n  except\n    on E: Exception do ;\n  "
       "end;\nend.",
       "El guion de la plantilla usa 'on ... do' (línea 6, columna 5), que no está soportado."},
      {"procedure A;\n  procedure B;\n  begin end;\nbegin end;\nbegin end.",
       "El guion de la plantilla usa 'rutina anidada' (línea 2, columna 3), que no está "
       "soportado."},
      {"begin\n  goto fin;\nend.",
       "El guion de la plantilla usa 'goto' (línea 2, columna 3), que no está soportado."},
      {"var i: Integer;\nbegin\n  i := 1\n  i := 2;\nend.",
       "Error en el guion (línea 4, columna 3): se esperaba ';' y se encontró 'i'."},
      {"begin\n  CreateOleObject('Shell.Application');\nend.",
       "Error en el guion (línea 2, columna 3): función desconocida 'CreateOleObject'."},
      {"begin\n  Memo1.Text = 'x';\nend.",
       "Error en el guion (línea 2, columna 19): se esperaba ':=' y se encontró ';'."},
      {"var s: String;\nbegin\n  s := 'abc;\nend.",
       "Error en el guion (línea 4, columna 5): falta cerrar el texto."},
  };
  // Nesting deep enough to exhaust a stack is refused, in statements and in expressions.
  const QString deepStatements =
      QStringLiteral("begin\n") + QStringLiteral("if True then ").repeated(5000) + "end.";
  // The parentheses are never closed, so a parser without a nesting limit would go down 100000
  // levels before it could report the missing one. The limit has to stop it on the way down.
  const QString deepExpression = QStringLiteral("var R: Integer;\nbegin\n  R := ") +
                                 QStringLiteral("(").repeated(100000) + QStringLiteral("1;\nend.");
  // Both scripts must end in an ordinary exception that speaks of nesting; a stack overflow would
  // take the whole test program with it.
  for (const QString &script : {deepStatements, deepExpression}) {
    TfrxReport report;
    Load(report, TitleReport(script));
    // ADD_FAILURE marks a run that returned normally. It does not end the test, so the remaining
    // scripts are still tried.
    try {
      report.PrepareReport();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      // The wording differs between the two limits, so either fragment is accepted; what matters
      // is that the message is about nesting and not about a missing ')' or 'then'.
      EXPECT_TRUE(e.Message().contains(QStringLiteral("anidad")) ||
                  e.Message().contains(QStringLiteral("anida más de")))
          << e.Message().toStdString();
    }
  }
  for (const TCase &c : cases) {
    // Names the script in any failure below, since all cases share the same checks.
    SCOPED_TRACE(c.Script);
    TfrxReport report;
    Load(report, TitleReport(QString::fromUtf8(c.Script)));
    try {
      report.PrepareReport();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      // The complete message is compared, so changing a word, a line or a column in the parser's
      // errors shows up here.
      EXPECT_EQ(e.Message().toStdString(), std::string(c.Expected));
    }
    // A script that cannot be read must leave no page behind, not even a blank one.
    EXPECT_EQ(report.PreparedPages.Count(), 0);
  }
}

// Errors and limits met while the script runs. The limits are set low per report so that endless
// loops and recursion end at once.
TEST_F(ReportScriptTest, RunTimeErrorsNameTheLineAndLimitsStopTheRun) {
  struct TCase {
    const char *Script;
    const char *Expected;
  };
  // The step limit names the statement that went over it: the loop's assignment in the second
  // case, the while itself in the fourth. That fourth case also requires that try/except cannot
  // catch the limit, or a script could go on forever. The last one doubles a text of 2 characters:
  // 23 rounds give 16777216, which is still allowed, and round 24 would give 33554432 and fails,
  // well before 40 rounds or 1000 steps.
  constexpr TCase cases[] = {
      {"var R: Integer;\nbegin\n  R := 1;\n  R := R div 0;\nend.",
       "Error en el guion (línea 4, columna 3): División por cero."},
      {"var R: Integer;\nbegin\n  while True do\n    R := R + 1;\nend.",
       "El guion superó el límite de 1000 pasos (línea 4, columna 5)."},
      {"function F(n: Integer): Integer;\nbegin\n  Result := F(n + 1);\nend;\nbegin\n  F(1);\n"
       "end.",
       "El guion superó la profundidad de llamadas permitida (50) en 'F'."},
      {"var R: Integer;\nbegin\n  try\n    while True do R := R + 1;\n  except\n    R := 0;\n"
       "  end;\nend.",
       "El guion superó el límite de 1000 pasos (línea 4, columna 5)."},
      {"var s: String; i: Integer;\nbegin\n  s := 'xx';\n  for i := 1 to 40 do\n    s := s + s;\n"
       "end.",
       "Error en el guion (línea 5, columna 5): El texto resultante supera 16777216 caracteres."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Script);
    TfrxReport report;
    // 1000 steps and 50 calls are far enough apart for each case to hit the limit it is meant for:
    // the endless recursion goes 50 calls deep long before it has used 1000 steps.
    report.ScriptLimits.MaxSteps = 1000;
    report.ScriptLimits.MaxDepth = 50;
    Load(report, TitleReport(QString::fromUtf8(c.Script)));
    try {
      report.PrepareReport();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message().toStdString(), std::string(c.Expected));
    }
  }
}

// The time budget covers the preparation as a whole and is separate from the script's step limit:
// this script has a single statement.
TEST_F(ReportScriptTest, AWholePreparationStopsWhenItsTimeBudgetIsSpent) {
  TfrxReport report;
  Load(report, TitleReport(QStringLiteral("var R: String;\nbegin\n  R := 'hecho';\nend.")));
  // Zero means no time at all, not "no limit", so the very first check stops the run. The budget
  // is in milliseconds while the message speaks of seconds.
  report.TimeBudgetMs = 0;
  try {
    report.PrepareReport();
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception &e) {
    // The failed run is followed by a second one on the same object, so stopping must leave the
    // report in a state that can be prepared again.
    EXPECT_EQ(e.Message(),
              QStringLiteral("La preparación del reporte superó el tiempo máximo de 0 s y se "
                             "detuvo."));
  }
  // The same report, with time to spare, prints.
  report.TimeBudgetMs = 3'600'000;
  // Exactly one text is expected: anything left over from the stopped run would add a second one.
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(Texts(report.PreparedPages).size(), 1u);
  EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QStringLiteral("hecho"));
}

// The environment variable is given in seconds, fractions allowed, and the answer comes in
// milliseconds.
TEST(ReportTimeBudgetSettingTest, TheSettingGivesSecondsAndFallsBackToTenMinutes) {
  // The environment belongs to the whole process, so it is put back at the end. The separate flag
  // tells a variable that was not set from one set to an empty value.
  const QByteArray saved = qgetenv("ZPLEXAR_REPORT_TIME_BUDGET_S");
  const bool wasSet = qEnvironmentVariableIsSet("ZPLEXAR_REPORT_TIME_BUDGET_S");
  struct TCase {
    const char *Value; // nullptr: not set
    qint64 Expected;
  };
  // "2.5" gives 2500 ms. Zero, negatives, words, an empty value and a number too large for a
  // qint64 of milliseconds all fall back to 600000 ms, ten minutes. Zero is therefore not a way to
  // ask for "no time" here, although TimeBudgetMs = 0 set directly means just that.
  constexpr TCase cases[] = {{nullptr, 600'000}, {"30", 30'000},    {"2.5", 2'500},
                             {"0", 600'000},     {"-5", 600'000},   {"diez", 600'000},
                             {"", 600'000},      {"1e300", 600'000}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(sin valor)");
    if (c.Value)
      qputenv("ZPLEXAR_REPORT_TIME_BUDGET_S", c.Value);
    else
      qunsetenv("ZPLEXAR_REPORT_TIME_BUDGET_S");
    // The variable changes on each round of the loop, so the function has to read it on every
    // call; a value remembered from the first call would fail the second case.
    EXPECT_EQ(TfrxReport::SettingTimeBudgetMs(), c.Expected);
  }
  // Restoring an unset variable with qputenv would leave it set but empty, hence the two branches.
  if (wasSet)
    qputenv("ZPLEXAR_REPORT_TIME_BUDGET_S", saved);
  else
    qunsetenv("ZPLEXAR_REPORT_TIME_BUDGET_S");
}

// Host rows for the data tests.
class ReportScriptDataTest : public ReportScriptTest {
protected:
  // The base SetUp must run too, as it resets the format settings that FloatToStr and the printed
  // amounts depend on.
  void SetUp() override {
    ReportScriptTest::SetUp();
    data::TDataPacket packet;
    packet.FieldDefs = {{QStringLiteral("NOMBRE"), TFieldType::ftString, 20},
                        {QStringLiteral("VALOR"), TFieldType::ftFloat}};
    // The values are chosen for the handlers: -4 takes the negative branch in the middle row, 30
    // is the text that becomes 'treinta', and the three add up to 36.
    packet.Rows = {{QStringLiteral("Ana"), 10.0},
                   {QStringLiteral("Luis"), -4.0},
                   {QStringLiteral("Eva"), 30.0}};
    m_rows.SetData(packet);
    // Two names for one data set: templates point to it with DataSet="frxEmple", while expressions
    // and scripts say Emple, the UserName.
    m_dataSet.Name = QStringLiteral("frxEmple");
    m_dataSet.UserName = QStringLiteral("Emple");
    // The wrapper is given the address of m_rows, so m_rows is declared first and thereby
    // destroyed after it. Tests pass &m_dataSet to a report local to the test body, which ends
    // before the fixture does.
    m_dataSet.DataSet = &m_rows;
  }
  data::TMemDataSet m_rows;
  TfrxDBDataset m_dataSet;
};

// Shared by several tests. A property set by a handler stays on the object for the next row, so
// the else branch must undo everything the negative branch sets. Nombre.Text receives a text that
// still contains [Emple."NOMBRE"], expanded later when the memo prints. ValorOnAfterData runs
// after that expansion and so sees '30'. The tripled quotes give Marca the value 'fin' with its
// quotes, an expression that <Marca> evaluates to fin.
constexpr const char *kDataScript = R"(var
  Total: Double;
  Filas: Integer;

procedure MDOnBeforePrint(Sender: TfrxComponent);
begin
  Filas := Filas + 1;
  Total := Total + <Emple."VALOR">;
  if <Emple."VALOR"> < 0 then
  begin
    Nombre.Font.Style := [fsBold];
    Nombre.Font.Color := clRed;
    Nombre.HAlign := haRight;
    Valor.Visible := False;
  end
  else
  begin
    Nombre.Font.Style := [];
    Nombre.Font.Color := clBlack;
    Nombre.HAlign := haLeft;
    Valor.Visible := True;
  end;
  Nombre.Text := IntToStr(Filas) + '. [Emple."NOMBRE"]';
end;

procedure ValorOnAfterData(Sender: TfrxComponent);
begin
  if Valor.Text = '30' then
    Valor.Text := 'treinta';
end;

procedure SOnBeforePrint(Sender: TfrxComponent);
begin
  Resumen.Text := 'Total ' + FloatToStr(Total) + ' en ' + IntToStr(Filas) + ' filas, y ' +
    FloatToStr(Engine.CurY);
  Report.Variables['Marca'] := '''fin''';
end;

procedure PieOnBeforePrint(Sender: TfrxComponent);
begin
  Oculto.Visible := <Marca> = 'fin';
end;

begin
  Total := 0;
end.
)";

// Follows one run through all its events: three rows, then the summary that reads the totals, then
// the page footer that reads the variable set by the summary. The footer's memo starts hidden and
// appears only if that order holds.
TEST_F(ReportScriptDataTest, HandlersChangeWhatPrintsRowByRow) {
  TfrxReport report;
  report.AddHostDataSet(&m_dataSet);
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
    <Datasets><item DataSet="frxEmple" DataSetName="Emple"/></Datasets>
    <Variables><item Name="Marca" Value="'no'"/></Variables>
    <TfrxReportPage Name="P">
    <TfrxMasterData Name="MD" Top="40" Height="20" DataSet="frxEmple" DataSetName="Emple"
      OnBeforePrint="MDOnBeforePrint">
      <TfrxMemoView Name="Nombre" Width="100" Height="20" Text=""/>
      <TfrxMemoView Name="Valor" Left="200" Width="100" Height="20" Text="[Emple.&#34;VALOR&#34;]"
        OnAfterData="ValorOnAfterData"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="S" Top="100" Height="20" OnBeforePrint="SOnBeforePrint">
      <TfrxMemoView Name="Resumen" Width="500" Height="20" Text=""/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="Pie" Top="200" Height="20" OnBeforePrint="PieOnBeforePrint">
      <TfrxMemoView Name="Oculto" Visible="False" Width="100" Height="20" Text="al pie"/>
    </TfrxPageFooter>
    </TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(QString::fromLatin1(kDataScript))));
  // Fatal checks, since everything after them reads page 0.
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Count(), 1);
  // Items are looked up by their printed text, which works because the texts of this page differ;
  // two equal texts would leave just the later item.
  std::map<QString, TfrxItem> items;
  for (const TfrxItem &item : pages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Text)
      items[pages.Text(item)] = item;
  // Printing starts at the 10 mm top margin. The band's Top="40" in the template is its place in
  // the designer and does not move the first row.
  const double top = MmToUnits(10);
  // 10 - 4 + 30 gives 36, and three rows of 20 put Engine.CurY at 60, so CurY is measured from the
  // top margin and not from the paper's edge. This loop uses count() because operator[] would add
  // an empty item for a missing text.
  for (const char *text :
       {"1. Ana", "10", "2. Luis", "3. Eva", "treinta", "Total 36 en 3 filas, y 60", "al pie"})
    EXPECT_EQ(items.count(QString::fromUtf8(text)), 1u) << text;
  EXPECT_FLOAT_EQ(items[QStringLiteral("1. Ana")].Y, static_cast<float>(top));
  EXPECT_FLOAT_EQ(items[QStringLiteral("2. Luis")].Y, static_cast<float>(top + 20));
  EXPECT_FLOAT_EQ(items[QStringLiteral("treinta")].Y, static_cast<float>(top + 40));
  // The negative row: bold, red, right-aligned and without its value.
  const TfrxTextStyle &negative = pages.TextStyle(items[QStringLiteral("2. Luis")].Style);
  // Compared with Bold alone, so any further style bit fails too.
  EXPECT_EQ(negative.Font.Style, fs::Bold);
  EXPECT_EQ(negative.Font.Color, qRgb(255, 0, 0));
  EXPECT_EQ(negative.HAlign, THAlign::Right);
  // Visible := False on the second row must leave the value out altogether, while "treinta" above
  // shows that the third row has it back.
  EXPECT_EQ(items.count(QStringLiteral("-4")), 0u);
  // The rows after it are back to the plain look.
  const TfrxTextStyle &plain = pages.TextStyle(items[QStringLiteral("3. Eva")].Style);
  // Row 3 proves that the else branch took effect, and also that row 2's item kept its own style
  // when the memo was changed again afterwards.
  EXPECT_EQ(plain.Font.Style, 0);
  EXPECT_EQ(plain.HAlign, THAlign::Left);
  EXPECT_EQ(plain.Font.Color, qRgb(0, 0, 0));
}

// Reads data sets, variables and dialog controls by their bare names from the OnStartReport
// handler, before the page prints.
TEST_F(ReportScriptDataTest, DatasetsVariablesAndDialogsAreReachedByName) {
  TfrxReport report;
  report.AddHostDataSet(&m_dataSet);
  // The local n starts at 0 without being assigned, which the sum relies on. 'Suma' is not among
  // the template's variables, so Set has to create it for Get to find it. Inside "with M do" the
  // names Font and Width belong to the memo, and R is still the script's global.
  const QString script = QStringLiteral(R"(var R: String;
procedure Inicio(Sender: TfrxComponent);
var n: Integer;
begin
  Emple.First;
  while not Emple.Eof do
  begin
    R := R + Emple.FieldByName('NOMBRE').AsString + ';';
    n := n + Emple.FieldByName('VALOR').AsInteger;
    Emple.Next;
  end;
  Set('Suma', n);
  R := R + IntToStr(Get('Suma')) + ' ' + Edit1.Text + ' ' +
    FormatDateTime('yyyy-mm-dd', DateEdit1.Date) + ' ' + IIF(CheckBox1.Checked, 'S', 'N');
  with M do
  begin
    Font.Size := 12;
    Width := 300;
  end;
end;
begin
end.)");
  // The dialog's controls answer with the values stored in the template; the test shows no window
  // and nobody types anything.
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1" OnStartReport="Inicio">
    <Datasets><item DataSet="frxEmple" DataSetName="Emple"/></Datasets>
    <TfrxDialogPage Name="Dialogo">
      <TfrxEditControl Name="Edit1" Text="Bogotá"/>
      <TfrxDateEditControl Name="DateEdit1" Date="45000"/>
      <TfrxCheckBoxControl Name="CheckBox1" Checked="True"/>
    </TfrxDialogPage>
    <TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="500" Height="20"
      Text="[R]"/></TfrxReportTitle>
    </TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(script)));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_EQ(texts.size(), 1u);
  // 10 - 4 + 30 is 36. Day 45000 in Delphi's date count, which starts at 1899-12-30, is
  // 2023-03-15.
  EXPECT_EQ(texts[0].Text, QStringLiteral("Ana;Luis;Eva;36 Bogotá 2023-03-15 S"));
  // The handler's Width replaced the 500 of the template.
  EXPECT_FLOAT_EQ(texts[0].W, 300.0f);
  // Font.Size is in points and the style keeps the height in units of 1/96 inch: 12 * 96 / 72 =
  // 16. The tolerance allows for rounding in that conversion.
  EXPECT_NEAR(
      report.PreparedPages.TextStyle(report.PreparedPages.Page(0).Items[0].Style).Font.Height, 16.0,
      0.01);
}

TEST_F(ReportScriptDataTest, EveryCutOfAScriptRunsOrFailsWithAMessage) {
  // A script cut anywhere (a template saved half-way, a damaged blob) never
  // hangs or crashes the run: it prepares or raises the engine's exception.
  const QString script = QString::fromLatin1(kDataScript);
  // Counts the cuts that raise an exception, so that the test cannot pass by every cut being
  // silently accepted.
  int failures = 0;
  // Starts with an empty script and grows by 3 characters a time, which falls inside words, quoted
  // texts and expressions while keeping the number of reports moderate.
  for (qsizetype cut = 0; cut <= script.size(); cut += 3) {
    TfrxReport report;
    report.AddHostDataSet(&m_dataSet);
    // A cut that still reads as a program gets a bounded number of steps, so a run cannot drag on.
    report.ScriptLimits.MaxSteps = 10000;
    // The template has every band and memo that the handlers name, so a failure comes from the cut
    // and not from an object that is absent.
    Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
      <Datasets><item DataSet="frxEmple" DataSetName="Emple"/></Datasets>
      <TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="20" DataSet="frxEmple"
      DataSetName="Emple" OnBeforePrint="MDOnBeforePrint"><TfrxMemoView Name="Nombre" Width="100"
      Height="20"/><TfrxMemoView Name="Valor" Left="200" Width="100" Height="20"/></TfrxMasterData>
      <TfrxReportSummary Name="S" Top="100" Height="20" OnBeforePrint="SOnBeforePrint">
      <TfrxMemoView Name="Resumen" Width="500" Height="20"/></TfrxReportSummary>
      <TfrxPageFooter Name="Pie" Top="200" Height="20" OnBeforePrint="PieOnBeforePrint">
      <TfrxMemoView Name="Oculto" Width="100" Height="20"/></TfrxPageFooter>
      </TfrxReportPage></TfrxReport>)")
                     .arg(Attribute(script.left(cut))));
    // Just the engine's exception type is caught. Anything else thrown reaches gtest and fails the
    // test.
    try {
      report.PrepareReport();
    } catch (const rtl::Exception &e) {
      ++failures;
      EXPECT_FALSE(e.Message().isEmpty());
    }
  }
  // Most cuts leave a broken program; the whole one runs.
  EXPECT_GT(failures, 100);
}

// The band itself, not its memo, takes the colour. <Line#> counts rows from 1, so of three rows
// only the second is even.
TEST_F(ReportScriptDataTest, AHandlerStripesTheRowsWithTheBandsColour) {
  TfrxReport report;
  report.AddHostDataSet(&m_dataSet);
  // clNone on the odd rows is needed because the colour set for row 2 would otherwise remain for
  // row 3.
  const QString script = QStringLiteral(
      "procedure MDOnBeforePrint(Sender: TfrxComponent);\nbegin\n  if <Line#> mod 2 = 0 then\n"
      "    MD.Color := $EEDDCC\n  else\n    MD.Color := clNone;\nend;\nbegin\nend.");
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
    <Datasets><item DataSet="frxEmple" DataSetName="Emple"/></Datasets>
    <TfrxReportPage Name="P">
    <TfrxMasterData Name="MD" Height="20" Width="300" DataSet="frxEmple" DataSetName="Emple"
      OnBeforePrint="MDOnBeforePrint">
      <TfrxMemoView Name="Nombre" Width="100" Height="20" Text="[Emple.&#34;NOMBRE&#34;]"/>
    </TfrxMasterData></TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(script)));
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  // A band's background is recorded as a Shape item of its own, apart from the memo's text.
  std::vector<TfrxItem> fills;
  for (const TfrxItem &item : pages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Shape)
      fills.push_back(item);
  // A single fill: clNone records no shape at all, rather than a transparent or white one.
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_FLOAT_EQ(fills[0].Y, static_cast<float>(MmToUnits(10) + 20));
  // The fill is as wide as the band, 300, not as the memo inside it, 100.
  EXPECT_FLOAT_EQ(fills[0].W, 300.0f);
  // Delphi colours are written blue, green, red: in $EEDDCC the red is CC, so the fill is 0xCC,
  // 0xDD, 0xEE.
  EXPECT_EQ(pages.ShapeStyle(fills[0].Style).Fill, qRgb(0xCC, 0xDD, 0xEE));
}

// The stop is asked for in OnAfterPrint, when the current row is already on the page.
TEST_F(ReportScriptDataTest, StopReportEndsTheRowsAndTheSummary) {
  TfrxReport report;
  report.AddHostDataSet(&m_dataSet);
  const QString script = QStringLiteral(
      "procedure MDOnAfterPrint(Sender: TfrxComponent);\nbegin\n  if <Emple.\"VALOR\"> < 0 then\n"
      "    Engine.StopReport;\nend;\nbegin\nend.");
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
    <Datasets><item DataSet="frxEmple" DataSetName="Emple"/></Datasets>
    <TfrxReportPage Name="P">
    <TfrxMasterData Name="MD" Height="20" DataSet="frxEmple" DataSetName="Emple"
      OnAfterPrint="MDOnAfterPrint">
      <TfrxMemoView Name="Nombre" Width="100" Height="20" Text="[Emple.&#34;NOMBRE&#34;]"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="S" Top="100" Height="20"><TfrxMemoView Name="Fin" Width="100"
      Height="20" Text="fin"/></TfrxReportSummary></TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(script)));
  ASSERT_TRUE(report.PrepareReport());
  QStringList texts;
  for (const TText &text : Texts(report.PreparedPages))
    texts.append(text.Text);
  // Ana passes, Luis (-4) is printed and then stops the report, so neither Eva nor the summary's
  // "fin" appears.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Ana"), QStringLiteral("Luis")}));
}

// With OnManualBuild the handler decides what prints. The template has no data band, and the child
// band prints once for each ShowBand, with the memo's text as it is at that moment.
TEST_F(ReportScriptDataTest, AManualBuildShowsTheBandsTheHandlerAsksFor) {
  TfrxReport report;
  report.AddHostDataSet(&m_dataSet);
  // The last text holds [Page#] and [TotalPages#], which are expanded when the band prints. The
  // total has to count the page that the handler itself opened with NewPage.
  const QString script = QStringLiteral(R"(procedure Construir(Sender: TfrxComponent);
var i: Integer;
begin
  for i := 1 to 3 do
  begin
    Linea.Text := 'Línea ' + IntToStr(i);
    Engine.ShowBand(Banda);
  end;
  Engine.NewPage;
  Linea.Text := 'Página [Page#] de [TotalPages#], final ' + IIF(Engine.FinalPass, 'sí', 'no');
  Engine.ShowBand(Banda);
end;
begin
end.)");
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
    <TfrxReportPage Name="P" OnManualBuild="Construir">
    <TfrxChild Name="Banda" Height="25"><TfrxMemoView Name="Linea" Width="500" Height="20"
      Text=""/></TfrxChild>
    </TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(script)));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  // Three lines and the one on page 2. Pages laid out only to learn the total must not remain, or
  // there would be more than four.
  ASSERT_EQ(texts.size(), 4u);
  const double top = MmToUnits(10);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(texts[static_cast<size_t>(i)].Text, QStringLiteral("Línea %1").arg(i + 1));
    EXPECT_EQ(texts[static_cast<size_t>(i)].Page, 0);
    // Each ShowBand moves down by the band's height of 25, not by the memo's 20.
    EXPECT_FLOAT_EQ(texts[static_cast<size_t>(i)].Y, static_cast<float>(top + 25 * i));
  }
  EXPECT_EQ(texts[3].Page, 1);
  EXPECT_EQ(texts[3].Text, QStringLiteral("Página 2 de 2, final sí"));
}

// A misspelt variable in a memo does not stop the report, while an unknown function in the script
// does. The text around the brackets is kept, so a[Desconocida]b prints as "ab".
TEST_F(ReportScriptTest, UnknownVariablesPrintEmptyWithAWarning) {
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
    Text="a[Desconocida]b"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(Texts(report.PreparedPages).size(), 1u);
  EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QStringLiteral("ab"));
  // contains() on a string list looks for an equal entry, so the whole warning must match and not
  // just a part of it.
  EXPECT_TRUE(report.Warnings().contains(
      QStringLiteral("La variable 'Desconocida' no está definida; se imprime vacía.")));
}

// Works without any script: a memo's expression can read the properties of a band, another memo or
// the page.
TEST_F(ReportScriptTest, ObjectPropertiesAreReadInMemoExpressions) {
  TfrxReport report;
  // Otro comes after M in the template, so names have to be found among all objects and not just
  // those already printed.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="30"><TfrxMemoView Name="M" Width="400" Height="20"
    Text="[T.Height] [Otro.Text] [P.PaperWidth]"/><TfrxMemoView Name="Otro" Top="20" Width="40"
    Height="10" Text="hola"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_FALSE(Texts(report.PreparedPages).empty());
  // The page gives no paper size, so PaperWidth is the default of 210 millimetres, while Height
  // stays in the template's units.
  EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QStringLiteral("30 hola 210"));
}

TEST_F(ReportScriptTest, ABareNameWithAMemberIsTheObjectAndTheBracketedNameTheVariable) {
  // n60dias is a report variable and a memo: the script colours the memo and
  // still compares the variable.
  const QString script = QStringLiteral(R"(procedure Antes(Sender: TfrxComponent);
begin
  if <n60dias> > 0 then
    n60dias.Font.Color := clRed;
  n60dias.Width := 2 * <n60dias>;
end;
begin
end.)");
  TfrxReport report;
  // Inside the attribute the angle brackets of <n60dias> are written as entities; the loader turns
  // them back before the memo's expression is read.
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
    <Variables><item Name="n60dias" Value="50"/></Variables>
    <TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="20" OnBeforePrint="Antes">
    <TfrxMemoView Name="n60dias" Width="40" Height="20" Text="[&lt;n60dias&gt; + 1]"/>
    </TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(script)));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, QStringLiteral("51"));
  // The width is twice the variable, 2 * 50, which shows that <n60dias> was still 50 while
  // n60dias.Width was being set on the memo.
  EXPECT_FLOAT_EQ(texts[0].W, 100.0f);
  const TfrxItem &item = report.PreparedPages.Page(0).Items[0];
  EXPECT_EQ(report.PreparedPages.TextStyle(item.Style).Font.Color, qRgb(255, 0, 0));
}

// Cuenta has a key and answers KeyValue with it. Centro has just a text, so its KeyValue falls
// back to "Norte".
TEST_F(ReportScriptTest, ALookupComboBoxAnswersWithItsKeyOrItsText) {
  const QString script = QStringLiteral(R"(begin
  R := VarToStr(Cuenta.KeyValue) + '/' + Centro.KeyValue + '/' + Centro.Text;
end.)");
  TfrxReport report;
  // The declaration of R is put before the script's begin, as Pascal asks for variables to be
  // declared ahead of the main block.
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
    <TfrxDialogPage Name="Dialogo">
      <TfrxDBLookupComboBox Name="Cuenta" KeyValue="1105" Text="Caja"/>
      <TfrxDBLookupComboBox Name="Centro" Text="Norte"/>
    </TfrxDialogPage>
    <TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="20">
    <TfrxMemoView Name="M" Width="400" Height="20" Text="[R]"/>
    </TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(QStringLiteral("var R: String;\n") + script)));
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(Texts(report.PreparedPages).size(), 1u);
  EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QStringLiteral("1105/Norte/Norte"));
  // No warning may mention the control's class, so the loader has to know it and not report it as
  // something it skipped.
  for (const QString &warning : report.Warnings())
    EXPECT_FALSE(warning.contains(QLatin1String("TfrxDBLookupComboBox"))) << warning.toStdString();
}

// Calls from a memo go into the script's own routines, with arguments that are themselves
// expressions.
TEST_F(ReportScriptTest, MemoExpressionsCallTheFunctionsTheScriptDeclares) {
  // A template's script often holds the amount-in-words function its memos call.
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
    Text="[Doble(21)] [Rotulo('ab', 3)] [Doble(Doble(1)) + 1]"/></TfrxReportTitle>
    </TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(QStringLiteral(
                       "function Doble(X: Integer): Integer;\nbegin\n  Result := X * 2;\nend;\n"
                       "function Rotulo(S: String; N: Integer): String;\nvar I: Integer;\n"
                       "begin\n  Result := '';\n  for I := 1 to N do Result := Result + S;\n"
                       "end;\nbegin\nend."))));
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(Texts(report.PreparedPages).size(), 1u);
  // Doble(21) is 42, Rotulo repeats 'ab' three times, and Doble(Doble(1)) + 1 is 4 + 1: the inner
  // call's result must be kept apart from the outer one's.
  EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QStringLiteral("42 ababab 5"));
}

// One handler belongs to the report and the other to a memo. In both cases the rest goes on: the
// main block still sets R and the memo still prints.
TEST_F(ReportScriptTest, AHandlerMissingFromTheScriptIsSkippedWithAWarning) {
  TfrxReport report;
  Load(report,
       QStringLiteral(R"(<TfrxReport OnStartReport="frxReportOnStartReport" ScriptText.Text="%1">
    <TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M"
    Width="400" Height="20" OnBeforePrint="MOnBeforePrint" Text="[R]"/></TfrxReportTitle>
    </TfrxReportPage></TfrxReport>)")
           .arg(Attribute(QStringLiteral("var R: String;\nbegin\n  R := 'sigue';\nend."))));
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(Texts(report.PreparedPages).size(), 1u);
  EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QStringLiteral("sigue"));
  // Each missing handler must give its own warning, with the name exactly as the template writes
  // it.
  for (const char *handler : {"frxReportOnStartReport", "MOnBeforePrint"})
    EXPECT_TRUE(report.Warnings().contains(
        QStringLiteral(
            "El manejador '%1' que nombra la plantilla no está en el guion; no se llama.")
            .arg(QLatin1String(handler))))
        << handler;
}

// R is a Variant, so the same memo receives a text in some cases and a number in others; the
// format applies if the value can be read as a number under the default settings.
TEST_F(ReportScriptTest, ANumericFormatPrintsATextThatIsNoNumberAsItIs) {
  const struct {
    const char *Script;
    const char *Printed;
  } cases[] = {
      {"R := 'n/d';", "n/d"},
      {"R := '23.912,75';", "23.912,75"}, // formatted already, the other way round
      {"R := '1234.5';", "1,234.50"},     // a text that is a number is still formatted
      {"R := 1234.5;", "1,234.50"},
  };
  for (const auto &c : cases) {
    TfrxReport report;
    // FormatStr's "%2.2n" survives because a single arg() call replaces the lowest marker alone,
    // here %1. A second chained arg() would replace the %2 and spoil the format.
    Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
      <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
      DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Text="[R]"/>
      </TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                     .arg(Attribute(QStringLiteral("var R: Variant;\nbegin\n  %1\nend.")
                                        .arg(QLatin1String(c.Script)))));
    ASSERT_TRUE(report.PrepareReport()) << c.Script;
    ASSERT_EQ(Texts(report.PreparedPages).size(), 1u) << c.Script;
    EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QLatin1String(c.Printed)) << c.Script;
  }
}

// Functions supplied by the host are declared with their Pascal heading and carried out by
// OnUserFunction.
TEST_F(ReportScriptTest, TheWordFunctionsOfTheBridgeAreCalledFromScriptCode) {
  TfrxReport report;
  report.AddFunction(QStringLiteral("Function ValorEscrito(pExValor:Extended):string;"));
  report.AddFunction(
      QStringLiteral("Function DeletrearNumero(pStValor,pStSeparador : string) : string;"));
  QStringList calls;
  // Notes the name and first argument of each call; the second argument, '-', is left out of the
  // record. The returned <NAME> must print as it is and not be taken for a variable.
  report.OnUserFunction = [&calls](const QString &pStName, QVariantList &pVaArgs) -> QVariant {
    calls.append(pStName + QLatin1Char('(') + VariantToText(pVaArgs.value(0)) + QLatin1Char(')'));
    return QStringLiteral("<%1>").arg(pStName);
  };
  // The script writes the names in other letter cases than the declarations do, as Pascal ignores
  // case.
  Load(report,
       TitleReport(QStringLiteral(
           "var R: String;\nbegin\n  R := valorescrito(12.5) + DELETREARNUMERO('7', '-');\nend.")));
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_EQ(Texts(report.PreparedPages)[0].Text, QStringLiteral("<VALORESCRITO><DELETREARNUMERO>"));
  // The callback receives the names in capitals, however they were declared or called. Comparing
  // the full list also checks that each function is called exactly once and from left to right.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("VALORESCRITO(12.5)"),
                                QStringLiteral("DELETREARNUMERO(7)")}));
}

// Three pictures with three kinds of link: a Windows path whose file name exists beside the
// template, a path whose file name does not, and the older method call.
TEST_F(ReportScriptTest, APictureLinkIsReadOnlyBesideTheTemplate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage logo(8, 4, QImage::Format_RGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(logo.save(dir.filePath(QStringLiteral("logo.png"))));
  // Of 'C:\Otra\Carpeta\logo.png' just logo.png counts, looked for in the template's folder.
  // Foto's handler also sets the links of Ajena and Vieja, which works because both print after
  // it.
  const QString script = QStringLiteral(
      "procedure FotoOnBeforePrint(Sender: TfrxComponent);\nbegin\n  Foto.FileLink := "
      "'C:\\Otra\\Carpeta\\logo.png';\n  Ajena.FileLink := '/etc/passwd.png';\n"
      "  Vieja.LoadFromFile('C:\\Sistema\\logo.png');\nend;\nbegin\nend.");
  QFile file(dir.filePath(QStringLiteral("plantilla.fr3")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral(R"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="60"><TfrxPictureView Name="Foto" Width="40" Height="20"
    OnBeforePrint="FotoOnBeforePrint"/><TfrxPictureView Name="Ajena" Top="20" Width="40"
    Height="20"/><TfrxPictureView Name="Vieja" Top="40" Width="40" Height="20"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                 .arg(Attribute(script))
                 .toUtf8());
  // Closing writes out what QFile still holds in its buffer; the report opens the file by name and
  // might otherwise read it incomplete.
  file.close();
  TfrxReport report;
  // Loaded by file name and not through Load, since the folder of the template is what the links
  // are resolved against.
  report.LoadFromFile(file.fileName());
  ASSERT_TRUE(report.PrepareReport());
  // Foto by its link, Vieja by the LoadFromFile older templates call on the object.
  std::vector<float> tops;
  for (const TfrxItem &item : report.PreparedPages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Picture)
      tops.push_back(item.Y);
  // Foto at the top and Vieja 40 below it. Ajena, at 20, leaves a gap and not an empty picture
  // item.
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_FLOAT_EQ(tops[0], static_cast<float>(MmToUnits(10)));
  EXPECT_FLOAT_EQ(tops[1], static_cast<float>(MmToUnits(10)) + 40);
  // The warning quotes the link as the script wrote it, together with the object's name, so that
  // the template's author can find it.
  EXPECT_TRUE(report.Warnings().contains(QStringLiteral(
      "La imagen '/etc/passwd.png' de 'Ajena' no está junto a la plantilla; no se dibuja.")));
}

// Takes the scripted report through the PDF filter and reads the file back with pdftotext, so the
// handlers' changes must reach the exported text and not just the prepared pages.
TEST_F(ReportScriptDataTest, AScriptedReportExportsItsTextsToPdf) {
  TfrxReport report;
  report.AddHostDataSet(&m_dataSet);
  // This template has neither the page footer nor the variable Marca. The handler for the footer
  // is simply not called, so its mention of Oculto does no harm, and the summary's handler can
  // still assign Marca.
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1">
    <Datasets><item DataSet="frxEmple" DataSetName="Emple"/></Datasets>
    <TfrxReportPage Name="P">
    <TfrxMasterData Name="MD" Top="40" Height="20" DataSet="frxEmple" DataSetName="Emple"
      OnBeforePrint="MDOnBeforePrint">
      <TfrxMemoView Name="Nombre" Width="100" Height="20" Text=""/>
      <TfrxMemoView Name="Valor" Left="200" Width="100" Height="20" Text="[Emple.&#34;VALOR&#34;]"
        OnAfterData="ValorOnAfterData"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="S" Top="100" Height="20" OnBeforePrint="SOnBeforePrint">
      <TfrxMemoView Name="Resumen" Width="500" Height="20" Text=""/>
    </TfrxReportSummary>
    </TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(QString::fromLatin1(kDataScript))));
  ASSERT_TRUE(report.PrepareReport());
  QTemporaryDir dir;
  TfrxPDFExport pdf;
  // Without these two the export could wait for a window that nobody answers during a test run.
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.FileName = dir.filePath(QStringLiteral("guion.pdf"));
  ASSERT_TRUE(report.Export(pdf));
  QProcess process;
  process.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), pdf.FileName, QStringLiteral("-")});
  // Waits without a limit of its own; pdftotext writes to standard output because of the "-"
  // argument, and that output is read after it ends.
  ASSERT_TRUE(process.waitForFinished(-1));
  const QString text = QString::fromUtf8(process.readAllStandardOutput());
  // The summary is searched for without its ", y 60" ending: the position on the page is checked
  // in HandlersChangeWhatPrintsRowByRow.
  for (const char *expected : {"1. Ana", "2. Luis", "3. Eva", "treinta", "Total 36 en 3 filas"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                            << text.toStdString();
  // The hidden value of row 2 must not reach the file in any form, not even as text that is there
  // but not drawn.
  EXPECT_FALSE(text.contains(QStringLiteral("-4")));
}

// Runs a complete template from the shared fixtures with its own script. Where that folder is
// absent the test is skipped, not failed.
TEST(ReportScriptFixtureTest, TheSalesBookletsHandlersLinkTheCompanyLogoFromItsRow) {
  const QString file =
      QStringLiteral(ZPLEXAR_SHARED_DIR "/fixtures/fr3/slc-delphi/Vendas_Carne.fr3");
  if (!QFileInfo::exists(file))
    GTEST_SKIP() << "Sin las plantillas compartidas: " << file.toStdString();
  // One row with every field the template names, for each of its datasets.
  const QStringList fields = {QStringLiteral("BAIRRO"),
                              QStringLiteral("CEP"),
                              QStringLiteral("CIDADE"),
                              QStringLiteral("CLIENTE"),
                              QStringLiteral("CNPJ"),
                              QStringLiteral("DOCUMENTO"),
                              QStringLiteral("DT_VENCIMENTO"),
                              QStringLiteral("DT_VENDA"),
                              QStringLiteral("EMPRESA"),
                              QStringLiteral("ENDERECO"),
                              QStringLiteral("ESTADO"),
                              QStringLiteral("FAX"),
                              QStringLiteral("ICONE"),
                              QStringLiteral("NOTA"),
                              QStringLiteral("NUMERO"),
                              QStringLiteral("TELEFONE"),
                              QStringLiteral("VALOR_VENCIMENTO")};
  data::TDataPacket packet;
  QVariantList row;
  for (const QString &field : fields) {
    // The field's name decides its type: DT_ is a date, VALOR an amount, and the rest are texts
    // such as "v-CLIENTE" that can be recognised on the page. Definition and value are added in
    // the same round, so the row's columns stay in line with FieldDefs.
    if (field.startsWith(QLatin1String("DT_"))) {
      packet.FieldDefs.push_back({field, TFieldType::ftDateTime});
      row.push_back(QDateTime(QDate(2024, 5, 6), QTime(0, 0)));
    } else if (field.startsWith(QLatin1String("VALOR"))) {
      packet.FieldDefs.push_back({field, TFieldType::ftFloat});
      row.push_back(12.5);
    } else {
      packet.FieldDefs.push_back({field, TFieldType::ftString, 40});
      // ICONE holds a path from another machine, which the template's handler is expected to pass
      // on to the picture.
      row.push_back(field == QLatin1String("ICONE") ? QStringLiteral("C:\\Sistema\\logo_firma.png")
                                                    : QStringLiteral("v-") + field);
    }
  }
  packet.Rows = {row};
  // Held by pointer because the wrappers and the report keep plain addresses, which must not
  // change as the vectors grow. Both vectors are declared before the report and so are destroyed
  // after it.
  std::vector<std::unique_ptr<data::TMemDataSet>> rows;
  std::vector<std::unique_ptr<TfrxDBDataset>> dataSets;
  TfrxReport report;
  // All three data sets get the same packet, with more fields than any single one may need, so the
  // template finds its columns whichever of them it asks.
  for (const char *name : {"frxDBDS_Vendas_Carne", "frxDBDS_Vendas_Cliente", "frxDBDS_empresa"}) {
    rows.push_back(std::make_unique<data::TMemDataSet>());
    rows.back()->SetData(packet);
    dataSets.push_back(std::make_unique<TfrxDBDataset>());
    dataSets.back()->Name = QString::fromLatin1(name);
    dataSets.back()->UserName = QString::fromLatin1(name);
    dataSets.back()->DataSet = rows.back().get();
    report.AddHostDataSet(dataSets.back().get());
  }
  report.LoadFromFile(file);
  ASSERT_TRUE(report.PrepareReport());
  QStringList texts;
  // The texts are joined because a field may print inside a longer memo; a search for an equal
  // entry would miss it there.
  for (const TText &text : Texts(report.PreparedPages))
    texts.append(text.Text);
  EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QStringLiteral("v-CLIENTE")));
  // The handler put the row's logo file in the picture's link; the file is
  // looked for beside the template only.
  EXPECT_TRUE(report.Warnings().contains(QStringLiteral(
      "La imagen 'C:\\Sistema\\logo_firma.png' de 'PIC_LOGODAFIRMA3' no está junto a "
      "la plantilla; no se dibuja.")))
      << report.Warnings().join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace zplexar::report
