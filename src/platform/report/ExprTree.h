// Report engine: the compiled form of expressions, shared by the expression
// language and the report script (private to the engine).
//
// Both compile to the same node trees and run through the same evaluator, so
// an operator behaves the same in a memo's "[...]" and in a script statement.
#pragma once

#include "platform/report/Expression.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace zplexar::report {

enum class TOp {
  Const,
  Variable,
  SysVar,
  Field,
  Builtin,
  User,
  Aggregate,
  Neg,
  Not,
  Add,
  Sub,
  Mul,
  Div,
  IntDiv,
  Mod,
  And,
  Or,
  Xor,
  Eq,
  Ne,
  Lt,
  Gt,
  Le,
  Ge,
  In,  // element in a set: a list of values, or a bit in an integer
  Shl, // shifts of the script
  Shr,
  Set,    // set constructor [a, b]: the list of its elements
  Local,  // a script variable: Slot
  Member, // Args[0].Name, a call when IsCall (Args[1..] its arguments)
  Index,  // Args[0][Args[1], ...]
  Script  // a routine of the script: Slot, Args its arguments
};

struct TfrxBuiltin;

struct TfrxExprNode {
  TOp Op = TOp::Const;
  QVariant Value;    // Const
  QString Name;      // Variable, User, Field dataset, Member, Script
  QString FieldName; // Field
  TfrxSysVar SysVar = TfrxSysVar::Date;
  const TfrxBuiltin *Builtin = nullptr;
  int AggregateId = -1;
  int Slot = -1;             // Local, Script
  bool IsCall = false;       // Member
  bool IsObjectName = false; // Variable: a bare name with a member after it
  int Line = 0, Column = 0;
  std::vector<std::shared_ptr<const TfrxExprNode>> Args;
  mutable TfrxDataSet *DataSetCache = nullptr;
  int Depth = 1; // of the tree below, which evaluation walks recursively
};

using TNodePtr = std::shared_ptr<const TfrxExprNode>;

struct TfrxBuiltin {
  const char *Name;
  int MinArgs;
  int MaxArgs;
  QVariant (*Call)(const QVariantList &);
};

/// The builtin function named pStName (case-insensitive); nullptr if none.
const TfrxBuiltin *FindBuiltin(const QString &pStName);

/// Parses one expression of the script starting at pInPos (comments count as
/// blanks) and leaves pInPos after it. Throws rtl::Exception like
/// CompileExpression, with pInPos at the place of the fault.
TNodePtr ParseScriptExpression(const QString &pStText, qsizetype &pInPos, TfrxExprHost &pHost);
/// -1, 0 or 1 as the comparison operators of the language order two values.
int CompareValues(const QVariant &pVaA, const QVariant &pVaB);
/// Evaluates one node.
QVariant EvaluateNode(const TfrxExprNode &pNode, TfrxExprHost &pHost);
/// Line and column (1-based) of position pInPos in pStText.
void LineColumn(const QString &pStText, qsizetype pInPos, int &pInLine, int &pInColumn);

} // namespace zplexar::report
