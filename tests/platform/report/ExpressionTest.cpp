// Expressions of the report language evaluated through a report: operators,
// literals, the function library, variables and the two handlers.
#include "platform/report/Expression.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace zplexar::report {
namespace {

// Expression text goes through a report's Calc, and the tests compare the resulting text, value
// type or exception message with what is expected. The fixture gives its tests a report with a few
// declared variables; Text turns a UTF-8 expression into the text of its result. Format settings
// and global variables live outside the report, so SetUp resets them and TearDown undoes what a
// test changed. The plain TEST cases at the end use no fixture: they check that two routes to the
// same date, time or picture agree, and that memo text splits into literals and expressions.
class ExpressionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved before the next line overwrites the settings; the other way round, TearDown would put
    // the defaults back instead of what was there.
    m_saved = frxFormatSettings();
    frxFormatSettings() = TfrxFormatSettings();
    frxGlobalVariables().Clear();
    m_report.Variables.AddCategory(QStringLiteral(" Datos"));
    // A text value is itself an expression, hence the inner quotes: 'Ana' evaluates to the text
    // Ana. Saludo builds on it, so <Saludo> evaluates 'Hola ' + <Nombre> and gives "Hola Ana".
    m_report.Variables.Add(QStringLiteral("Nombre"), QStringLiteral("'Ana'"));
    m_report.Variables.Add(QStringLiteral("Saludo"), QStringLiteral("'Hola ' + <Nombre>"));
    // Stored as a date rather than as expression text. Day 5 and month 1 differ, so a picture that
    // swapped them would show in the results.
    m_report.Variables.Add(QStringLiteral("Fecha"), QDate(2024, 1, 5));
    m_report.Variables.Add(QStringLiteral("SinValor"), QString());
  }
  // Separators and global variables outlive m_report, so a test that sets a decimal comma or adds
  // P_COD_EMPR would otherwise change the results of the tests after it.
  void TearDown() override {
    frxFormatSettings() = m_saved;
    frxGlobalVariables().Clear();
  }
  // The expression is read as UTF-8 because some contain letters such as ñ. The conversion to text
  // follows the current format settings: 7 / 2 reads "3.5" by default and "3,5" once the decimal
  // separator is a comma. Exceptions from Calc pass through to the caller.
  QString Text(const char *pExpression) {
    return VariantToText(m_report.Calc(QString::fromUtf8(pExpression)));
  }
  TfrxReport m_report;
  TfrxFormatSettings m_saved;
};

// Expected holds the result text in some tables and the complete exception message in others. Both
// members are UTF-8.
struct TCase {
  const char *Expression;
  const char *Expected;
};

// Comparisons stand in parentheses because in Pascal "and", "or" and "xor" bind tighter than "<"
// or "=". "10 - 4 - 3" fixes grouping from the left: (10 - 4) - 3 is 3, while grouping from the
// right would give 9. "and" is logical between Booleans but bitwise between integers, so 6 and 3,
// binary 110 and 011, gives 2.
TEST_F(ExpressionTest, OperatorsFollowPascalPrecedence) {
  constexpr TCase cases[] = {
      {"2 + 3 * 4", "14"},
      {"(2 + 3) * 4", "20"},
      {"10 - 4 - 3", "3"},
      {"7 div 2", "3"},
      {"7 mod 3", "1"},
      {"7 / 2", "3.5"},
      {"-3 + 5", "2"},
      {"not (1 = 1)", "False"},
      {"(1 < 2) and (3 > 4)", "False"},
      {"(1 < 2) or (3 > 4)", "True"},
      {"(1 < 2) xor (3 < 4)", "False"},
      {"6 and 3", "2"},
      {"2 <> 2", "False"},
      {"2 <= 2", "True"},
      {"'abc' < 'abd'", "True"},
      {"'It''s' + ' ok'", "It's ok"},
      {"1.5e2", "150"},
      {"$FF", "255"},
      {"'a' = 'a'", "True"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expression);
    EXPECT_EQ(Text(c.Expression), QString::fromUtf8(c.Expected));
  }
}

// Round takes halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and Trunc cuts towards
// zero. Format rounds 2.675 up to 2.68 although the nearest double lies slightly below 2.675, and
// -0.001 loses its sign once it rounds to zero. In date pictures "mm" means minutes right after
// the hours and months elsewhere: with 7 / 1440 of a day added to noon, "hh mm" gives "12 07",
// while "mm hh" gives "01 12".
TEST_F(ExpressionTest, LibraryFunctionsIgnoreCaseOfTheirNames) {
  constexpr TCase cases[] = {
      {"Copy('Hola mundo', 6, 5)", "mundo"},
      {"Pos('mu', 'Hola mundo')", "6"},
      {"Pos('x', 'Hola')", "0"},
      {"Length('Año')", "3"},
      {"Trim('  a b  ')", "a b"},
      {"UpperCase('ñandú')", "ÑANDÚ"},
      {"lowercase('ABC')", "abc"},
      {"Format('%2.2n', [1234567.891])", "1,234,567.89"},
      {"Format('%2.2n', [5300000])", "5,300,000.00"},
      {"Format('%2.2f', [2.675])", "2.68"},
      {"Format('%2.2n', [-0.001])", "0.00"},
      {"Format('%s-%d', ['a', 7])", "a-7"},
      {"Format('%5.1f|', [3.14159])", "  3.1|"},
      {"FormatFloat('#,##0.00', 1234.5)", "1,234.50"},
      {"FormatFloat('0.###', 2.5)", "2.5"},
      {"FormatFloat('000', 7)", "007"},
      {"FormatDateTime('yyyy-mm-dd', <Fecha>)", "2024-01-05"},
      {"FormatDateTime('d \"de\" mmmm \"de\" yyyy', <Fecha>)", "5 de enero de 2024"},
      {"FormatDateTime('dd/mm hh:mm:ss', <Fecha> + 0.5 + 7 / 1440)", "05/01 12:07:00"},
      {"FormatDateTime('hh mm', <Fecha> + 0.5 + 7 / 1440)", "12 07"},
      {"FormatDateTime('mm hh', <Fecha> + 0.5)", "01 12"},
      {"IntToStr(42)", "42"},
      {"FloatToStr(2.5)", "2.5"},
      {"StrToInt('12') + 1", "13"},
      {"StrToFloat('2.5') * 2", "5"},
      {"DateToStr(<Fecha>)", "05/01/2024"},
      {"Abs(-3)", "3"},
      {"Round(2.5)", "2"},
      {"Round(3.5)", "4"},
      {"Trunc(-2.7)", "-2"},
      {"Int(2.7)", "2"},
      {"Frac(2.5)", "0.5"},
      {"IIF(1 > 0, 'si', 'no')", "si"},
      {"iif(1 < 0, 'si', 'no')", "no"},
      {"FormatDateTime('dd/mm/yyyy', IncMonth(<Fecha>, 2))", "05/03/2024"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expression);
    EXPECT_EQ(Text(c.Expression), QString::fromUtf8(c.Expected));
  }
}

TEST_F(ExpressionTest, DateTimeAndNowReadTheClock) {
  const QDate before = QDate::currentDate();
  const QDate today = m_report.Calc(QStringLiteral("Date")).toDate();
  // Midnight may pass between reading the clock and evaluating Date, so the day before the call
  // and the day after it are both accepted.
  EXPECT_TRUE(today == before || today == QDate::currentDate());
  // The moment itself can't be predicted, so only the type is checked: Now carries date and time,
  // Time carries a time alone.
  EXPECT_EQ(m_report.Calc(QStringLiteral("Now")).typeId(), QMetaType::QDateTime);
  EXPECT_EQ(m_report.Calc(QStringLiteral("Time")).typeId(), QMetaType::QTime);
}

// The settings change after the report is built and still take effect, both inside Format and when
// a bare number becomes text. Literals in the expression keep the point as their decimal sign
// whatever the separator: 1234.5 is read as such and written "1.234,50".
TEST_F(ExpressionTest, SeparatorsComeFromTheFormatSettings) {
  frxFormatSettings().DecimalSeparator = QLatin1Char(',');
  frxFormatSettings().ThousandSeparator = QLatin1Char('.');
  EXPECT_EQ(Text("Format('%2.2n', [1234.5])"), QStringLiteral("1.234,50"));
  EXPECT_EQ(Text("7 / 2"), QStringLiteral("3,5"));
}

// The report's Format is the run-time library's: the same directives over the same
// values write the same text, with the report's separators.
TEST_F(ExpressionTest, FormatWritesWhatTheRunTimeLibraryWrites) {
  frxFormatSettings().DecimalSeparator = QLatin1Char(',');
  frxFormatSettings().ThousandSeparator = QLatin1Char('.');
  // The run-time library takes its settings as an argument instead of reading the report's, so the
  // same separators must be set on both sides or the texts would differ for that reason alone.
  rtl::TFormatSettings settings;
  settings.DecimalSeparator = QLatin1Char(',');
  settings.ThousandSeparator = QLatin1Char('.');
  // Each row states one call twice, as report text and as a format with its arguments. The two
  // must be changed together, or the comparison is between different calls.
  const struct {
    const char *Expression;
    const char *Format;
    QVariantList Args;
  } cases[] = {
      {"Format('%.2f', [2.675])", "%.2f", {2.675}},
      {"Format('%8.3n|', [-1234567.8915])", "%8.3n|", {-1234567.8915}},
      {"Format('%m', [1234.5])", "%m", {1234.5}},
      {"Format('%.4e', [0.000123456])", "%.4e", {0.000123456}},
      {"Format('%g|%g', [1e20, 0.5])", "%g|%g", {1e20, 0.5}},
      {"Format('%.3g', [2.675])", "%.3g", {2.675}},
      {"Format('%-6d|%.4x|%u', [42, 255, 7])", "%-6d|%.4x|%u", {42, 255, 7}},
      {"Format('%1:s %0:s %s', ['a', 'b'])",
       "%1:s %0:s %s",
       {QStringLiteral("a"), QStringLiteral("b")}},
      {"Format('%*.*f', [9, 1, 2.25])", "%*.*f", {9, 1, 2.25}},
      {"Format('%5.2s|', ['abcd'])", "%5.2s|", {QStringLiteral("abcd")}},
      {"Format('100%%', [0])", "100%%", {0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Expression);
    // The expected text is computed, not written out, so this proves that the two formatters agree
    // rather than that either gives a particular text.
    EXPECT_EQ(Text(c.Expression), rtl::Format(QString::fromLatin1(c.Format), c.Args, settings));
  }
  // Script values convert where typed arguments would not.
  EXPECT_EQ(Text("Format('%s|%d|%.1f', [42, 2.0, 5])"), QStringLiteral("42|2|5,0"));
}

TEST_F(ExpressionTest, VariablesResolveThroughReportGlobalsAndHandler) {
  frxGlobalVariables().Add(QStringLiteral("P_COD_EMPR"), 7);
  QStringList asked;
  // Records each name it is asked for, and sets a value for gStCodUsua alone; for other names
  // pVaValue stays as it came.
  m_report.OnGetValue = [&asked](const QString &pStName, QVariant &pVaValue) {
    asked.append(pStName);
    if (pStName == QLatin1String("gStCodUsua"))
      pVaValue = QStringLiteral("ADMIN");
  };
  EXPECT_EQ(Text("<Saludo>"), QStringLiteral("Hola Ana"));
  EXPECT_EQ(Text("Saludo + '!'"), QStringLiteral("Hola Ana!"));
  EXPECT_EQ(Text("<P_COD_EMPR> * 2"), QStringLiteral("14"));
  EXPECT_EQ(Text("<gStCodUsua>"), QStringLiteral("ADMIN"));
  // A declared variable without value goes to the handler, which leaves it null.
  EXPECT_EQ(Text("<SinValor>"), QString());
  // The exact list shows that Saludo, Nombre and P_COD_EMPR were resolved without the handler and
  // that each remaining name was asked for once. It follows the order of the evaluations above, so
  // adding or moving one that reaches the handler changes it.
  EXPECT_EQ(asked, (QStringList{QStringLiteral("gStCodUsua"), QStringLiteral("SinValor")}));
}

TEST_F(ExpressionTest, GlobalVariableListAddsLooksUpAndClears) {
  TfrxVariables &globals = frxGlobalVariables();
  globals.BeginUpdate();
  EXPECT_TRUE(globals.Updating());
  globals.Add(QStringLiteral("A"), 1);
  // Names are compared without regard to case, so this replaces the value of "A" instead of adding
  // a second entry: the count stays 1, the index 0, and the value becomes 2.
  globals.Add(QStringLiteral("a"), 2);
  globals.EndUpdate();
  EXPECT_FALSE(globals.Updating());
  EXPECT_EQ(globals.Count(), 1);
  EXPECT_EQ(globals.IndexOf(QStringLiteral("A")), 0);
  EXPECT_EQ(globals.Lookup(QStringLiteral("A")).toInt(), 2);
  EXPECT_EQ(globals.IndexOf(QStringLiteral("B")), -1);
  globals.Clear();
  EXPECT_EQ(globals.Count(), 0);
}

TEST_F(ExpressionTest, RegisteredFunctionsReachTheHandlerWithTheirArguments) {
  m_report.AddFunction(QStringLiteral("Function Doble(pDoValor : Double) : string;"));
  // Parameters are counted by name, not by group between semicolons: "pStA, pStB : string" gives
  // two and "pBoX: Boolean" one, three in all.
  m_report.AddFunction(QStringLiteral("Function Junta(pStA, pStB : string; pBoX: Boolean):string;"),
                       QStringLiteral("Cat"), QStringLiteral("Desc"));
  // ASSERT rather than EXPECT, because the next line dereferences the result of the same lookup
  // and a null there would crash instead of failing the test.
  ASSERT_NE(m_report.FindFunction(QStringLiteral("JUNTA")), nullptr);
  EXPECT_EQ(m_report.FindFunction(QStringLiteral("junta"))->ParamCount, 3);
  EXPECT_EQ(m_report.FindFunction(QStringLiteral("Doble"))->ParamCount, 1);
  QString method;
  QVariantList received;
  // The name arrives in capitals however it was declared or called: "doble(21)" of the function
  // declared as Doble reaches this as DOBLE, which is why the comparison uses capitals. The
  // handler writes to locals of this test by reference, so it may run only while the test body
  // does.
  m_report.OnUserFunction = [&](const QString &pStMethod, QVariantList &pVaParams) -> QVariant {
    method = pStMethod;
    received = pVaParams;
    return pStMethod == QLatin1String("DOBLE") ? QVariant(pVaParams[0].toDouble() * 2)
                                               : QVariant(QStringLiteral("j"));
  };
  EXPECT_EQ(Text("doble(21)"), QStringLiteral("42"));
  EXPECT_EQ(method, QStringLiteral("DOBLE"));
  EXPECT_EQ(Text("JUNTA('x', 'y', True)"), QStringLiteral("j"));
  EXPECT_EQ(received, (QVariantList{QStringLiteral("x"), QStringLiteral("y"), true}));
}

TEST_F(ExpressionTest, BadExpressionsRaiseNamedErrors) {
  // Registered so that "Uno(1, 2)" fails on its argument count and not as an unknown name. No
  // OnUserFunction is assigned in this test, and "Uno(1)" depends on that: its count is right, and
  // it fails only because nobody attends the call.
  m_report.AddFunction(QStringLiteral("Function Uno(a: Integer): Integer;"));
  constexpr TCase cases[] = {
      {"1 +", "Error en la expresión '1 +': falta un operando."},
      {"(1 + 2", "Error en la expresión '(1 + 2': falta ')'."},
      {"'abc", "Error en la expresión ''abc': falta cerrar el texto."},
      {"Nada(1)", "Error en la expresión 'Nada(1)': función desconocida 'Nada'."},
      {"Uno(1, 2)", "Error en la expresión 'Uno(1, 2)': Uno espera 1 argumentos."},
      {"Copy('a')", "Error en la expresión 'Copy('a')': Copy no admite 1 argumentos."},
      {"1 2", "Error en la expresión '1 2': sobra '2'."},
      {"Memo1.Text", "'' no es un objeto: no tiene 'Text'."},
      {"1 / 0", "División por cero."},
      {"StrToInt('x')", "'x' no es un valor entero válido."},
      {"Uno(1)", "La función 'Uno' no tiene quién la atienda en este reporte."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expression);
    try {
      m_report.Calc(QString::fromUtf8(c.Expression));
      // Reached only when Calc returns normally; without it, an expression that stopped raising
      // its error would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message().toStdString(), std::string(c.Expected));
    }
  }
}

// The 64-bit edges: what fits is computed exactly, what does not is an error naming the
// operation, never a wrapped number; nesting and chains stop far above real templates.
TEST_F(ExpressionTest, IntegerEdgesAreExactOrErrors) {
  // The lowest value is written as -9223372036854775807 - 1 because 9223372036854775808 doesn't
  // fit as a positive integer and would be read as a floating-point number. Its remainder by -1 is
  // 0, though in C++ that same operation overflows. The square of 3037000499 needs more digits
  // than a double keeps, so it shows integer arithmetic. The length 302 is "0", the point and 300
  // decimals.
  constexpr TCase fits[] = {
      {"(-9223372036854775807 - 1) mod -1", "0"},
      {"(-9223372036854775807 - 1) div 1", "-9223372036854775808"},
      {"9223372036854775806 + 1", "9223372036854775807"},
      {"-9223372036854775807 - 1", "-9223372036854775808"},
      {"-(-9223372036854775807)", "9223372036854775807"},
      {"3037000499 * 3037000499", "9223372030926249001"},
      {"Abs(-9223372036854775807)", "9223372036854775807"},
      {"Format('%d|%x', [-9223372036854775807 - 1, 9223372036854775807])",
       "-9223372036854775808|7FFFFFFFFFFFFFFF"},
      {"Format('%5d|%-4s|%.3d', [42, 'ab', 7])", "   42|ab  |007"},
      {"Length(Format('%.300f', [0.5]))", "302"},
      {"Length(Format('%1024d', [1]))", "1024"},
      {"Length(#128512)", "2"},
      {"Round(2.5) + Trunc(-2.7)", "0"},
      {"IncMonth(Date, 1200) > Date", "True"},
  };
  for (const TCase &c : fits) {
    SCOPED_TRACE(c.Expression);
    EXPECT_EQ(Text(c.Expression), QString::fromUtf8(c.Expected));
  }
  // One character code above the 16-bit range becomes two UTF-16 units, which is why Length gives
  // 2 for it in the table above.
  EXPECT_EQ(m_report.Calc(QStringLiteral("#128512")).toString(),
            QString::fromUcs4(U"\U0001F600", 1));
  // 150 levels stay under the limit of 200, and the 900 additions below stay under the one for
  // chains, so both must still evaluate.
  EXPECT_EQ(Text(QString(QStringLiteral("(").repeated(150) + QStringLiteral("1") +
                         QStringLiteral(")").repeated(150))
                     .toUtf8()
                     .constData()),
            QStringLiteral("1"));
  EXPECT_EQ(Text((QStringLiteral("1+").repeated(900) + QStringLiteral("1")).toUtf8().constData()),
            QStringLiteral("901"));

  // Several rows sit just past a limit: width 1025 where 1024 is accepted, and character code
  // 1114112, one more than the last Unicode code point, while 55296 is a surrogate and no
  // character by itself. The width 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and
  // pass, so the check has to come before any narrowing. Operands in the messages are shown
  // already evaluated, as in -9223372036854775808 div -1.
  constexpr TCase errors[] = {
      {"9223372036854775807 + 1",
       "El resultado de 9223372036854775807 + 1 no cabe en un entero de 64 bits."},
      {"-9223372036854775807 - 2",
       "El resultado de -9223372036854775807 - 2 no cabe en un entero de 64 bits."},
      {"4611686018427387904 * 2",
       "El resultado de 4611686018427387904 * 2 no cabe en un entero de 64 bits."},
      {"(-9223372036854775807 - 1) div -1",
       "El resultado de -9223372036854775808 div -1 no cabe en un entero de 64 bits."},
      {"-(-9223372036854775807 - 1)",
       "El resultado de -(-9223372036854775808) no cabe en un entero de 64 bits."},
      {"Abs(-9223372036854775807 - 1)",
       "El valor absoluto de -9223372036854775808 no cabe en un entero de 64 bits."},
      {"1e300 div -1", "'1E+300' no cabe en un entero de 64 bits."},
      {"9223372036854775808 mod 2", "'9.22337203685478E+18' no cabe en un entero de 64 bits."},
      {"Round(-1e19)", "'-1E+19' no cabe en un entero de 64 bits."},
      {"Trunc(1e300)", "'1E+300' no cabe en un entero de 64 bits."},
      {"IntToStr(1e20)", "'1E+20' no cabe en un entero de 64 bits."},
      {"Format('%d', [1e19])", "'1E+19' no cabe en un entero de 64 bits."},
      {"Format('%x', [-1e19])", "'-1E+19' no cabe en un entero de 64 bits."},
      {"Format('%1025d', [1])",
       "El formato '%1025d' pide un ancho o una precisión mayor que 1024."},
      {"Format('%*d', [4294967297, 1])",
       "El formato '%*d' pide un ancho o una precisión mayor que 1024."},
      {"Format('%.99999999999999s', ['a'])",
       "El formato '%.99999999999999s' pide un ancho o una precisión mayor que 1024."},
      {"IncMonth(Date, 9999999999)", "IncMonth no admite 9999999999 meses."},
      {"#1114112", "Error en la expresión '#1114112': el código de carácter #1114112 no es un "
                   "carácter Unicode."},
      {"#55296", "Error en la expresión '#55296': el código de carácter #55296 no es un "
                 "carácter Unicode."},
      {"Date + 1e300", "1e+300 no es una fecha válida."},
  };
  for (const TCase &c : errors) {
    SCOPED_TRACE(c.Expression);
    try {
      const QVariant value = m_report.Calc(QString::fromUtf8(c.Expression));
      ADD_FAILURE() << "no exception: " << VariantToText(value).toStdString();
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message().toStdString(), std::string(c.Expected));
    }
  }
}

TEST_F(ExpressionTest, NestingAndChainsStopWithANamedError) {
  // Parentheses, signs, "not" and function calls share the limit of 200 levels, and 201
  // parentheses are enough to pass it. Chains of + and * have a limit of their own: 1000 additions
  // fail here, while 900 evaluate in the test before.
  const struct {
    QString Text;
    const char *Why;
  } cases[] = {
      {QStringLiteral("(").repeated(201) + QStringLiteral("1") + QStringLiteral(")").repeated(201),
       "anida más de 200 niveles"},
      {QStringLiteral("-").repeated(5000) + QStringLiteral("1"), "anida más de 200 niveles"},
      {QStringLiteral("not ").repeated(300) + QStringLiteral("1"), "anida más de 200 niveles"},
      {QStringLiteral("Abs(").repeated(300) + QStringLiteral("1") +
           QStringLiteral(")").repeated(300),
       "anida más de 200 niveles"},
      {QStringLiteral("1+").repeated(1000) + QStringLiteral("1"),
       "tiene más de 1000 operaciones encadenadas"},
      {QStringLiteral("2*").repeated(5000) + QStringLiteral("1"),
       "tiene más de 1000 operaciones encadenadas"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Why);
    try {
      m_report.Calc(c.Text);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      // The message quotes only the start of a long text.
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error en la expresión '") +
                                         c.Text.left(120) + QStringLiteral("…': ")))
          << e.Message().toStdString();
      // The ending is checked apart from the start because the start depends on the quoted text,
      // while the reason is the same for every expression that passes the same limit.
      EXPECT_TRUE(e.Message().endsWith(QString::fromUtf8(c.Why) + QLatin1Char('.')))
          << e.Message().toStdString();
    }
  }
}

TEST_F(ExpressionTest, ConversionErrorsAndFormatErrorsKeepTheirKinds) {
  // Callers can catch conversion failures by their own type, so the type is what counts here and
  // the message isn't looked at.
  EXPECT_THROW(m_report.Calc(QStringLiteral("StrToFloat('x')")), rtl::EConvertError);
  try {
    m_report.Calc(QStringLiteral("Format('%d %d', [1])"));
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EFormatError &e) {
    // Catching the specific type is part of the check: a general rtl::Exception would escape this
    // handler and fail the test. Two directives with one argument cause the error.
    EXPECT_EQ(
        e.Message(),
        QStringLiteral("El formato '%d %d' no es válido o no corresponde con los argumentos."));
  }
}

TEST_F(ExpressionTest, AddFunctionRejectsADeclarationWithoutName) {
  try {
    // The leading word "Function" is absent, so the declaration is refused on registration, before
    // any expression can call it, and the message quotes it whole.
    m_report.AddFunction(QStringLiteral("ValorEscrito(x: Extended): string;"));
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(
        e.Message(),
        QStringLiteral("Declaración de función no válida: 'ValorEscrito(x: Extended): string;'."));
  }
}

// Display formats read a value's date and time without a local date-time; they
// must agree with the date-time the functions see, day numbers included.
TEST(DateAndTimeTest, SplitValueAgreesWithTheDateTime) {
  // Dates, times, date-times, day numbers and a day number as text all go through the same
  // comparison. 2.0 - 1e-10 falls short of midnight by less than a hundredth of a millisecond, so
  // rounding the time has to carry into the date as well.
  const QVariant values[] = {
      QDate(2024, 2, 29),
      QTime(23, 59, 58, 250),
      QDateTime(QDate(1999, 12, 31), QTime(6, 30)),
      45351.0,     // 2024-02-29
      45351.75,    // 18:00
      -1.25,       // 29 December 1899, 06:00
      2.0 - 1e-10, // rounds up to the next midnight
      QStringLiteral("36526.5"),
  };
  for (const QVariant &value : values) {
    QDate date;
    QTime time;
    VariantToDateAndTime(value, date, time);
    const QDateTime expected = VariantToDateTime(value);
    EXPECT_EQ(date, expected.date()) << value.toString().toStdString();
    EXPECT_EQ(time, expected.time()) << value.toString().toStdString();
    // The picture shows weekday and milliseconds too, so both overloads must agree on every part,
    // such as the 250 ms of the second value.
    EXPECT_EQ(DelphiFormatDateTime(QStringLiteral("dddd dd/mm/yyyy hh:nn:ss.zzz"), date, time),
              DelphiFormatDateTime(QStringLiteral("dddd dd/mm/yyyy hh:nn:ss.zzz"), expected));
  }
  QDate date;
  QTime time;
  // Fixed values, since the loop shows only that both ways agree. The whole part, -1, steps back
  // one day from 30 December 1899; the fraction still counts forward from midnight, so 0.25 is
  // 06:00 on the 29th. Plain subtraction would give 18:00 on the 28th.
  VariantToDateAndTime(-1.25, date, time);
  EXPECT_EQ(date, QDate(1899, 12, 29));
  EXPECT_EQ(time, QTime(6, 0));
}

// The numeric date pictures of listings have a short way of their own; a
// picture that starts with an empty quoted literal takes the general one.
TEST(DateAndTimeTest, NumericDatePicturesAgreeWithTheGeneralWay) {
  const char *const pictures[] = {"dd/mm/yyyy", "d/m/yy",          "yyyy-mm-dd", "DD.MM.YYYY",
                                  "mm/dd/yyyy", "d-m-y",           "yyyymmdd",   "dd, mm yyyy",
                                  "d/mmm/yyyy", "dd/mm/yyyy hh:nn"};
  // Single-digit days and months tell "d" from "dd", and the year 987 shows what "yyyy" does with
  // three digits.
  const QDate dates[] = {QDate(2010, 1, 5), QDate(1999, 12, 31), QDate(987, 3, 4),
                         QDate(2024, 2, 29), QDate(2000, 10, 10)};
  const QTime time(14, 7, 9);
  for (const char *picture : pictures) {
    for (const QDate &date : dates) {
      SCOPED_TRACE(std::string(picture) + " " + date.toString(Qt::ISODate).toStdString());
      const QString format = QString::fromLatin1(picture);
      // The empty quoted literal adds nothing to the output, so both calls must write the same
      // text although the second takes the other route.
      EXPECT_EQ(DelphiFormatDateTime(format, date, time),
                DelphiFormatDateTime(QStringLiteral("''") + format, date, time));
    }
  }
  // Agreement alone would also hold if both ways made the same mistake, so a few texts are written
  // out. "yyyy" doesn't pad the year: 987 stays "987".
  EXPECT_EQ(DelphiFormatDateTime(QStringLiteral("dd/mm/yyyy"), QDate(2010, 1, 5), time),
            QStringLiteral("05/01/2010"));
  EXPECT_EQ(DelphiFormatDateTime(QStringLiteral("d/m/yy"), QDate(1999, 12, 31), time),
            QStringLiteral("31/12/99"));
  EXPECT_EQ(DelphiFormatDateTime(QStringLiteral("yyyy-mm-dd"), QDate(987, 3, 4), time),
            QStringLiteral("987-03-04"));
}

TEST(MemoTextTest, SplitsAtDelimitersRespectingQuotesAndNesting) {
  TfrxReport report;
  // The text "5" is evaluated as an expression and gives a number, so <V> * 2 is 10.
  report.Variables.Add(QStringLiteral("V"), QStringLiteral("5"));
  struct TTextCase {
    const char *Text;
    const char *Expected;
  };
  // Delimiters inside a quoted text don't close the expression, so '[x]' comes out whole. An
  // opening bracket that is never closed stays as literal text, and two adjacent expressions are
  // joined as text, giving "55" and not 10.
  constexpr TTextCase cases[] = {
      {"Total: [<V> * 2] u.", "Total: 10 u."},
      {"[IIF(<V> > 1, '[x]', 'y')]", "[x]"},
      {"sin cierre [<V>", "sin cierre [<V>"},
      {"[<V>][<V>]", "55"},
  };
  for (const TTextCase &c : cases) {
    SCOPED_TRACE(c.Text);
    // Evaluated the way a memo is: literal parts kept, expressions replaced.
    QString result;
    // A minimal host for compiling and evaluating: only Variable gives a real answer, and the rest
    // return fixed or empty values that these cases don't depend on. IIF works although
    // UserFunctionArity answers -1 for every name, so library functions don't need the host to
    // know them. It keeps a reference to the report, which must outlive it.
    struct THost : TfrxExprHost {
      TfrxReport &Report;
      explicit THost(TfrxReport &r) : Report(r) {}
      int UserFunctionArity(const QString &) override { return -1; }
      int RegisterAggregate(TfrxAggregateKind, const TfrxExpression &, const QString &,
                            int) override {
        return 0;
      }
      QVariant Variable(const QString &pStName) override {
        // Putting the name back in angle brackets and passing it to Calc lets the report resolve
        // and evaluate it, so V arrives as its value and not as its stored text.
        return Report.Calc(QStringLiteral("<%1>").arg(pStName));
      }
      QVariant SystemVariable(TfrxSysVar) override { return {}; }
      QVariant Field(const QString &, const QString &, TfrxDataSet *&) override { return {}; }
      QVariant CallUserFunction(const QString &, QVariantList &) override { return {}; }
      QVariant AggregateValue(int) override { return {}; }
    } host(report);
    // Parts come in text order, and a null Expression marks a literal. The same host serves to
    // compile and to evaluate, so names mean the same in both steps.
    for (const TfrxTextPart &part :
         CompileText(QString::fromUtf8(c.Text), QStringLiteral("["), QStringLiteral("]"), host))
      result += part.Expression.IsNull() ? part.Literal
                                         : VariantToText(EvaluateExpression(part.Expression, host));
    EXPECT_EQ(result, QString::fromUtf8(c.Expected));
  }
}

} // namespace
} // namespace zplexar::report
