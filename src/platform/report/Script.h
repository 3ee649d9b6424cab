// Report engine: the report's script (the PascalScript dialect of templates).
//
// A TfrxScript is compiled once per run from the report's ScriptText: global
// var and const sections, procedures and functions (parameters by value and
// var, results) and the main begin ... end. block. Its expressions are the
// engine's own expressions (same compiler, same evaluator); what is not the
// script's own (report variables, fields, objects, functions) is answered by
// the engine, its host.
//
// A script reaches no file, process, network or registry: the functions it may
// call are the engine's library and the report's registered functions. Every
// run has a budget of steps and time and a limit of call depth; going past one
// stops the run. Errors name the line and column of the script.
#pragma once

#include "platform/report/Expression.h"
#include "platform/rtl/Exception.h"

#include <QElapsedTimer>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace zplexar::report {

class TfrxComponent;
class TfrxDataSet;

/// A report object as scripts and expressions hold it in a QVariant.
struct TfrxObjectRef {
  enum class TKind {
    Component, ///< Object: a TfrxComponent
    Part,      ///< Name ("Font", "Frame", "Fill", "Memo", "Lines", "Picture") of Object
    Report,
    Engine,
    Variables,
    DataSet, ///< Object: a TfrxDataSet
    Field    ///< Name of a field of DataSet Object
  };
  TKind Kind = TKind::Component;
  void *Object = nullptr; // Not owned.
  QString Name;
  bool operator==(const TfrxObjectRef &) const = default;
};

/// Wraps a reference in a QVariant.
QVariant ObjectValue(const TfrxObjectRef &pRef);
/// The reference a QVariant holds; nullptr when it holds none.
const TfrxObjectRef *ObjectOf(const QVariant &pVaValue);

/// Raised when a script goes past its budget or depth: a script's own
/// try ... except does not catch it.
class EScriptAbort : public rtl::Exception {
public:
  using rtl::Exception::Exception;
};

struct TfrxScriptLimits {
  qint64 MaxSteps = 50'000'000;
  qint64 MaxMilliseconds = 120'000;
  int MaxDepth = 100;
};

struct TfrxScriptProgram;

class TfrxScript : private TfrxExprHost {
public:
  /// Compiles pStText. pHost answers everything that is not the script's own;
  /// it must outlive the script. Throws rtl::Exception naming the line and
  /// column of a construct the interpreter does not support or of a syntax
  /// error.
  TfrxScript(const QString &pStText, TfrxExprHost &pHost, TfrxScriptLimits pLimits = {});
  ~TfrxScript() override;
  TfrxScript(const TfrxScript &) = delete;
  TfrxScript &operator=(const TfrxScript &) = delete;

  /// True when the script is only an empty main block (or nothing).
  bool Empty() const;
  /// Runs the main begin ... end. block.
  void RunMain();
  /// The value of the script's global variable or constant pStName; false
  /// when the script has none of that name.
  bool Global(const QString &pStName, QVariant &pVaValue) const;
  /// True when the script declares a routine named pStName.
  bool HasRoutine(const QString &pStName) const;
  /// Calls the event handler pStName with Sender. Throws rtl::Exception when
  /// the script has no such routine.
  void CallHandler(const QString &pStName, const QVariant &pVaSender);
  /// The number of parameters of the routine pStName; -1 when the script has
  /// none of that name.
  int RoutineArity(const QString &pStName) const;
  /// Calls the routine pStName with pVaArgs by value (what a memo's
  /// expression does with the script's functions); its result, or an empty
  /// value for a procedure.
  QVariant CallRoutine(const QString &pStName, const QVariantList &pVaArgs);

private:
  // TfrxExprHost, while compiling and running.
  int UserFunctionArity(const QString &pStName) override;
  int RegisterAggregate(TfrxAggregateKind pKind, const TfrxExpression &pArgument,
                        const QString &pStBand, int pInFlags) override;
  QVariant Variable(const QString &pStName) override;
  QVariant ObjectName(const QString &pStName) override;
  QVariant SystemVariable(TfrxSysVar pVar) override;
  QVariant Field(const QString &pStDataSet, const QString &pStField, TfrxDataSet *&pCache) override;
  QVariant CallUserFunction(const QString &pStName, QVariantList &pVaArgs) override;
  QVariant AggregateValue(int pInId) override;
  int LocalSlot(const QString &pStName) override;
  int ScriptRoutine(const QString &pStName) override;
  QVariant LocalValue(int pInSlot) override;
  QVariant CallScript(const TfrxExprNode &pNode) override;
  QVariant Member(const QVariant &pObject, const QString &pStName, const QVariantList &pArgs,
                  bool pBoCall) override;
  QVariant Index(const QVariant &pBase, const QVariantList &pIndexes) override;
  void SetMember(const QVariant &pObject, const QString &pStName,
                 const QVariant &pVaValue) override;
  void SetIndex(const QVariant &pBase, const QVariantList &pIndexes,
                const QVariant &pVaValue) override;

  friend class TfrxScriptCompiler;
  friend class TfrxScriptRunner;
  std::unique_ptr<TfrxScriptProgram> m_program;
  TfrxExprHost &m_host;
  TfrxScriptLimits m_limits;
};

} // namespace zplexar::report
