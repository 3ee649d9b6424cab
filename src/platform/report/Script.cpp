/*
 * Compiles the Pascal-like script of a report template into a tree of statements and runs that
 * tree. TfrxScriptCompiler reads the text once and turns names into slot numbers with the help of
 * TfrxScript. TfrxScriptRunner walks the tree and keeps no state of its own, so both work on one
 * shared TfrxScriptProgram that holds declarations, variable cells, call frames and the stack of
 * with objects. Expressions are parsed and evaluated by outside functions that call back into
 * TfrxScript, which answers from the script or passes the question to its host. Compiling and
 * setting the globals happen in the constructor, before RunMain or a handler call.
 */
#include "platform/report/Script.h"

#include "platform/report/ExprTree.h"
#include "platform/report/ScriptStringList.h"

#include <QDateTime>
#include <QScopeGuard>

#include <cmath>

namespace zplexar::report {

using rtl::Exception;

namespace {

// An error already located in the script: it is not wrapped again.
class EScriptError : public Exception {
public:
  // The first argument is the finished message with its place, the second the bare reason. For an
  // unsupported construct the second is just the name of that construct.
  EScriptError(const QString &pStMessage, QString pStRaw)
      : Exception(pStMessage), Raw(std::move(pStRaw)) {}
  // A try..except of the script stores this text as LastError, so ExceptionMessage and a bare
  // raise give the reason without line and column. A later wrap then adds one place, not two.
  QString Raw; // the message without the place
};

// A fixed-size array of the script, with its lower bound.
struct TfrxScriptArray {
  // Script index of Items[0]. For array[5..7] Low is 5, so script index 6 is Items[1].
  int Low = 0;
  QVariantList Items;
};

} // namespace
} // namespace zplexar::report

// The macro has to stand outside the namespace, and before the first fromValue or fromType that
// uses the type, which is why the namespace is closed and opened again around these two lines.
Q_DECLARE_METATYPE(zplexar::report::TfrxObjectRef)
Q_DECLARE_METATYPE(zplexar::report::TfrxScriptArray)

namespace zplexar::report {

QVariant ObjectValue(const TfrxObjectRef &pRef) {
  return QVariant::fromValue(pRef);
}

// Gives null for a variant of another type, an invalid one included, so callers use it as a type
// test too. The pointer leads into the variant's own storage: it is good only while pVaValue lives
// and keeps its value.
const TfrxObjectRef *ObjectOf(const QVariant &pVaValue) {
  if (pVaValue.metaType() != QMetaType::fromType<TfrxObjectRef>())
    return nullptr;
  return static_cast<const TfrxObjectRef *>(pVaValue.constData());
}

namespace {

// One int carries both kinds of slot: below this base it counts within the current frame, from the
// base on it counts in Globals. Slot 1048576 + 2 is Globals[2], slot 2 is the third cell of the
// running routine.
constexpr int kGlobalBase = 1 << 20;

// Located puts a period after the reason, and messages from elsewhere may already end in one or
// more; without this they would be doubled.
QString WithoutPeriod(QString pStText) {
  while (pStText.endsWith(QLatin1Char('.')))
    pStText.chop(1);
  return pStText;
}

// pInPos is an offset into pStText. The reason goes in last, and the place is worked out here from
// the offset, so statements need to keep no more than one number.
QString Located(const QString &pStText, qsizetype pInPos, const QString &pStWhy) {
  int line = 0, column = 0;
  LineColumn(pStText, pInPos, line, column);
  return QStringLiteral("Error en el guion (línea %1, columna %2): %3.")
      .arg(line)
      .arg(column)
      .arg(WithoutPeriod(pStWhy));
}

// Any means that values are kept as they come, with no conversion. It is also what TypeByName
// gives for a type name it does not know.
enum class TVarType { Any, Int, Float, String, Bool, DateTime, Array };

struct TVarDecl {
  QString Name;
  TVarType Type = TVarType::Any;
  TVarType ElementType = TVarType::Any; // Array
  // The default bounds form an empty range, so a declaration that sets none would give an array
  // without elements. Both bounds are inclusive.
  int Low = 0, High = -1;               // Array
  // Null when there is no initial value. Names declared together share this node, but it is
  // evaluated once for each of them.
  TNodePtr Init;
  bool IsConst = false;
};

struct TParamDecl {
  QString Name;
  bool ByRef = false;
  TVarType Type = TVarType::Any;
};

// Inc to Insert are statements rather than function calls because they write into one of their
// arguments. An expression yields just a value, while these need a target node that Assign can
// store to.
enum class TStmtKind {
  Block,
  Assign,
  Call,
  If,
  Case,
  For,
  While,
  Repeat,
  With,
  TryExcept,
  TryFinally,
  Exit,
  Break,
  Continue,
  Raise,
  Inc,
  Dec,
  DecodeDate,
  DecodeTime,
  Delete,
  Insert
};

// Declared ahead because TCaseArm owns a statement while TStmt holds a vector of arms; the owning
// pointer can be named before the type is complete.
struct TStmt;
using TStmtPtr = std::unique_ptr<TStmt>;

// The second node of a label is null for a single value. "1, 5..8:" gives two labels: (1, null)
// and (5, 8).
struct TCaseArm {
  std::vector<std::pair<TNodePtr, TNodePtr>> Labels; // second set for a range
  TStmtPtr Body;
};

// One struct serves every kind of statement, and which fields are filled depends on Kind.
// ExecInner relies on the parser having set them, for example Args[0] for Delete.
struct TStmt {
  // A parser function that changes Kind later, as for try, must do so before the statement is
  // returned.
  TStmtKind Kind = TStmtKind::Block;
  // Offset into the script text, used to place errors and aborts.
  qsizetype Pos = 0;
  // For keeps its counter in Target, the start in Value and the end in Value2. Insert keeps the
  // string in Target, the position in Value and the text to insert in Value2. A Call has its whole
  // call expression in Value.
  TNodePtr Target, Value, Value2;
  bool Down = false;
  std::vector<TStmtPtr> Body; // Block, Repeat, Try parts, case else
  // The statements after except or after finally; Kind tells which.
  std::vector<TStmtPtr> Other;
  // Then is also the body of for, while and with. Either pointer is null for an empty statement,
  // as in "if a then else b", so it is tested before it is run.
  TStmtPtr Then, Else;
  std::vector<TCaseArm> Arms;
  // The objects of a with, the output variables of DecodeDate and DecodeTime, or the count of
  // Delete.
  std::vector<TNodePtr> Args;
};

// The cells of a call lie in a fixed order: parameters, then the result of a function, then
// locals. A function with 2 parameters and 3 locals has its result in slot 2, locals from slot 3
// and 6 slots in all; a procedure with the same lists has locals from slot 2 and 5 slots.
// LocalSlot, SlotType and Call all depend on this order.
struct TRoutine {
  QString Name;
  bool IsFunction = false;
  TVarType ResultType = TVarType::Any;
  std::vector<TParamDecl> Params;
  std::vector<TVarDecl> Locals;
  // Null after a forward declaration until the definition is parsed. Call refuses to run a routine
  // that still has none.
  TStmtPtr Body;
  qsizetype Pos = 0;
  int ResultSlot() const { return IsFunction ? static_cast<int>(Params.size()) : -1; }
  int LocalBase() const { return static_cast<int>(Params.size()) + (IsFunction ? 1 : 0); }
  int SlotCount() const { return LocalBase() + static_cast<int>(Locals.size()); }
};

using TCell = std::shared_ptr<QVariant>;

// Cells are shared pointers so that a var parameter can point at the very cell of the caller's
// variable, in another frame or among the globals.
struct TFrame {
  const TRoutine *Routine = nullptr;
  std::vector<TCell> Cells;
};

// How a statement ended. Anything but Normal travels up through Run and ExecInner: loops take
// Break and Continue, while Exit passes through them and ends at Call.
enum class TFlow { Normal, Break, Continue, Exit };

QVariant DefaultOf(const TVarDecl &pDecl);

QVariant DefaultOf(TVarType pType) {
  switch (pType) {
  case TVarType::Int:
    return 0;
  case TVarType::Float:
    return 0.0;
  case TVarType::String:
    return QString();
  case TVarType::Bool:
    return false;
  case TVarType::DateTime:
    // Day zero of Delphi's TDateTime.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
  default:
    return {};
  }
}

// An array gets one default for each index from Low to High, so array[1..3] of Integer starts as
// three zeros with Low 1. Elements exist from the start, which lets Index and Assign treat an
// index outside the list as an error.
QVariant DefaultOf(const TVarDecl &pDecl) {
  if (pDecl.Type != TVarType::Array)
    return DefaultOf(pDecl.Type);
  TfrxScriptArray array;
  array.Low = pDecl.Low;
  for (int i = pDecl.Low; i <= pDecl.High; ++i)
    array.Items.append(DefaultOf(pDecl.ElementType));
  return QVariant::fromValue(array);
}

// A value as a variable of the type holds it.
QVariant Convert(const QVariant &pVaValue, TVarType pType) {
  switch (pType) {
  case TVarType::Int: {
    // Whole numbers are passed on untouched. Going through a double would lose digits of 64-bit
    // values above 2^53.
    if (pVaValue.typeId() == QMetaType::Int || pVaValue.typeId() == QMetaType::LongLong)
      return pVaValue;
    const double value = VariantToDouble(pVaValue);
    // Rounds to the nearest whole number, in the default mode with halves to the even one: 2.5
    // gives 2 and 3.5 gives 4, as Pascal's Round does.
    const qint64 whole = static_cast<qint64>(std::nearbyint(value));
    // The result is a plain int where it fits and stays 64-bit where it does not, so a large value
    // is not cut to 32 bits.
    if (whole >= INT_MIN && whole <= INT_MAX)
      return static_cast<int>(whole);
    return whole;
  }
  case TVarType::Float:
    return VariantToDouble(pVaValue);
  case TVarType::String:
    return VariantToText(pVaValue);
  case TVarType::Bool:
    return VariantToBool(pVaValue);
  case TVarType::DateTime:
    // An unset value becomes day zero, so a date variable does not end up holding an invalid
    // variant.
    if (!pVaValue.isValid() || pVaValue.isNull())
      return DefaultOf(TVarType::DateTime);
    return VariantToDateTime(pVaValue);
  // Any and Array. Assign and Call give values of type Any through here unchanged.
  default:
    return pVaValue;
  }
}

// The integer types collapse into one, so their widths are not enforced: a Byte variable can hold
// 300. Names missing from the table, such as Variant, give Any, so an unknown type name is no
// error.
TVarType TypeByName(const QString &pStName) {
  const QString name = pStName.toLower();
  static const QHash<QString, TVarType> types = {
      {QStringLiteral("integer"), TVarType::Int},
      {QStringLiteral("longint"), TVarType::Int},
      {QStringLiteral("cardinal"), TVarType::Int},
      {QStringLiteral("word"), TVarType::Int},
      {QStringLiteral("byte"), TVarType::Int},
      {QStringLiteral("smallint"), TVarType::Int},
      {QStringLiteral("shortint"), TVarType::Int},
      {QStringLiteral("int64"), TVarType::Int},
      {QStringLiteral("longword"), TVarType::Int},
      {QStringLiteral("real"), TVarType::Float},
      {QStringLiteral("double"), TVarType::Float},
      {QStringLiteral("extended"), TVarType::Float},
      {QStringLiteral("single"), TVarType::Float},
      {QStringLiteral("currency"), TVarType::Float},
      {QStringLiteral("string"), TVarType::String},
      {QStringLiteral("ansistring"), TVarType::String},
      {QStringLiteral("widestring"), TVarType::String},
      {QStringLiteral("char"), TVarType::String},
      {QStringLiteral("widechar"), TVarType::String},
      {QStringLiteral("unicodestring"), TVarType::String},
      {QStringLiteral("boolean"), TVarType::Bool},
      {QStringLiteral("tdatetime"), TVarType::DateTime},
      {QStringLiteral("tdate"), TVarType::DateTime},
      {QStringLiteral("ttime"), TVarType::DateTime}};
  return types.value(name, TVarType::Any);
}

// These words cannot be names, and meeting one ends a list of declarations in ParseVars. Words
// such as exit, inc or raise are not listed, because ParseStatement recognizes them itself.
bool IsReserved(const QString &pStWord) {
  static const QStringList words = {
      QStringLiteral("begin"),    QStringLiteral("end"),       QStringLiteral("var"),
      QStringLiteral("const"),    QStringLiteral("procedure"), QStringLiteral("function"),
      QStringLiteral("type"),     QStringLiteral("if"),        QStringLiteral("then"),
      QStringLiteral("else"),     QStringLiteral("case"),      QStringLiteral("of"),
      QStringLiteral("for"),      QStringLiteral("to"),        QStringLiteral("downto"),
      QStringLiteral("do"),       QStringLiteral("while"),     QStringLiteral("repeat"),
      QStringLiteral("until"),    QStringLiteral("with"),      QStringLiteral("try"),
      QStringLiteral("except"),   QStringLiteral("finally"),   QStringLiteral("uses"),
      QStringLiteral("label"),    QStringLiteral("goto"),      QStringLiteral("asm"),
      QStringLiteral("otherwise")};
  return words.contains(pStWord, Qt::CaseInsensitive);
}

} // namespace

struct TfrxScriptProgram {
  // Positions throughout the tree are offsets into this text, and the compiler holds a reference
  // to it, so it must stay unchanged once compiling has begun.
  QString Text;
  std::vector<TVarDecl> Globals;
  // Call nodes hold an index into this list, and frames hold a pointer to the routine. Entries are
  // therefore not removed or reordered, and each routine is allocated on its own so that growth of
  // the list does not move it.
  std::vector<std::unique_ptr<TRoutine>> Routines;
  std::vector<TStmtPtr> Main;
  // Compiling
  TRoutine *Compiling = nullptr; // Not owned.
  // Set while the left side of an assignment is parsed. In that state a function's own name means
  // its result, not a call to itself; LocalSlot makes the choice.
  bool ParsingTarget = false;
  // Above zero while the body of a with is parsed. A name unknown to the script may then be a
  // member of the with object, which cannot be settled before the script runs.
  int WithDepth = 0;
  // Running
  std::vector<TCell> GlobalCells;
  // The last frame is the running routine. The list is empty while the main block or the initial
  // values of globals are being evaluated from outside a routine.
  std::vector<TFrame> Frames;
  // Objects of the open with statements, innermost last, which is why lookups go through it
  // backwards.
  std::vector<QVariant> With;
  // The reason of the last error that a try..except caught. It stays after the except part has
  // ended.
  QString LastError;
  // Counts over the life of the program object, across RunMain and later handler calls, so the
  // step limit holds for their sum.
  qint64 Steps = 0;
  QElapsedTimer Timer;
  qsizetype CurrentPos = 0;

  // Compares without regard to case and gives the first match or -1. The index is what call nodes
  // store as their slot.
  int FindRoutine(const QString &pStName) const {
    for (size_t i = 0; i < Routines.size(); ++i)
      if (Routines[i]->Name.compare(pStName, Qt::CaseInsensitive) == 0)
        return static_cast<int>(i);
    return -1;
  }
};

// --- compiling --------------------------------------------------------------

class TfrxScriptCompiler {
public:
  TfrxScriptCompiler(TfrxScript &pScript, TfrxScriptProgram &pProgram)
      : m_script(pScript), m_p(pProgram), m_text(pProgram.Text) {}

  // Takes declarations in whatever order they come, up to the main block. Names are resolved while
  // parsing, so a routine or variable has to be declared above its use; forward exists for
  // routines that call each other.
  void Compile() {
    SkipBlanks();
    if (AcceptWord("program")) {
      Identifier();
      Expect(";");
    }
    for (;;) {
      SkipBlanks();
      // A script of declarations alone is valid: Main stays empty and the routines can still be
      // called as handlers.
      if (AtEnd())
        return;
      const qsizetype at = m_pos;
      const QString word = PeekWord().toLower();
      if (word == QLatin1String("var")) {
        AcceptWord("var");
        ParseVars(m_p.Globals, false);
      } else if (word == QLatin1String("const")) {
        AcceptWord("const");
        ParseVars(m_p.Globals, true);
      } else if (word == QLatin1String("procedure") || word == QLatin1String("function")) {
        ParseRoutine();
      } else if (word == QLatin1String("begin")) {
        m_p.Main = ParseBlock();
        // The closing period is optional.
        Accept(".");
        // Whatever follows the final "end." is not part of the program.
        return;
      } else if (word == QLatin1String("uses") || word == QLatin1String("type") ||
                 word == QLatin1String("label") || word == QLatin1String("class")) {
        Unsupported(at, word);
      } else {
        Fail(at, QStringLiteral("se esperaba 'begin' y se encontró '%1'").arg(Token()));
      }
    }
  }

private:
  // Being noreturn, it lets callers go on without a return or a null test after a failed check.
  [[noreturn]] void Fail(qsizetype pInPos, const QString &pStWhy) const {
    throw EScriptError(Located(m_text, pInPos, pStWhy), pStWhy);
  }
  [[noreturn]] void Unsupported(qsizetype pInPos, const QString &pStConstruct) const {
    int line = 0, column = 0;
    LineColumn(m_text, pInPos, line, column);
    throw EScriptError(QStringLiteral("El guion de la plantilla usa '%1' (línea %2, columna %3), "
                                      "que no está soportado.")
                           .arg(pStConstruct)
                           .arg(line)
                           .arg(column),
                       pStConstruct);
  }

  bool AtEnd() const { return m_pos >= m_text.size(); }
  // Gives a null character past the end, so callers may look ahead without testing the length
  // first.
  QChar Peek(qsizetype pInAhead = 0) const {
    return m_pos + pInAhead < m_text.size() ? m_text[m_pos + pInAhead] : QChar();
  }
  static bool IsIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
  static bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

  // Blanks and comments can alternate, so it goes round until neither follows. A comment that is
  // not closed swallows the rest of the script. Directives such as {$R+} go the same way as
  // comments in braces.
  void SkipBlanks() {
    for (;;) {
      while (!AtEnd() && Peek().isSpace())
        ++m_pos;
      if (AtEnd())
        return;
      if (Peek() == QLatin1Char('{')) {
        const qsizetype end = m_text.indexOf(QLatin1Char('}'), m_pos);
        m_pos = end < 0 ? m_text.size() : end + 1;
      } else if (Peek() == QLatin1Char('(') && Peek(1) == QLatin1Char('*')) {
        // The search starts behind the opening pair. From m_pos + 1 the star of "(*" could serve
        // as the start of "*)", and "(*)" would count as a finished comment.
        const qsizetype end = m_text.indexOf(QLatin1String("*)"), m_pos + 2);
        m_pos = end < 0 ? m_text.size() : end + 2;
      } else if (Peek() == QLatin1Char('/') && Peek(1) == QLatin1Char('/')) {
        const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_pos);
        // Stops at the line break itself, which the next round skips as a blank.
        m_pos = end < 0 ? m_text.size() : end;
      } else {
        return;
      }
    }
  }

  // Moves past blanks but not past the word. Callers rely on this: after it m_pos is at the start
  // of the word, so adding the word's length consumes it. Empty when the next token is not a name.
  QString PeekWord() {
    SkipBlanks();
    if (AtEnd() || !IsIdentStart(Peek()))
      return {};
    qsizetype end = m_pos;
    while (end < m_text.size() && IsIdentChar(m_text[end]))
      ++end;
    return m_text.mid(m_pos, end - m_pos);
  }

  // The next token as the user sees it, for messages.
  QString Token() {
    SkipBlanks();
    if (AtEnd())
      return QStringLiteral("fin del guion");
    const QString word = PeekWord();
    return word.isEmpty() ? QString(Peek()) : word;
  }

  // Compares the whole word, so "to" does not match the start of "total". On failure nothing but
  // blanks has been consumed, which allows one alternative to be tried after another.
  bool AcceptWord(const char *pWord) {
    if (PeekWord().compare(QLatin1String(pWord), Qt::CaseInsensitive) != 0)
      return false;
    m_pos += static_cast<qsizetype>(qstrlen(pWord));
    return true;
  }
  void ExpectWord(const char *pWord) {
    if (!AcceptWord(pWord))
      Fail(
          m_pos,
          QStringLiteral("se esperaba '%1' y se encontró '%2'").arg(QLatin1String(pWord), Token()));
  }
  bool Accept(const char *pSymbol) {
    SkipBlanks();
    const QLatin1String symbol(pSymbol);
    // Near the end of the text the slice is shorter than the symbol, so the comparison fails
    // without a separate length test.
    if (QStringView(m_text).mid(m_pos, symbol.size()) != symbol)
      return false;
    // ":" is not the start of ":=", nor "." of "..".
    if (symbol == QLatin1String(":") && Peek(1) == QLatin1Char('='))
      return false;
    if (symbol == QLatin1String(".") && Peek(1) == QLatin1Char('.'))
      return false;
    m_pos += symbol.size();
    return true;
  }
  void Expect(const char *pSymbol) {
    if (!Accept(pSymbol))
      Fail(m_pos, QStringLiteral("se esperaba '%1' y se encontró '%2'")
                      .arg(QLatin1String(pSymbol), Token()));
  }
  // Takes the next word as a name and refuses reserved words, so a missing name is reported here
  // and not somewhere later.
  QString Identifier() {
    const QString word = PeekWord();
    if (word.isEmpty() || IsReserved(word))
      Fail(m_pos, QStringLiteral("se esperaba un nombre y se encontró '%1'").arg(Token()));
    m_pos += word.size();
    return word;
  }

  // Hands the text to the expression parser, which starts at pos and leaves pos behind what it
  // read. The parser asks m_script about names, so Compiling, ParsingTarget and WithDepth must be
  // right before this call. m_pos moves only on success; on failure the place reported is where
  // the parser stopped.
  TNodePtr Expression() {
    SkipBlanks();
    qsizetype pos = m_pos;
    try {
      TNodePtr node = ParseScriptExpression(m_text, pos, m_script);
      m_pos = pos;
      return node;
    } catch (const EScriptError &) {
      // This error already carries its place; passing it to Fail would add a second one.
      throw;
    } catch (const Exception &e) {
      Fail(pos, e.Message());
    }
  }

  TVarDecl ParseType(const QString &pStName) {
    TVarDecl decl;
    decl.Name = pStName;
    const qsizetype at = m_pos;
    if (AcceptWord("array")) {
      // An array without bounds is refused, since the cells of an array are created from its
      // bounds.
      if (!Accept("["))
        Unsupported(at, QStringLiteral("array of"));
      const TNodePtr low = Expression();
      Expect("..");
      const TNodePtr high = Expression();
      Expect("]");
      ExpectWord("of");
      // The size must be known while parsing, so a bound has to be a constant node already at this
      // point.
      if (low->Op != TOp::Const || high->Op != TOp::Const)
        Fail(at, QStringLiteral("los límites de una matriz deben ser constantes"));
      decl.Type = TVarType::Array;
      decl.Low = low->Value.toInt();
      decl.High = high->Value.toInt();
      // Limits the memory one declaration can take. The test is on the difference, so
      // array[0..100000] with its 100001 elements still passes.
      if (decl.High - decl.Low > 100000 || decl.High < decl.Low)
        Fail(at, QStringLiteral("los límites de la matriz no son válidos"));
      // The element type is parsed by the same function, but just its kind is kept.
      decl.ElementType = ParseType(pStName).Type;
      return decl;
    }
    const QString word = PeekWord();
    if (word.compare(QLatin1String("record"), Qt::CaseInsensitive) == 0 ||
        word.compare(QLatin1String("class"), Qt::CaseInsensitive) == 0 ||
        word.compare(QLatin1String("set"), Qt::CaseInsensitive) == 0)
      Unsupported(at, word);
    const QString type = Identifier();
    decl.Type = TypeByName(type);
    // String[20]: the length does not matter here.
    if (Accept("[")) {
      Expression();
      Expect("]");
    }
    return decl;
  }

  // Reads declarations until something that cannot start one, usually a reserved word such as
  // begin or procedure. That word is left for the caller. Serves globals and locals, and both var
  // and const.
  void ParseVars(std::vector<TVarDecl> &pList, bool pBoConst) {
    for (;;) {
      const QString word = PeekWord();
      if (word.isEmpty() || IsReserved(word))
        return;
      QStringList names{Identifier()};
      while (Accept(","))
        names.append(Identifier());
      // A constant may leave out its type; it then stays Any and takes the type of its value. A
      // variable must have one.
      TVarDecl decl;
      if (Accept(":"))
        decl = ParseType(names.first());
      else if (!pBoConst)
        Fail(m_pos, QStringLiteral("se esperaba ':' y se encontró '%1'").arg(Token()));
      if (Accept("="))
        decl.Init = Expression();
      else if (pBoConst)
        Fail(m_pos, QStringLiteral("se esperaba '=' y se encontró '%1'").arg(Token()));
      decl.IsConst = pBoConst;
      Expect(";");
      // Names are added after the initial value has been parsed. "B: Integer = A" can thus use an
      // A declared before it, but a declaration cannot refer to itself.
      for (const QString &name : names) {
        decl.Name = name;
        pList.push_back(decl);
      }
    }
  }

  // Parses a routine or a forward declaration and enters it in Routines. On the way it builds the
  // parameter list, on which the slot numbers of the body depend.
  void ParseRoutine() {
    const qsizetype at = m_pos;
    const bool isFunction = AcceptWord("function");
    if (!isFunction)
      ExpectWord("procedure");
    auto routine = std::make_unique<TRoutine>();
    routine->Name = Identifier();
    routine->IsFunction = isFunction;
    routine->Pos = at;
    // A period right after the name means a method of a class, as in TForm.Click.
    if (Peek() == QLatin1Char('.'))
      Unsupported(at, QStringLiteral("método de clase"));
    if (Accept("(")) {
      if (!Accept(")")) {
        do {
          // Just var and out share the caller's cell. const is accepted and then handled as an
          // ordinary value parameter.
          bool byRef = false;
          if (AcceptWord("var") || AcceptWord("out"))
            byRef = true;
          else
            AcceptWord("const");
          QStringList names{Identifier()};
          while (Accept(","))
            names.append(Identifier());
          TVarType type = TVarType::Any;
          if (Accept(":")) {
            const qsizetype typeAt = m_pos;
            if (PeekWord().compare(QLatin1String("array"), Qt::CaseInsensitive) == 0)
              Unsupported(typeAt, QStringLiteral("parámetro de tipo array"));
            type = TypeByName(Identifier());
          }
          if (Accept("="))
            Unsupported(m_pos, QStringLiteral("parámetro con valor por omisión"));
          for (const QString &name : names)
            routine->Params.push_back({name, byRef, type});
        } while (Accept(";"));
        Expect(")");
      }
    }
    if (isFunction) {
      Expect(":");
      routine->ResultType = TypeByName(Identifier());
    }
    Expect(";");
    if (AcceptWord("forward")) {
      Expect(";");
      // The entry without a body gives the routine its index, so calls that come before the
      // definition can already be compiled. A repeated forward is dropped.
      if (m_p.FindRoutine(routine->Name) < 0)
        m_p.Routines.push_back(std::move(routine));
      return;
    }
    TRoutine *target = nullptr;
    // The definition is moved into the entry made by forward. Index and address stay the same, so
    // calls compiled in between still reach it. An entry that already has a body means a second
    // definition.
    if (const int existing = m_p.FindRoutine(routine->Name); existing >= 0) {
      target = m_p.Routines[static_cast<size_t>(existing)].get();
      if (target->Body)
        Fail(at, QStringLiteral("la rutina '%1' está declarada dos veces").arg(routine->Name));
      *target = std::move(*routine);
    } else {
      // Entered before the body is parsed, so that the routine can call itself.
      m_p.Routines.push_back(std::move(routine));
      target = m_p.Routines.back().get();
    }
    // From here on LocalSlot finds the parameters and locals of this routine. The parameters must
    // be complete by now, as the slots of result and locals follow from their number.
    m_p.Compiling = target;
    // Also clears the pointer when an error leaves the function, so later names are not looked up
    // in a finished routine.
    auto done = qScopeGuard([this] { m_p.Compiling = nullptr; });
    // Sections of var and const may repeat and mix. Each adds to the same list of locals, so slots
    // are given in the order of the text.
    for (;;) {
      const QString word = PeekWord().toLower();
      if (word == QLatin1String("var")) {
        AcceptWord("var");
        ParseVars(target->Locals, false);
      } else if (word == QLatin1String("const")) {
        AcceptWord("const");
        ParseVars(target->Locals, true);
      } else if (word == QLatin1String("procedure") || word == QLatin1String("function")) {
        Unsupported(m_pos, QStringLiteral("rutina anidada"));
      } else {
        break;
      }
    }
    auto body = std::make_unique<TStmt>();
    body->Kind = TStmtKind::Block;
    body->Pos = m_pos;
    body->Body = ParseBlock();
    target->Body = std::move(body);
    Expect(";");
  }

  // Consumes begin and end but not what follows, since that differs: a period after the main
  // block, a semicolon after a routine, and either or neither after a nested block.
  std::vector<TStmtPtr> ParseBlock() {
    ExpectWord("begin");
    std::vector<TStmtPtr> statements = ParseSequence();
    ExpectWord("end");
    return statements;
  }

  // Tells whether a list of statements can end here. It accepts the closing word of any construct;
  // the caller then demands the one it needs, so "repeat ... end" fails at that point.
  bool AtTerminator() {
    SkipBlanks();
    const QString word = PeekWord().toLower();
    return AtEnd() || word == QLatin1String("end") || word == QLatin1String("until") ||
           word == QLatin1String("except") || word == QLatin1String("finally") ||
           word == QLatin1String("else") || word == QLatin1String("otherwise");
  }

  // Empty statements, as in "a;;b", come back as null and are left out. Run depends on this,
  // because it executes the list without testing for null.
  std::vector<TStmtPtr> ParseSequence() {
    std::vector<TStmtPtr> statements;
    for (;;) {
      if (TStmtPtr statement = ParseStatement())
        statements.push_back(std::move(statement));
      if (Accept(";"))
        continue;
      if (!AtTerminator())
        Fail(m_pos, QStringLiteral("se esperaba ';' y se encontró '%1'").arg(Token()));
      return statements;
    }
  }

  TStmtPtr Make(TStmtKind pKind, qsizetype pInPos) {
    auto statement = std::make_unique<TStmt>();
    statement->Kind = pKind;
    statement->Pos = pInPos;
    return statement;
  }

  // A variable, property or element that can be assigned.
  TNodePtr Target() {
    // Lets the function's own name stand for its result, so Inc(F) inside F works on the result.
    m_p.ParsingTarget = true;
    auto reset = qScopeGuard([this] { m_p.ParsingTarget = false; });
    const qsizetype at = m_pos;
    TNodePtr node = Expression();
    // Passes variables, properties and elements, and within a with also a name that is resolved at
    // run time. Whether a variable is a constant is not tested here but in Assign.
    if (node->Op != TOp::Local && node->Op != TOp::Member && node->Op != TOp::Index &&
        !(node->Op == TOp::Variable && m_p.WithDepth > 0))
      Fail(at, QStringLiteral("no se puede asignar a esta expresión"));
    return node;
  }

  TStmtPtr ParseStatement() {
    SkipBlanks();
    const qsizetype at = m_pos;
    // Nesting is bounded so that no script can exhaust the stack.
    if (++m_depth > 200)
      Fail(at, QStringLiteral("las instrucciones están anidadas demasiado"));
    auto leave = qScopeGuard([this] { --m_depth; });
    // An empty statement is legal before a semicolon or a closing word, so callers must expect
    // null.
    if (AtEnd() || Peek() == QLatin1Char(';') || AtTerminator())
      return nullptr;
    const QString word = PeekWord().toLower();
    if (word == QLatin1String("begin")) {
      TStmtPtr block = Make(TStmtKind::Block, at);
      block->Body = ParseBlock();
      return block;
    }
    if (word == QLatin1String("if")) {
      AcceptWord("if");
      TStmtPtr statement = Make(TStmtKind::If, at);
      statement->Value = Expression();
      ExpectWord("then");
      statement->Then = ParseStatement();
      // The inner statement is parsed first and takes an else that follows it. In "if a then if b
      // then x else y" the else therefore belongs to "if b".
      if (AcceptWord("else"))
        statement->Else = ParseStatement();
      return statement;
    }
    if (word == QLatin1String("case"))
      return ParseCase();
    if (word == QLatin1String("for")) {
      AcceptWord("for");
      TStmtPtr statement = Make(TStmtKind::For, at);
      const qsizetype varAt = m_pos;
      statement->Target = Target();
      // A property or element cannot be a counter; it has to be a plain variable with a slot.
      if (statement->Target->Op != TOp::Local)
        Fail(varAt, QStringLiteral("la variable de control debe ser una variable del guion"));
      Expect(":=");
      statement->Value = Expression();
      if (AcceptWord("downto"))
        statement->Down = true;
      else
        ExpectWord("to");
      statement->Value2 = Expression();
      ExpectWord("do");
      statement->Then = ParseStatement();
      return statement;
    }
    if (word == QLatin1String("while")) {
      AcceptWord("while");
      TStmtPtr statement = Make(TStmtKind::While, at);
      statement->Value = Expression();
      ExpectWord("do");
      statement->Then = ParseStatement();
      return statement;
    }
    if (word == QLatin1String("repeat")) {
      AcceptWord("repeat");
      TStmtPtr statement = Make(TStmtKind::Repeat, at);
      statement->Body = ParseSequence();
      ExpectWord("until");
      statement->Value = Expression();
      return statement;
    }
    if (word == QLatin1String("with")) {
      AcceptWord("with");
      TStmtPtr statement = Make(TStmtKind::With, at);
      // The objects are parsed before WithDepth rises, so the body is the first part in which bare
      // names count as possible members.
      do
        statement->Args.push_back(Expression());
      while (Accept(","));
      ExpectWord("do");
      m_p.WithDepth += 1;
      auto leave = qScopeGuard([this] { m_p.WithDepth -= 1; });
      statement->Then = ParseStatement();
      return statement;
    }
    if (word == QLatin1String("try")) {
      AcceptWord("try");
      // The kind is provisional: whether this is except or finally shows only after the statements
      // of the try have been read.
      TStmtPtr statement = Make(TStmtKind::TryExcept, at);
      statement->Body = ParseSequence();
      if (AcceptWord("finally")) {
        statement->Kind = TStmtKind::TryFinally;
      } else {
        ExpectWord("except");
        // An except part handles every error alike, so handlers for particular classes are refused
        // rather than ignored.
        if (PeekWord().compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
          Unsupported(m_pos, QStringLiteral("on ... do"));
      }
      statement->Other = ParseSequence();
      ExpectWord("end");
      return statement;
    }
    if (word == QLatin1String("exit") || word == QLatin1String("break") ||
        word == QLatin1String("continue")) {
      m_pos += word.size();
      TStmtPtr statement = Make(word == QLatin1String("exit")    ? TStmtKind::Exit
                                : word == QLatin1String("break") ? TStmtKind::Break
                                                                 : TStmtKind::Continue,
                                at);
      // A value makes sense only where there is a result slot. ExecInner relies on this test when
      // it builds the target for that slot.
      if (statement->Kind == TStmtKind::Exit && Accept("(")) {
        if (!m_p.Compiling || !m_p.Compiling->IsFunction)
          Fail(at, QStringLiteral("Exit con valor fuera de una función"));
        statement->Value = Expression();
        Expect(")");
      }
      return statement;
    }
    if (word == QLatin1String("raise")) {
      AcceptWord("raise");
      TStmtPtr statement = Make(TStmtKind::Raise, at);
      // Two forms are taken: raise alone, which throws the last caught error again, and raise
      // Exception.Create(text). Words are compared whole, so CreateFmt is refused as unsupported.
      if (PeekWord().compare(QLatin1String("Exception"), Qt::CaseInsensitive) == 0) {
        const qsizetype raiseAt = m_pos;
        Identifier();
        if (!Accept(".") || !AcceptWord("Create") || !Accept("("))
          Unsupported(raiseAt, QStringLiteral("raise"));
        statement->Value = Expression();
        Expect(")");
      } else if (!AtTerminator() && Peek() != QLatin1Char(';')) {
        Unsupported(m_pos, QStringLiteral("raise ") + Token());
      }
      return statement;
    }
    if (word == QLatin1String("goto") || word == QLatin1String("asm") ||
        word == QLatin1String("label"))
      Unsupported(at, word);
    if (word == QLatin1String("inc") || word == QLatin1String("dec"))
      return ParseIncDec(word == QLatin1String("inc") ? TStmtKind::Inc : TStmtKind::Dec, at);
    if (word == QLatin1String("decodedate") || word == QLatin1String("decodetime"))
      return ParseDecode(word == QLatin1String("decodedate"), at);
    if (word == QLatin1String("delete") || word == QLatin1String("insert"))
      return ParseStringEdit(word == QLatin1String("delete"), at);

    // Whether this is an assignment or a call is not known until ":=" is or is not found, so the
    // left side is parsed first and judged afterwards.
    const TNodePtr target = Target0();
    if (Accept(":=")) {
      TStmtPtr statement = Make(TStmtKind::Assign, at);
      statement->Target = target;
      if (target->Op != TOp::Local && target->Op != TOp::Member && target->Op != TOp::Index &&
          !(target->Op == TOp::Variable && m_p.WithDepth > 0))
        Fail(at, QStringLiteral("no se puede asignar a esta expresión"));
      if (target->Op == TOp::Member && target->IsCall)
        Fail(at, QStringLiteral("no se puede asignar a una llamada"));
      statement->Value = Expression();
      return statement;
    }
    // A call statement must be something that can be called. A variable or a sum standing alone
    // means that ":=" was forgotten, and the message says so.
    switch (target->Op) {
    case TOp::Script:
    case TOp::User:
    case TOp::Builtin:
    case TOp::Member:
      break;
    case TOp::Variable:
      // Within a with, the bare name may be a method of the object, which ExecInner finds out when
      // it runs.
      if (m_p.WithDepth > 0)
        break;
      Fail(at, QStringLiteral("procedimiento desconocido '%1'").arg(target->Name));
    default:
      Fail(m_pos, QStringLiteral("se esperaba ':=' y se encontró '%1'").arg(Token()));
    }
    TStmtPtr statement = Make(TStmtKind::Call, at);
    statement->Value = target;
    return statement;
  }

  // The left side of an assignment or a call statement.
  TNodePtr Target0() {
    // Needed before it is clear that an assignment follows; otherwise "F := 1" inside function F
    // would be read as a call to F.
    m_p.ParsingTarget = true;
    auto reset = qScopeGuard([this] { m_p.ParsingTarget = false; });
    return Expression();
  }

  TStmtPtr ParseIncDec(TStmtKind pKind, qsizetype pInAt) {
    // Skips the word itself, inc or dec. The caller has just looked at it, so m_pos is still at
    // its first letter.
    m_pos += 3;
    TStmtPtr statement = Make(pKind, pInAt);
    Expect("(");
    statement->Target = Target();
    if (Accept(","))
      statement->Value = Expression();
    Expect(")");
    return statement;
  }

  TStmtPtr ParseDecode(bool pBoDate, qsizetype pInAt) {
    // Both words have ten letters.
    m_pos += 10;
    TStmtPtr statement = Make(pBoDate ? TStmtKind::DecodeDate : TStmtKind::DecodeTime, pInAt);
    Expect("(");
    statement->Value = Expression();
    // Year, month and day for a date; hour, minute, second and millisecond for a time. ExecInner
    // matches these targets with its list of parts by position.
    for (int i = 0; i < (pBoDate ? 3 : 4); ++i) {
      Expect(",");
      statement->Args.push_back(Target());
    }
    Expect(")");
    return statement;
  }

  // Delete(S, Index, Count) and Insert(Text, S, Index).
  TStmtPtr ParseStringEdit(bool pBoDelete, qsizetype pInAt) {
    m_pos += 6;
    TStmtPtr statement = Make(pBoDelete ? TStmtKind::Delete : TStmtKind::Insert, pInAt);
    Expect("(");
    if (pBoDelete) {
      statement->Target = Target();
    } else {
      // The arguments come in another order than in Delete: the inserted text first, then the
      // string that is changed.
      statement->Value2 = Expression();
      Expect(",");
      statement->Target = Target();
    }
    Expect(",");
    statement->Value = Expression();
    if (pBoDelete) {
      Expect(",");
      statement->Args.push_back(Expression());
    }
    Expect(")");
    return statement;
  }

  TStmtPtr ParseCase() {
    const qsizetype at = m_pos;
    AcceptWord("case");
    TStmtPtr statement = Make(TStmtKind::Case, at);
    statement->Value = Expression();
    ExpectWord("of");
    for (;;) {
      SkipBlanks();
      if (AcceptWord("else") || AcceptWord("otherwise")) {
        // The else part takes a list of statements up to end, while an arm takes a single
        // statement.
        statement->Body = ParseSequence();
        ExpectWord("end");
        return statement;
      }
      if (AcceptWord("end"))
        return statement;
      TCaseArm arm;
      do {
        // Labels are kept as expressions and evaluated when the case runs. They need not be
        // constants.
        TNodePtr low = Expression();
        TNodePtr high;
        if (Accept(".."))
          high = Expression();
        arm.Labels.emplace_back(std::move(low), std::move(high));
      } while (Accept(","));
      Expect(":");
      arm.Body = ParseStatement();
      statement->Arms.push_back(std::move(arm));
      // The semicolon may be left out before end or else, but not between two arms.
      if (!Accept(";")) {
        SkipBlanks();
        const QString word = PeekWord().toLower();
        if (word != QLatin1String("end") && word != QLatin1String("else") &&
            word != QLatin1String("otherwise"))
          Fail(m_pos, QStringLiteral("se esperaba ';' y se encontró '%1'").arg(Token()));
      }
    }
  }

  TfrxScript &m_script;
  TfrxScriptProgram &m_p;
  const QString &m_text;
  qsizetype m_pos = 0;
  // Number of ParseStatement calls now open. Nested statements parse each other recursively, so
  // this is also a measure of the stack in use.
  int m_depth = 0;
};

// --- running ----------------------------------------------------------------

class TfrxScriptRunner {
public:
  // Holds just references into the script, so TfrxScript makes a fresh one for each call, even in
  // the middle of a run, and they all see the same frames and globals.
  explicit TfrxScriptRunner(TfrxScript &pScript)
      : m_script(pScript), m_p(*pScript.m_program), m_limits(pScript.m_limits) {}

  // Stops at the first statement that does not end normally and hands the reason up, so what
  // follows a Break or Exit is skipped.
  TFlow Run(const std::vector<TStmtPtr> &pStatements) {
    for (const TStmtPtr &statement : pStatements) {
      const TFlow flow = Exec(*statement);
      if (flow != TFlow::Normal)
        return flow;
    }
    return TFlow::Normal;
  }

  // Counts the step, then gives errors a place. The innermost statement wraps the error, and the
  // statements around it let it pass, so the message names the line that failed and not the block
  // around it.
  TFlow Exec(const TStmt &pStmt) {
    Step(pStmt);
    try {
      return ExecInner(pStmt);
    } catch (const EScriptAbort &) {
      // An abort must leave the script as it is; turned into an ordinary script error, it could be
      // caught by try..except.
      throw;
    } catch (const EScriptError &) {
      throw;
    } catch (const Exception &e) {
      throw EScriptError(Located(m_p.Text, pStmt.Pos, e.Message()), e.Message());
    }
  }

  QVariant Eval(const TNodePtr &pNode) { return EvaluateNode(*pNode, m_script); }

  // Returns the shared pointer and not the value, so that Call can share the cell with a var
  // parameter. For slots below the base the answer depends on the current frame: the same number
  // means another variable after a call.
  TCell &Cell(int pInSlot) {
    if (pInSlot >= kGlobalBase)
      return m_p.GlobalCells.at(static_cast<size_t>(pInSlot - kGlobalBase));
    return m_p.Frames.back().Cells.at(static_cast<size_t>(pInSlot));
  }

  // Follows the order of the cells: parameters, result, locals. It must agree with LocalSlot,
  // which gave out the numbers.
  TVarType SlotType(int pInSlot) const {
    if (pInSlot >= kGlobalBase) {
      const TVarDecl &decl = m_p.Globals.at(static_cast<size_t>(pInSlot - kGlobalBase));
      return decl.Type;
    }
    const TRoutine &routine = *m_p.Frames.back().Routine;
    const auto slot = static_cast<size_t>(pInSlot);
    if (slot < routine.Params.size())
      return routine.Params[slot].Type;
    if (pInSlot == routine.ResultSlot())
      return routine.ResultType;
    return routine.Locals.at(slot - static_cast<size_t>(routine.LocalBase())).Type;
  }

  bool IsConstSlot(int pInSlot) const {
    if (pInSlot >= kGlobalBase)
      return m_p.Globals.at(static_cast<size_t>(pInSlot - kGlobalBase)).IsConst;
    const TRoutine &routine = *m_p.Frames.back().Routine;
    // Parameters and the result lie below LocalBase and count as variables.
    if (pInSlot < routine.LocalBase())
      return false;
    return routine.Locals.at(static_cast<size_t>(pInSlot - routine.LocalBase())).IsConst;
  }

  // Stores a value that has already been evaluated. Each kind of target goes its own way:
  // variables into their cell, elements of script arrays and strings in place, the rest through
  // the host.
  void Assign(const TNodePtr &pTarget, const QVariant &pVaValue) {
    switch (pTarget->Op) {
    case TOp::Local: {
      if (IsConstSlot(pTarget->Slot))
        throw Exception(QStringLiteral("'%1' es una constante").arg(pTarget->Name));
      const TVarType type = SlotType(pTarget->Slot);
      // Elements are set one by one; a whole array cannot be replaced, which keeps its bounds and
      // length as declared.
      if (type == TVarType::Array)
        throw Exception(
            QStringLiteral("no se puede asignar la matriz '%1' completa").arg(pTarget->Name));
      *Cell(pTarget->Slot) = Convert(pVaValue, type);
      return;
    }
    case TOp::Member:
      m_script.SetMember(Eval(pTarget->Args[0]), pTarget->Name, pVaValue);
      return;
    case TOp::Index: {
      QVariantList indexes;
      for (size_t i = 1; i < pTarget->Args.size(); ++i)
        indexes.append(Eval(pTarget->Args[i]));
      const TNodePtr &base = pTarget->Args[0];
      if (base->Op == TOp::Local) {
        // Works on the cell itself. Eval would give a copy of the array or string, and the change
        // would be lost with it.
        QVariant &value = *Cell(base->Slot);
        if (value.metaType() == QMetaType::fromType<TfrxScriptArray>()) {
          auto *array = static_cast<TfrxScriptArray *>(value.data());
          // For array[1..3] index 3 gives 2, the last element, while index 4 gives 3, which equals
          // the size and is refused.
          const qint64 index = VariantToDouble(indexes.value(0)) - array->Low;
          if (indexes.size() != 1 || index < 0 || index >= array->Items.size())
            throw Exception(QStringLiteral("índice fuera de los límites de '%1'").arg(base->Name));
          array->Items[index] = pVaValue;
          return;
        }
        if (value.typeId() == QMetaType::QString) {
          QString text = value.toString();
          // Strings count from 1 in the script: S[2] of 'abc' is position 1, the 'b'.
          const qint64 index = static_cast<qint64>(VariantToDouble(indexes.value(0))) - 1;
          if (indexes.size() != 1 || index < 0 || index >= text.size())
            throw Exception(QStringLiteral("índice fuera de los límites de '%1'").arg(base->Name));
          const QString c = VariantToText(pVaValue);
          // One character is replaced by one, so the length stays the same. An empty value writes
          // a space, and of a longer text the first character is taken.
          text[index] = c.isEmpty() ? QChar(' ') : c[0];
          value = text;
          return;
        }
      }
      m_script.SetIndex(Eval(base), indexes, pVaValue);
      return;
    }
    case TOp::Variable:
      // Goes from the innermost with object outwards and assigns to the first one that has the
      // name. Reading the member first is the test for that.
      for (auto it = m_p.With.rbegin(); it != m_p.With.rend(); ++it) {
        try {
          m_script.m_host.Member(*it, pTarget->Name, {}, false);
        } catch (const Exception &) {
          continue;
        }
        m_script.SetMember(*it, pTarget->Name, pVaValue);
        return;
      }
      throw Exception(QStringLiteral("identificador desconocido '%1'").arg(pTarget->Name));
    default:
      throw Exception(QStringLiteral("no se puede asignar a esta expresión"));
    }
  }

  TFlow ExecInner(const TStmt &pStmt) {
    switch (pStmt.Kind) {
    case TStmtKind::Block:
      return Run(pStmt.Body);
    case TStmtKind::Assign:
      // The value is evaluated before the object and the indexes of the target.
      Assign(pStmt.Target, Eval(pStmt.Value));
      return TFlow::Normal;
    case TStmtKind::Call:
      if (pStmt.Value->Op == TOp::Variable) {
        // A method of a with object named alone (with Engine do NewPage).
        for (auto it = m_p.With.rbegin(); it != m_p.With.rend(); ++it) {
          try {
            m_script.Member(*it, pStmt.Value->Name, {}, true);
            return TFlow::Normal;
          } catch (const EScriptAbort &) {
            throw;
          } catch (const Exception &) {
            continue;
          }
        }
        throw Exception(QStringLiteral("procedimiento desconocido '%1'").arg(pStmt.Value->Name));
      }
      Eval(pStmt.Value);
      return TFlow::Normal;
    case TStmtKind::If:
      if (VariantToBool(Eval(pStmt.Value)))
        return pStmt.Then ? Exec(*pStmt.Then) : TFlow::Normal;
      return pStmt.Else ? Exec(*pStmt.Else) : TFlow::Normal;
    case TStmtKind::Case: {
      // Evaluated once, while labels are evaluated in turn until one fits. The first match wins,
      // so of two overlapping ranges the later one is not reached.
      const QVariant selector = Eval(pStmt.Value);
      for (const TCaseArm &arm : pStmt.Arms)
        for (const auto &[low, high] : arm.Labels) {
          // A range includes both ends: with 5..8 the selectors 5 and 8 match.
          const bool match = high ? CompareValues(selector, Eval(low)) >= 0 &&
                                        CompareValues(selector, Eval(high)) <= 0
                                  : CompareValues(selector, Eval(low)) == 0;
          if (match)
            return arm.Body ? Exec(*arm.Body) : TFlow::Normal;
        }
      // No arm fitted. Without an else part the list is empty and nothing happens.
      return Run(pStmt.Body);
    }
    case TStmtKind::For: {
      // Both bounds are taken once, before the first pass, and lose their fraction: 2.9 counts as
      // 2. If the start is already past the end, the body is not run and the counter keeps its old
      // value.
      const qint64 from = static_cast<qint64>(VariantToDouble(Eval(pStmt.Value)));
      const qint64 to = static_cast<qint64>(VariantToDouble(Eval(pStmt.Value2)));
      for (qint64 i = from; pStmt.Down ? i >= to : i <= to; i += pStmt.Down ? -1 : 1) {
        Assign(pStmt.Target, i);
        // Counted on every pass, so that a loop with an empty body also reaches the limits.
        Step(pStmt);
        const TFlow flow = pStmt.Then ? Exec(*pStmt.Then) : TFlow::Normal;
        if (flow == TFlow::Break)
          break;
        if (flow == TFlow::Exit)
          return flow;
        // The body may change the counter, as Pascal allows.
        i = static_cast<qint64>(VariantToDouble(Eval(pStmt.Target)));
      }
      return TFlow::Normal;
    }
    case TStmtKind::While:
      while (VariantToBool(Eval(pStmt.Value))) {
        // Counts the pass even if the body is empty, as "while True do;" would otherwise never
        // end.
        Step(pStmt);
        const TFlow flow = pStmt.Then ? Exec(*pStmt.Then) : TFlow::Normal;
        if (flow == TFlow::Break)
          break;
        if (flow == TFlow::Exit)
          return flow;
      }
      return TFlow::Normal;
    case TStmtKind::Repeat:
      for (;;) {
        Step(pStmt);
        // The body runs before the first test. A Continue ends the pass and still goes on to the
        // until condition.
        const TFlow flow = Run(pStmt.Body);
        if (flow == TFlow::Break)
          break;
        if (flow == TFlow::Exit)
          return flow;
        if (VariantToBool(Eval(pStmt.Value)))
          break;
      }
      return TFlow::Normal;
    case TStmtKind::With: {
      const size_t depth = m_p.With.size();
      // Brings the stack back to its old height on every way out, errors and Exit included.
      auto restore = qScopeGuard([this, depth] { m_p.With.resize(depth); });
      // Objects are pushed one at a time, so in "with A, B do" the expression B is evaluated with
      // A already open and may be a member of it.
      for (const TNodePtr &object : pStmt.Args) {
        const QVariant value = Eval(object);
        if (!ObjectOf(value))
          throw Exception(QStringLiteral("with necesita un objeto"));
        m_p.With.push_back(value);
      }
      return pStmt.Then ? Exec(*pStmt.Then) : TFlow::Normal;
    }
    case TStmtKind::TryExcept: {
      // Heights at entry. The error may come from calls and with blocks deeper down, while the
      // except part must run in the frame and with the objects of this statement.
      const size_t frames = m_p.Frames.size();
      const size_t withDepth = m_p.With.size();
      try {
        return Run(pStmt.Body);
      } catch (const EScriptAbort &) {
        // A script cannot catch an abort; otherwise a try inside a loop could ignore the limits.
        throw;
      } catch (const EScriptError &e) {
        // Located errors are remembered without their place, which belongs to the message for the
        // user of the report.
        m_p.LastError = e.Raw;
      } catch (const Exception &e) {
        m_p.LastError = e.Message();
      }
      m_p.Frames.resize(frames);
      m_p.With.resize(withDepth);
      return Run(pStmt.Other);
    }
    case TStmtKind::TryFinally: {
      TFlow flow = TFlow::Normal;
      try {
        flow = Run(pStmt.Body);
      } catch (const EScriptAbort &) {
        // An abort skips the finally part, so no more of the script is run after a limit has been
        // passed.
        throw;
      } catch (const Exception &) {
        // The finally part runs and then the same error goes on. If this part itself fails, its
        // error takes the place of the first.
        Run(pStmt.Other);
        throw;
      }
      const TFlow after = Run(pStmt.Other);
      // An Exit or Break inside the try still gets here, so the finally part runs before it takes
      // effect. If that part leaves with a flow of its own, that one wins.
      return after != TFlow::Normal ? after : flow;
    }
    case TStmtKind::Exit:
      // The value goes to the result slot first; the flow then ends the routine, and Call reads
      // the result from there.
      if (pStmt.Value)
        Assign(ResultTarget(), Eval(pStmt.Value));
      return TFlow::Exit;
    case TStmtKind::Break:
      return TFlow::Break;
    case TStmtKind::Continue:
      return TFlow::Continue;
    case TStmtKind::Raise:
      // Thrown without a place; Exec adds the place of this statement and keeps the text as the
      // bare reason.
      if (pStmt.Value)
        throw Exception(VariantToText(Eval(pStmt.Value)));
      throw Exception(m_p.LastError.isEmpty() ? QStringLiteral("Excepción del guion")
                                              : m_p.LastError);
    case TStmtKind::Inc:
    case TStmtKind::Dec: {
      const QVariant current = Eval(pStmt.Target);
      const qint64 amount =
          pStmt.Value ? static_cast<qint64>(VariantToDouble(Eval(pStmt.Value))) : 1;
      const qint64 value = static_cast<qint64>(VariantToDouble(current)) +
                           (pStmt.Kind == TStmtKind::Inc ? amount : -amount);
      // Stays a plain int while it fits and becomes 64-bit beyond that, in the same way as
      // Convert.
      Assign(pStmt.Target, value >= INT_MIN && value <= INT_MAX ? QVariant(static_cast<int>(value))
                                                                : QVariant(value));
      return TFlow::Normal;
    }
    case TStmtKind::DecodeDate:
    case TStmtKind::DecodeTime: {
      const QDateTime value = VariantToDateTime(Eval(pStmt.Value));
      const QList<int> parts =
          pStmt.Kind == TStmtKind::DecodeDate
              ? QList<int>{value.date().year(), value.date().month(), value.date().day()}
              : QList<int>{value.time().hour(), value.time().minute(), value.time().second(),
                           value.time().msec()};
      for (size_t i = 0; i < pStmt.Args.size(); ++i)
        Assign(pStmt.Args[i], parts[static_cast<qsizetype>(i)]);
      return TFlow::Normal;
    }
    case TStmtKind::Delete: {
      QString text = VariantToText(Eval(pStmt.Target));
      const qint64 index = static_cast<qint64>(VariantToDouble(Eval(pStmt.Value))) - 1;
      const qint64 count = static_cast<qint64>(VariantToDouble(Eval(pStmt.Args[0])));
      // A start outside the string or a count of zero or less changes nothing, and a count that is
      // too large removes up to the end. Delete of 3 from position 2 turns 'abcdef' into 'aef'.
      if (index >= 0 && index < text.size() && count > 0)
        text.remove(index, count);
      Assign(pStmt.Target, text);
      return TFlow::Normal;
    }
    case TStmtKind::Insert: {
      QString text = VariantToText(Eval(pStmt.Target));
      // Positions outside are moved to the nearest end: into 'abc', position 0 inserts at the
      // front and position 10 at index 3, behind the last character.
      const qint64 index = std::clamp<qint64>(
          static_cast<qint64>(VariantToDouble(Eval(pStmt.Value))) - 1, 0, text.size());
      text.insert(index, VariantToText(Eval(pStmt.Value2)));
      Assign(pStmt.Target, text);
      return TFlow::Normal;
    }
    }
    return TFlow::Normal;
  }

  // Makes a target node for the result, so that Exit(value) goes through Assign with the same
  // conversion as "Result := value". Valid only while a function is running; the parser refuses
  // Exit with a value elsewhere.
  TNodePtr ResultTarget() const {
    auto node = std::make_shared<TfrxExprNode>();
    node->Op = TOp::Local;
    node->Slot = m_p.Frames.back().Routine->ResultSlot();
    node->Name = QStringLiteral("Result");
    return node;
  }

  // Called for each statement and for each pass of a loop. These are the places where a running
  // script can be stopped.
  void Step(const TStmt &pStmt) {
    m_p.CurrentPos = pStmt.Pos;
    if (++m_p.Steps > m_limits.MaxSteps)
      Abort(pStmt, QStringLiteral("El guion superó el límite de %1 pasos").arg(m_limits.MaxSteps));
    // The clock is read once in 1024 steps to keep steps cheap. A single long call into the host
    // is not interrupted; its time shows at a later check.
    if ((m_p.Steps & 1023) == 0 && m_p.Timer.elapsed() > m_limits.MaxMilliseconds)
      Abort(pStmt, QStringLiteral("El guion superó el tiempo permitido de %1 s")
                       .arg(m_limits.MaxMilliseconds / 1000));
  }

  // Throws EScriptAbort, which the handlers for script errors let through up to the caller of the
  // script.
  [[noreturn]] void Abort(const TStmt &pStmt, const QString &pStWhy) const {
    int line = 0, column = 0;
    LineColumn(m_p.Text, pStmt.Pos, line, column);
    throw EScriptAbort(
        QStringLiteral("%1 (línea %2, columna %3).").arg(pStWhy).arg(line).arg(column));
  }

  // Calls a routine; pArgs are the argument nodes (nullptr when pValues are given).
  QVariant Call(const TRoutine &pRoutine, const std::vector<TNodePtr> *pArgs,
                const QVariantList &pValues) {
    if (!pRoutine.Body)
      throw Exception(
          QStringLiteral("la rutina '%1' está declarada pero no definida").arg(pRoutine.Name));
    const size_t count = pArgs ? pArgs->size() : static_cast<size_t>(pValues.size());
    if (count != pRoutine.Params.size())
      throw Exception(
          QStringLiteral("%1 espera %2 argumentos").arg(pRoutine.Name).arg(pRoutine.Params.size()));
    // Ends runaway recursion before the real stack is used up. With a limit of 100 the hundredth
    // nested call still runs and the next one aborts.
    if (static_cast<int>(m_p.Frames.size()) >= m_limits.MaxDepth)
      throw EScriptAbort(
          QStringLiteral("El guion superó la profundidad de llamadas permitida (%1) en '%2'.")
              .arg(m_limits.MaxDepth)
              .arg(pRoutine.Name));
    // The frame is filled here but pushed later, because the arguments must be evaluated in the
    // caller's frame, which has to stay the last one until then.
    TFrame frame;
    frame.Routine = &pRoutine;
    frame.Cells.resize(static_cast<size_t>(pRoutine.SlotCount()));
    std::vector<std::pair<TNodePtr, size_t>> copyBack; // var arguments that are properties
    for (size_t i = 0; i < count; ++i) {
      const TParamDecl &param = pRoutine.Params[i];
      if (pArgs && param.ByRef) {
        const TNodePtr &arg = (*pArgs)[i];
        if (arg->Op == TOp::Local) {
          // Caller and routine now share one cell, so a change is visible to both at once. No
          // conversion takes place here.
          frame.Cells[i] = Cell(arg->Slot);
          continue;
        }
        if (arg->Op != TOp::Member && arg->Op != TOp::Index)
          throw Exception(QStringLiteral("el parámetro var '%1' de %2 necesita una variable")
                              .arg(param.Name, pRoutine.Name));
        // A property or element has no cell to share. The routine works on a temporary one, and
        // its final value is written back after the call.
        frame.Cells[i] = std::make_shared<QVariant>(Convert(Eval(arg), param.Type));
        copyBack.emplace_back(arg, i);
        continue;
      }
      // With ready values and no argument nodes a var parameter is treated like the others: what
      // the routine stores in it does not reach the caller.
      const QVariant value = pArgs ? Eval((*pArgs)[i]) : pValues[static_cast<qsizetype>(i)];
      frame.Cells[i] = std::make_shared<QVariant>(Convert(value, param.Type));
    }
    // The result starts with the default of its type, so a function that sets none returns 0, an
    // empty text and so on.
    if (pRoutine.IsFunction)
      frame.Cells[static_cast<size_t>(pRoutine.ResultSlot())] =
          std::make_shared<QVariant>(DefaultOf(pRoutine.ResultType));
    for (size_t i = 0; i < pRoutine.Locals.size(); ++i)
      frame.Cells[static_cast<size_t>(pRoutine.LocalBase()) + i] =
          std::make_shared<QVariant>(DefaultOf(pRoutine.Locals[i]));
    m_p.Frames.push_back(std::move(frame));
    const size_t depth = m_p.Frames.size();
    // Removes the frame if the body or an initial value throws. The values of var properties are
    // then not written back.
    auto pop = qScopeGuard([this, depth] { m_p.Frames.resize(depth - 1); });
    // Initial values come after the push, since they may use the parameters and the locals
    // declared before them.
    for (size_t i = 0; i < pRoutine.Locals.size(); ++i)
      if (pRoutine.Locals[i].Init)
        *m_p.Frames.back().Cells[static_cast<size_t>(pRoutine.LocalBase()) + i] =
            Convert(Eval(pRoutine.Locals[i].Init), pRoutine.Locals[i].Type);
    // The returned flow is dropped: an Exit ends this routine and must not reach the caller's
    // statements.
    Exec(*pRoutine.Body);
    QVariant result;
    if (pRoutine.IsFunction)
      result = *m_p.Frames.back().Cells[static_cast<size_t>(pRoutine.ResultSlot())];
    // Copied out while the frame still exists.
    std::vector<QVariant> outs;
    for (const auto &[arg, index] : copyBack)
      outs.push_back(*m_p.Frames.back().Cells[index]);
    // The frame is removed by hand because the assignments below must run in the caller's frame;
    // slots in their targets would otherwise mean cells of this routine.
    pop.dismiss();
    m_p.Frames.resize(depth - 1);
    for (size_t k = 0; k < copyBack.size(); ++k)
      Assign(copyBack[k].first, outs[k]);
    return result;
  }

private:
  TfrxScript &m_script;
  TfrxScriptProgram &m_p;
  const TfrxScriptLimits &m_limits;
};

// --- TfrxScript -------------------------------------------------------------

TfrxScript::TfrxScript(const QString &pStText, TfrxExprHost &pHost, TfrxScriptLimits pLimits)
    : m_program(std::make_unique<TfrxScriptProgram>()), m_host(pHost), m_limits(pLimits) {
  // The compiler reads the text through a reference, and parsing calls back into this object.
  // Program, host and limits must therefore be in place before Compile starts.
  m_program->Text = pStText;
  // The clock is started once, here, so the time limit counts from the construction of the script
  // and includes compiling.
  m_program->Timer.start();
  TfrxScriptCompiler compiler(*this, *m_program);
  compiler.Compile();
  // Globals get their defaults and their initial values now, in order.
  TfrxScriptRunner runner(*this);
  for (const TVarDecl &decl : m_program->Globals) {
    // Cells are added one by one, so an initial value can read the globals above it, whose cells
    // already exist.
    m_program->GlobalCells.push_back(std::make_shared<QVariant>(DefaultOf(decl)));
    if (decl.Init)
      *m_program->GlobalCells.back() = decl.Type == TVarType::Any
                                           ? runner.Eval(decl.Init)
                                           : Convert(runner.Eval(decl.Init), decl.Type);
  }
}

// Defined here, where TfrxScriptProgram is a complete type; the unique_ptr needs that to delete
// it.
TfrxScript::~TfrxScript() = default;

bool TfrxScript::Empty() const {
  return m_program->Main.empty() && m_program->Routines.empty() && m_program->Globals.empty();
}

void TfrxScript::RunMain() {
  TfrxScriptRunner runner(*this);
  // An Exit in the main block just ends it. Errors come out as exceptions that carry their place.
  runner.Run(m_program->Main);
}

// Gives a copy of the value. When the name is unknown, it returns false and leaves pVaValue as it
// was.
bool TfrxScript::Global(const QString &pStName, QVariant &pVaValue) const {
  const TfrxScriptProgram &p = *m_program;
  for (size_t i = 0; i < p.Globals.size() && i < p.GlobalCells.size(); ++i)
    if (p.Globals[i].Name.compare(pStName, Qt::CaseInsensitive) == 0) {
      pVaValue = *p.GlobalCells[i];
      return true;
    }
  return false;
}

bool TfrxScript::HasRoutine(const QString &pStName) const {
  return m_program->FindRoutine(pStName) >= 0;
}

// Calls an event handler with as many arguments as it declares: the sender first, then empty
// values, which Call converts to the defaults of the parameter types. A handler without parameters
// gets none, so the count fits in each case.
void TfrxScript::CallHandler(const QString &pStName, const QVariant &pVaSender) {
  const int index = m_program->FindRoutine(pStName);
  if (index < 0)
    throw Exception(QStringLiteral("El manejador '%1' que nombra la plantilla no está en el guion.")
                        .arg(pStName));
  const TRoutine &routine = *m_program->Routines[static_cast<size_t>(index)];
  TfrxScriptRunner runner(*this);
  QVariantList args;
  if (!routine.Params.empty())
    args.append(pVaSender);
  for (size_t i = 1; i < routine.Params.size(); ++i)
    args.append(QVariant());
  try {
    runner.Call(routine, nullptr, args);
  } catch (const EScriptAbort &) {
    throw;
  } catch (const EScriptError &) {
    // Errors from statements are located already. What is left comes from outside a statement,
    // such as the initial value of a local, and is placed at the heading of the routine.
    throw;
  } catch (const Exception &e) {
    throw EScriptError(Located(m_program->Text, routine.Pos, e.Message()), e.Message());
  }
}

// -1 means that there is no such routine, which differs from 0 for one without parameters.
int TfrxScript::RoutineArity(const QString &pStName) const {
  const int index = m_program->FindRoutine(pStName);
  return index < 0
             ? -1
             : static_cast<int>(m_program->Routines[static_cast<size_t>(index)]->Params.size());
}

// Unlike CallHandler it does not fit the arguments to the routine: a wrong count is an error.
// Returns an invalid value for a procedure.
QVariant TfrxScript::CallRoutine(const QString &pStName, const QVariantList &pVaArgs) {
  const int index = m_program->FindRoutine(pStName);
  if (index < 0)
    throw Exception(QStringLiteral("El guion no tiene la rutina '%1'.").arg(pStName));
  const TRoutine &routine = *m_program->Routines[static_cast<size_t>(index)];
  TfrxScriptRunner runner(*this);
  try {
    return runner.Call(routine, nullptr, pVaArgs);
  } catch (const EScriptAbort &) {
    throw;
  } catch (const EScriptError &) {
    throw;
  } catch (const Exception &e) {
    throw EScriptError(Located(m_program->Text, routine.Pos, e.Message()), e.Message());
  }
}

int TfrxScript::UserFunctionArity(const QString &pStName) {
  static const QHash<QString, int> own = {{QStringLiteral("GET"), 1},
                                          {QStringLiteral("SET"), 2},
                                          {QStringLiteral("SHOWMESSAGE"), 1},
                                          {QStringLiteral("EXCEPTIONMESSAGE"), 0},
                                          {QStringLiteral("INPUTBOX"), 3}};
  // The host comes first, so it can replace one of these functions. CallUserFunction must keep the
  // same order, or the count checked and the function called would not belong together.
  const int host = m_host.UserFunctionArity(pStName);
  if (host >= 0)
    return host;
  return own.value(pStName.toUpper(), -1);
}

int TfrxScript::RegisterAggregate(TfrxAggregateKind pKind, const TfrxExpression &pArgument,
                                  const QString &pStBand, int pInFlags) {
  return m_host.RegisterAggregate(pKind, pArgument, pStBand, pInFlags);
}

// Looks in the open with objects from the inside out, then among the script classes, then in the
// host. An object that does not know the name answers with an exception, which here means "go on";
// an abort still gets through.
QVariant TfrxScript::Variable(const QString &pStName) {
  for (auto it = m_program->With.rbegin(); it != m_program->With.rend(); ++it) {
    try {
      return m_host.Member(*it, pStName, {}, false);
    } catch (const EScriptAbort &) {
      throw;
    } catch (const Exception &) {
    }
  }
  if (QVariant type = ScriptClass(pStName); type.isValid())
    return type;
  return m_host.Variable(pStName);
}

// Same order as Variable, but the last question goes to the host's ObjectName.
QVariant TfrxScript::ObjectName(const QString &pStName) {
  for (auto it = m_program->With.rbegin(); it != m_program->With.rend(); ++it) {
    try {
      return m_host.Member(*it, pStName, {}, false);
    } catch (const EScriptAbort &) {
      throw;
    } catch (const Exception &) {
    }
  }
  if (QVariant type = ScriptClass(pStName); type.isValid())
    return type;
  return m_host.ObjectName(pStName);
}

QVariant TfrxScript::SystemVariable(TfrxSysVar pVar) {
  return m_host.SystemVariable(pVar);
}

QVariant TfrxScript::Field(const QString &pStDataSet, const QString &pStField,
                           TfrxDataSet *&pCache) {
  return m_host.Field(pStDataSet, pStField, pCache);
}

QVariant TfrxScript::CallUserFunction(const QString &pStName, QVariantList &pVaArgs) {
  if (m_host.UserFunctionArity(pStName) >= 0)
    return m_host.CallUserFunction(pStName, pVaArgs);
  const QString name = pStName.toUpper();
  // Get and Set reach the report variables by indexing an object reference of kind Variables, so
  // they take the same way through the host as an index in the script.
  if (name == QLatin1String("GET"))
    return m_host.Index(ObjectValue({TfrxObjectRef::TKind::Variables, nullptr, {}}),
                        {pVaArgs.value(0)});
  if (name == QLatin1String("SET")) {
    m_host.SetIndex(ObjectValue({TfrxObjectRef::TKind::Variables, nullptr, {}}), {pVaArgs.value(0)},
                    pVaArgs.value(1));
    return {};
  }
  if (name == QLatin1String("EXCEPTIONMESSAGE"))
    return m_program->LastError;
  if (name == QLatin1String("INPUTBOX"))
    return pVaArgs.value(2); // a run without a user takes the default answer
  // ShowMessage: the message goes where the engine keeps its warnings.
  return m_host.CallUserFunction(pStName, pVaArgs);
}

QVariant TfrxScript::AggregateValue(int pInId) {
  return m_host.AggregateValue(pInId);
}

// Called while compiling, so the names nearest to the code win: parameters, result, locals, then
// globals. In a function with 2 parameters Result is slot 2 and the first local slot 3. In the
// main block Compiling is null and only globals are found. -1 leaves the name to other lookups.
int TfrxScript::LocalSlot(const QString &pStName) {
  TfrxScriptProgram &p = *m_program;
  if (const TRoutine *routine = p.Compiling) {
    for (size_t i = 0; i < routine->Params.size(); ++i)
      if (routine->Params[i].Name.compare(pStName, Qt::CaseInsensitive) == 0)
        return static_cast<int>(i);
    // Result counts everywhere in a function, the function's own name only on the left side. In "F
    // := F(n - 1)" the first F is thus the result slot and the second a recursive call.
    if (routine->IsFunction &&
        (pStName.compare(QLatin1String("Result"), Qt::CaseInsensitive) == 0 ||
         (p.ParsingTarget && routine->Name.compare(pStName, Qt::CaseInsensitive) == 0)))
      return routine->ResultSlot();
    for (size_t i = 0; i < routine->Locals.size(); ++i)
      if (routine->Locals[i].Name.compare(pStName, Qt::CaseInsensitive) == 0)
        return routine->LocalBase() + static_cast<int>(i);
  }
  for (size_t i = 0; i < p.Globals.size(); ++i)
    if (p.Globals[i].Name.compare(pStName, Qt::CaseInsensitive) == 0)
      return kGlobalBase + static_cast<int>(i);
  return -1;
}

int TfrxScript::ScriptRoutine(const QString &pStName) {
  return m_program->FindRoutine(pStName);
}

// Gives a copy, so changing the returned value does not change the variable; writing goes through
// Assign.
QVariant TfrxScript::LocalValue(int pInSlot) {
  TfrxScriptRunner runner(*this);
  return *runner.Cell(pInSlot);
}

// Here the slot is an index into Routines, not a variable. The argument nodes are passed
// unevaluated, because Call needs them to bind var parameters.
QVariant TfrxScript::CallScript(const TfrxExprNode &pNode) {
  TfrxScriptRunner runner(*this);
  return runner.Call(*m_program->Routines.at(static_cast<size_t>(pNode.Slot)), &pNode.Args, {});
}

QVariant TfrxScript::Member(const QVariant &pObject, const QString &pStName,
                            const QVariantList &pArgs, bool pBoCall) {
  return m_host.Member(pObject, pStName, pArgs, pBoCall);
}

// The reading side of the element access in Assign, with the same bounds: arrays count from their
// lower bound, strings from 1. With array[5..7] index 6 reads Items[1]. Other values are left to
// the host.
QVariant TfrxScript::Index(const QVariant &pBase, const QVariantList &pIndexes) {
  if (pBase.metaType() == QMetaType::fromType<TfrxScriptArray>()) {
    const auto *array = static_cast<const TfrxScriptArray *>(pBase.constData());
    const qint64 index = static_cast<qint64>(VariantToDouble(pIndexes.value(0))) - array->Low;
    if (pIndexes.size() != 1 || index < 0 || index >= array->Items.size())
      throw Exception(QStringLiteral("índice fuera de los límites de la matriz"));
    return array->Items[index];
  }
  if (pBase.typeId() == QMetaType::QString) {
    const QString text = pBase.toString();
    const qint64 index = static_cast<qint64>(VariantToDouble(pIndexes.value(0))) - 1;
    // Adds the 1 back, so that the message shows the index as the script wrote it.
    if (pIndexes.size() != 1 || index < 0 || index >= text.size())
      throw Exception(QStringLiteral("índice %1 fuera del texto").arg(index + 1));
    return QString(text[index]);
  }
  return m_host.Index(pBase, pIndexes);
}

void TfrxScript::SetMember(const QVariant &pObject, const QString &pStName,
                           const QVariant &pVaValue) {
  m_host.SetMember(pObject, pStName, pVaValue);
}

// Elements of script arrays and strings held in variables do not come this way; Assign has already
// changed them in their cells.
void TfrxScript::SetIndex(const QVariant &pBase, const QVariantList &pIndexes,
                          const QVariant &pVaValue) {
  m_host.SetIndex(pBase, pIndexes, pVaValue);
}

} // namespace zplexar::report
