// Report engine: expressions of the report's script language.
//
// Memo texts hold "[expression]" parts; filters, group conditions, variable
// values and query parameters are expressions too. An expression is compiled
// once into a tree and evaluated for every row through a TfrxExprHost, which
// supplies variables, dataset fields, registered functions and aggregates.
//
// The language: Pascal operators with Pascal precedence (not; * / div mod and;
// + - or xor; = <> < > <= >=), string literals in single quotes ('' is a
// quote), numbers, <Dataset."FIELD">, Dataset."FIELD", <Variable>, Variable,
// the system variables DATE, TIME, PAGE#, TOTALPAGES#, LINE# and the functions
// of the engine's library, matched without regard to case.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace zplexar::report {

class TfrxDataSet;
struct TfrxExprNode;

enum class TfrxSysVar { Date, Time, Page, TotalPages, Line };
enum class TfrxAggregateKind { Sum, Count, Avg, Min, Max };

class TfrxExpression;
class TfrxExprHost;
TfrxExpression CompileExpression(const QString &pStText, TfrxExprHost &pHost);
QVariant EvaluateExpression(const TfrxExpression &pExpression, TfrxExprHost &pHost);

/// A compiled expression. A default-constructed one evaluates to null.
class TfrxExpression {
public:
  TfrxExpression();
  ~TfrxExpression();
  TfrxExpression(const TfrxExpression &);
  TfrxExpression &operator=(const TfrxExpression &);
  bool IsNull() const { return !m_root; }
  /// True when the expression reads TOTALPAGES# (the layout then runs twice).
  bool UsesTotalPages() const { return m_usesTotalPages; }
  /// True when it calls a script routine or a host's function, which may do
  /// more than give a value.
  bool CallsOut() const { return m_callsOut; }
  /// The text it was compiled from.
  const QString &Text() const { return m_text; }
  /// When the expression is FormatFloat('<picture>', X) with a literal
  /// picture, sets pStPicture and pArgument to X and returns true; otherwise
  /// returns false and leaves both unchanged. Lets a spreadsheet keep the
  /// number behind a formatted total.
  bool FormattedNumber(QString &pStPicture, TfrxExpression &pArgument) const;

private:
  friend class TfrxExprCompiler;
  friend class TfrxExprEvaluator;
  friend class TfrxTemplateChecker; // walks the tree for names nothing defines
  friend TfrxExpression CompileExpression(const QString &, TfrxExprHost &);
  friend QVariant EvaluateExpression(const TfrxExpression &, TfrxExprHost &);
  std::shared_ptr<const TfrxExprNode> m_root;
  QString m_text;
  bool m_usesTotalPages = false;
  bool m_callsOut = false;
};

/// What expressions need from the engine.
class TfrxExprHost {
public:
  virtual ~TfrxExprHost();
  // Compile time.
  /// Parameter count of a registered (user) function; -1 when not registered.
  virtual int UserFunctionArity(const QString &pStName) = 0;
  /// Registers an aggregate met while compiling; returns its id. pStBand is
  /// the band name argument (empty: the data band the owner belongs to).
  virtual int RegisterAggregate(TfrxAggregateKind pKind, const TfrxExpression &pArgument,
                                const QString &pStBand, int pInFlags) = 0;
  // Evaluation time; each may throw rtl::Exception.
  virtual QVariant Variable(const QString &pStName) = 0;
  virtual QVariant SystemVariable(TfrxSysVar pVar) = 0;
  /// Field of a dataset; pCache (initially nullptr) may keep the resolved dataset.
  virtual QVariant Field(const QString &pStDataSet, const QString &pStField,
                         TfrxDataSet *&pCache) = 0;
  virtual QVariant CallUserFunction(const QString &pStName, QVariantList &pVaArgs) = 0;
  virtual QVariant AggregateValue(int pInId) = 0;

  // Objects and the script. The defaults are for hosts without them: no
  // local names, no routines, and every access an error naming the member.
  /// Slot of a script variable visible at this point of compiling; -1 if none.
  virtual int LocalSlot(const QString &pStName);
  /// Id of a routine of the script; -1 if none.
  virtual int ScriptRoutine(const QString &pStName);
  virtual QVariant LocalValue(int pInSlot);
  /// Calls the routine of pNode (its Slot) with pNode's arguments, which the
  /// host evaluates itself (a var parameter needs the variable, not its value).
  virtual QVariant CallScript(const TfrxExprNode &pNode);
  /// A bare name with a member after it (Name.Font): the object of that name
  /// where one exists, else what Variable gives.
  virtual QVariant ObjectName(const QString &pStName);
  /// pObject.pStName, or pObject.pStName(pArgs) when pBoCall.
  virtual QVariant Member(const QVariant &pObject, const QString &pStName,
                          const QVariantList &pArgs, bool pBoCall);
  /// pBase[pIndexes].
  virtual QVariant Index(const QVariant &pBase, const QVariantList &pIndexes);
  /// pObject.pStName := pVaValue.
  virtual void SetMember(const QVariant &pObject, const QString &pStName, const QVariant &pVaValue);
  /// pBase[pIndexes] := pVaValue.
  virtual void SetIndex(const QVariant &pBase, const QVariantList &pIndexes,
                        const QVariant &pVaValue);
};

/// Compiles pStText. Throws rtl::Exception "Error en la expresión '<text>': <why>."
TfrxExpression CompileExpression(const QString &pStText, TfrxExprHost &pHost);
/// Evaluates a compiled expression.
QVariant EvaluateExpression(const TfrxExpression &pExpression, TfrxExprHost &pHost);

/// A memo text split into literal parts and compiled "[...]" parts.
struct TfrxTextPart {
  QString Literal;
  TfrxExpression Expression; ///< null for a literal part
  /// An inline display format ("[<X> #n%2.2n]"): 'n' number, 'd' date, 'b'
  /// boolean, null for none; FormatStr as a memo's DisplayFormat holds it.
  QChar FormatKind;
  QString FormatStr;
  QChar DecimalSeparator; ///< null: the system's
};
/// Splits a memo text at its delimiters ("[" and "]" by default; nested pairs
/// and delimiters inside quoted strings do not end a part). A "[" without its
/// closing delimiter stays literal. Throws like CompileExpression.
std::vector<TfrxTextPart> CompileText(const QString &pStText, const QString &pStOpen,
                                      const QString &pStClose, TfrxExprHost &pHost);

// --- values and formatting --------------------------------------------------

/// Separators and date formats the formatting functions use. Process-wide;
/// initialised from rtl::FormatSettings() on first use, settable afterwards;
/// frxResetFormatSettings takes them again from rtl::FormatSettings().
struct TfrxFormatSettings {
  QChar DecimalSeparator = QLatin1Char('.');
  QChar ThousandSeparator = QLatin1Char(',');
  QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  QString LongTimeFormat = QStringLiteral("hh:nn:ss");
};
TfrxFormatSettings &frxFormatSettings();
void frxResetFormatSettings();

/// A value as a memo shows it without a display format (numbers as FloatToStr,
/// dates in the short date format, null as the empty text).
QString VariantToText(const QVariant &pVaValue);
/// The run-time library's Format (rtl::Format) over a script's values: each
/// converts to its directive's kind as a Variant does (any value for %s, a whole
/// number within 64 bits for %d %u %x and "*", any number for the others), with the
/// report's separators. Throws rtl::EFormatError for a directive without argument,
/// of an unknown kind, or wider than rtl::kMaxFormatField.
QString DelphiFormat(const QString &pStFormat, const QVariantList &pVaArgs);
/// Delphi's FormatFloat ("#,##0.00", "0.###", sections separated by ';').
QString DelphiFormatFloat(const QString &pStFormat, double pDoValue);
/// Delphi's FormatDateTime (d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss
/// am/pm, quoted literals, / and : as the separators).
QString DelphiFormatDateTime(const QString &pStFormat, const QDateTime &pDtValue);
/// The same for a date and a time of day: no QDateTime in local time, which
/// looks the time zone up on every value.
QString DelphiFormatDateTime(const QString &pStFormat, QDate pDtDate, QTime pDtTime);
/// Delphi's FloatToStr: up to 15 significant digits, no trailing zeros.
QString DelphiFloatToStr(double pDoValue);
/// A value converted to a number, as arithmetic takes it. Throws
/// rtl::EConvertError "'<text>' no es un valor numérico válido." for a text
/// that is not a number.
double VariantToDouble(const QVariant &pVaValue);
/// A value converted to a date-time (a number is days since 1899-12-30).
QDateTime VariantToDateTime(const QVariant &pVaValue);
/// The date and the time of day of a value, as VariantToDateTime reads it,
/// without building a date-time in local time.
void VariantToDateAndTime(const QVariant &pVaValue, QDate &pDtDate, QTime &pDtTime);
/// A value as a condition takes it: null, 0, "" and "False" are false.
bool VariantToBool(const QVariant &pVaValue);
/// True when the value is a number type (integers, floats, booleans excluded).
bool IsNumeric(const QVariant &pVaValue);

} // namespace zplexar::report
