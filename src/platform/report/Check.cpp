// Report engine: the template check.
#include "platform/report/Check.h"

#include "platform/report/ExprTree.h"
#include "platform/report/Report.h"
#include "platform/report/Script.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

namespace zplexar::report {

namespace {

// Line of each named object in the template, by upper-cased name.
QHash<QString, int> ObjectLines(const QByteArray &pTemplate) {
  QHash<QString, int> lines;
  QXmlStreamReader xml(pTemplate);
  while (!xml.atEnd()) {
    // Malformed XML also ends the loop, since atEnd() turns true on an error; the lines gathered
    // so far are still returned.
    if (xml.readNext() != QXmlStreamReader::StartElement)
      continue;
    const QString name = xml.attributes().value(QLatin1String("Name")).toString();
    // The first object with a name keeps it. The line is where the reader stands after the start
    // tag, so a tag spread over several lines gives its last one.
    if (!name.isEmpty() && !lines.contains(name.toUpper()))
      lines.insert(name.toUpper(), static_cast<int>(xml.lineNumber()));
  }
  return lines;
}

// The line a message of the loader or the script names ("línea 12").
int LineInMessage(const QString &pStText) {
  // Matches with or without the accent. The 0 returned when there is no match stands for an
  // unknown line, which FindingText leaves out.
  static const QRegularExpression line(QStringLiteral("l[ií]nea (\\d+)"));
  const QRegularExpressionMatch match = line.match(pStText);
  return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

// Compiles the way the engine does, answering only what compiling asks; a
// tree is never evaluated here.
class TfrxTemplateChecker : public TfrxExprHost {
public:
  // The arguments are held by reference and must outlive the checker; pFindings is appended to and
  // may already hold the loader's warnings.
  TfrxTemplateChecker(TfrxReport &pReport, const TfrxCheckOptions &pOptions,
                      const QHash<QString, int> &pLines, std::vector<TfrxCheckFinding> &pFindings)
      : m_report(pReport), m_options(pOptions), m_lines(pLines), m_findings(pFindings) {}

  void Run() {
    // The script goes first, because its globals and routines count as known names when the
    // variables and objects are compiled.
    CheckScript();
    for (int i = 0; i < m_report.Variables.Count(); ++i) {
      // A variable's value is compiled only if it is non-blank text; categories and values of
      // other types hold no expression to check.
      const TfrxVariables::TItem &item = m_report.Variables.Item(i);
      if (item.IsCategory || item.Value.typeId() != QMetaType::QString ||
          item.Value.toString().trimmed().isEmpty())
        continue;
      Expression(item.Name, item.Value.toString());
    }
    for (const auto &page : m_report.Pages())
      Walk(*page);
  }

private:
  void Add(TfrxCheckSeverity pSeverity, const QString &pStObject, const QString &pStText,
           int pInLine = -1) {
    TfrxCheckFinding finding;
    finding.Severity = pSeverity;
    finding.Object = pStObject;
    // With the default of -1 the line is looked up by object name, giving 0 for a name the
    // template's XML does not have. The script passes its own line, even when that is 0.
    finding.Line = pInLine >= 0 ? pInLine : m_lines.value(pStObject.toUpper(), 0);
    finding.Text = pStText;
    // The same text on the same object is kept once, so a variable used five times in a memo gives
    // one warning.
    for (const TfrxCheckFinding &seen : m_findings)
      if (seen.Object == finding.Object && seen.Text == finding.Text)
        return;
    m_findings.push_back(finding);
  }
  void Error(const QString &pStObject, const QString &pStText) {
    Add(TfrxCheckSeverity::Error, pStObject, pStText);
  }
  void Warning(const QString &pStObject, const QString &pStText) {
    Add(TfrxCheckSeverity::Warning, pStObject, pStText);
  }

  void CheckScript() {
    const QString text = m_report.ScriptText.join(QLatin1Char('\n'));
    try {
      // If compiling throws, m_script stays null and the check goes on; KnownVariable and
      // UserFunctionArity test for that before asking it.
      m_script = std::make_unique<TfrxScript>(text, *this, m_report.ScriptLimits);
    } catch (const rtl::Exception &e) {
      Add(TfrxCheckSeverity::Error, QStringLiteral("Script"), e.Message(),
          LineInMessage(e.Message()));
    }
  }

  void Expression(const QString &pStObject, const QString &pStText) {
    if (pStText.trimmed().isEmpty())
      return;
    // Compiling calls back into RegisterAggregate and UserFunctionArity, which are not told the
    // object; they take it from here, so it must be set before CompileExpression.
    m_aggregateOwner = pStObject;
    try {
      Names(pStObject, CompileExpression(pStText, *this));
    } catch (const rtl::Exception &e) {
      Error(pStObject, e.Message());
    }
  }

  void Names(const QString &pStObject, const TfrxExpression &pExpression) {
    if (pExpression.m_root)
      Names(pStObject, *pExpression.m_root, false);
  }

  void Names(const QString &pStObject, const TfrxExprNode &pNode, bool pBoMemberBase) {
    // The base of a member access is exempt: in Memo1.Text the node for Memo1 is not tested as a
    // variable. An unknown variable is a warning because it prints empty, while an unknown data
    // set below is an error.
    if (pNode.Op == TOp::Variable && !pBoMemberBase && !KnownVariable(pNode.Name))
      Warning(
          pStObject,
          QStringLiteral("La variable '%1' no está definida; se imprime vacía.").arg(pNode.Name));
    if (pNode.Op == TOp::Field && !KnownDataSet(pNode.Name))
      Error(pStObject,
            QStringLiteral("El conjunto de datos '%1' no está declarado en la plantilla.")
                .arg(pNode.Name));
    // The exemption reaches just the first argument of a Member node; deeper nodes are judged
    // again by their own parent.
    for (size_t i = 0; i < pNode.Args.size(); ++i)
      if (pNode.Args[i])
        Names(pStObject, *pNode.Args[i], pNode.Op == TOp::Member && i == 0);
  }

  bool KnownVariable(const QString &pStName) {
    static const QStringList ownNames = {QStringLiteral("Value"), QStringLiteral("Report"),
                                         QStringLiteral("Engine"), QStringLiteral("Sender")};
    // m_queryParams is filled only while Query compiles its parameters, so those names are unknown
    // elsewhere.
    if (ownNames.contains(pStName, Qt::CaseInsensitive) ||
        m_queryParams.contains(pStName, Qt::CaseInsensitive))
      return true;
    if (m_report.Variables.Find(pStName) || frxGlobalVariables().Find(pStName))
      return true;
    // The value itself is not used; the call serves to learn whether the script has such a global.
    if (QVariant value; m_script && m_script->Global(pStName, value))
      return true;
    if (m_report.FindObject(pStName) || m_report.FindDataSet(pStName))
      return true;
    // The caller's callback is asked last and may be unset, in which case the name counts as
    // unknown.
    return m_options.KnowsVariable && m_options.KnowsVariable(pStName);
  }

  // Three sources are enough on their own: a declaration in the template, a data set the report
  // can find, or a name listed by the caller, compared without case.
  bool KnownDataSet(const QString &pStName) const {
    return m_report.DeclaresDataSet(pStName) || m_report.FindDataSet(pStName) ||
           m_options.DataSets.contains(pStName, Qt::CaseInsensitive);
  }

  void Memo(const TfrxMemoView &pMemo) {
    // Highlight conditions are expressions even in a memo whose text is plain, so they are
    // compiled before the AllowExpressions test.
    for (const TfrxHighlight &highlight : pMemo.Highlights)
      Expression(pMemo.Name, highlight.Condition);
    if (!pMemo.AllowExpressions)
      return;
    // The delimiters come as one text split at the comma: "[,]" gives "[" and "]". With another
    // number of pieces or an empty one, the memo's text is left unchecked.
    const QStringList delimiters = pMemo.ExpressionDelimiters.split(QLatin1Char(','));
    if (delimiters.size() != 2 || delimiters[0].isEmpty() || delimiters[1].isEmpty())
      return;
    m_aggregateOwner = pMemo.Name;
    try {
      // The text is compiled as a whole before its parts are walked, so an exception gives one
      // error for the memo and no findings about names in its other parts.
      for (const TfrxTextPart &part : CompileText(pMemo.Text, delimiters[0], delimiters[1], *this))
        Names(pMemo.Name, part.Expression);
    } catch (const rtl::Exception &e) {
      Error(pMemo.Name, e.Message());
    }
  }

  void Font(const QString &pStObject, const TfrxFont &pFont) {
    // Fonts are only known to a program with a GUI application object.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || pFont.Family.isEmpty())
      return;
    // The costly lookup is done once per family, under its upper-cased name, while the warning
    // below is still given for each object that uses it.
    if (!m_fonts.contains(pFont.Family.toUpper())) {
      bool installed = QFontDatabase::families().contains(pFont.Family, Qt::CaseInsensitive);
      if (!installed) {
        // A name fontconfig maps to a font of its own (Arial to Liberation
        // Sans) is as good as installed; one that falls to the default is not.
        const QString fallback = QFontInfo(QFont(QStringLiteral("zplexar-ninguna"))).family();
        // A made-up family resolves to the default font. If the wanted one resolves to that same
        // family, it counts as not installed.
        installed = QFontInfo(QFont(pFont.Family)).family() != fallback;
      }
      m_fonts.insert(pFont.Family.toUpper(), installed);
    }
    if (!m_fonts.value(pFont.Family.toUpper()))
      Warning(pStObject,
              QStringLiteral("La fuente '%1' no está instalada; se usa otra.").arg(pFont.Family));
  }

  void Picture(const TfrxPictureView &pPicture) {
    // Stored bytes without a decoded picture mean that loading could not read them; a picture view
    // with no stored data passes.
    if (!pPicture.Attributes.value(QStringLiteral("Picture.PropData")).isEmpty() &&
        pPicture.Picture.isNull())
      Error(pPicture.Name, QStringLiteral("La imagen no se puede leer: su formato no se admite."));
    // A link starting with a bracket is an expression whose file name depends on the run, so there
    // is no file to test yet.
    const QString link = pPicture.FileLink.trimmed();
    if (link.isEmpty() || link.startsWith(QLatin1Char('[')))
      return;
    // A relative link is taken from the template's folder. Without one it is used as it stands and
    // resolves against the working directory.
    const QString path = QFileInfo(link).isAbsolute() || m_options.TemplateFolder.isEmpty()
                             ? link
                             : QDir(m_options.TemplateFolder).filePath(link);
    // canRead() looks at the format and the start of the data without decoding the whole image.
    QImageReader reader(path);
    if (!reader.canRead())
      Warning(pPicture.Name, QStringLiteral("La imagen '%1' no se puede leer.").arg(link));
  }

  void Query(TfrxCustomQuery &pQuery) {
    // The run asks the clerk for a query's parameters and offers them as
    // variables of those names.
    for (const TfrxParamItem &param : pQuery.Params)
      m_queryParams.append(param.Name);
    // A second loop, so that a parameter's expression may use the name of one listed after it.
    for (const TfrxParamItem &param : pQuery.Params)
      Expression(pQuery.Name, param.Expression);
    // Without this, the names would count as known variables for the objects walked later.
    m_queryParams.clear();
    // Every query's statement: the run sends ADO's to the server as well.
    if (!m_options.PrepareSQL)
      return;
    const QString sql = pQuery.SQL.join(QLatin1Char('\n')).trimmed();
    if (sql.isEmpty()) {
      Error(pQuery.Name, QStringLiteral("La consulta no tiene sentencia."));
      return;
    }
    // The callback answers with the reason for a refusal; an empty text means the statement was
    // accepted.
    const QString refusal = m_options.PrepareSQL(sql);
    if (!refusal.isEmpty())
      Error(pQuery.Name, QStringLiteral("El servidor rechaza la sentencia: %1").arg(refusal));
  }

  void Walk(TfrxComponent &pObject) {
    // The tests are separate and not a chain, because one object can match several: a data band is
    // handled here and again as TfrxBand for its font.
    if (auto *band = dynamic_cast<TfrxDataBand *>(&pObject)) {
      if (!band->DataSetName.isEmpty()) {
        if (!KnownDataSet(band->DataSetName))
          Error(band->Name,
                QStringLiteral("El conjunto de datos '%1' no está declarado en la plantilla.")
                    .arg(band->DataSetName));
      } else if (band->Kind() == TfrxBandKind::MasterData && band->RowCount <= 0) {
        // A master band needs a source of rows, either a data set or a positive RowCount. Bands of
        // other kinds may lack both.
        Error(band->Name, QStringLiteral("La banda maestra no tiene conjunto de datos."));
      }
      Expression(band->Name, band->Filter);
    }
    if (auto *group = dynamic_cast<TfrxGroupHeader *>(&pObject))
      Expression(group->Name, group->Condition);
    // A band that takes its parent's font is skipped, so a missing font is reported where it is
    // set and not on the bands that inherit it.
    if (auto *band = dynamic_cast<TfrxBand *>(&pObject); band && !band->ParentFont)
      Font(band->Name, band->Font);
    if (auto *page = dynamic_cast<TfrxReportPage *>(&pObject))
      Font(page->Name, page->Font);
    if (auto *view = dynamic_cast<TfrxView *>(&pObject)) {
      if (!view->DataSetName.isEmpty() && !KnownDataSet(view->DataSetName))
        Error(view->Name,
              QStringLiteral("El conjunto de datos '%1' no está declarado en la plantilla.")
                  .arg(view->DataSetName));
      // Memos are tested even when they inherit their font, unlike the other views.
      if (!view->ParentFont || dynamic_cast<TfrxMemoView *>(view))
        Font(view->Name, view->Font);
    }
    if (auto *memo = dynamic_cast<TfrxMemoView *>(&pObject))
      Memo(*memo);
    if (auto *picture = dynamic_cast<TfrxPictureView *>(&pObject))
      Picture(*picture);
    if (auto *query = dynamic_cast<TfrxCustomQuery *>(&pObject))
      Query(*query);
    for (const auto &child : pObject.Objects())
      Walk(*child);
  }

  // TfrxExprHost: only what compiling asks is answered.
  int UserFunctionArity(const QString &pStName) override {
    // The report's own functions win over a script routine of the same name; -1 tells the compiler
    // that the name is unknown.
    if (const TfrxFunctionInfo *info = m_report.FindFunction(pStName))
      return info->ParamCount;
    // The owner is still empty while the script compiles, because CheckScript runs before
    // Expression and Memo set it; the finding then goes to "Script".
    if (pStName.compare(QLatin1String("CallHbFunc"), Qt::CaseInsensitive) == 0) {
      // The run prints such a call empty: it does not fail, but shows nothing.
      Warning(m_aggregateOwner.isEmpty() ? QStringLiteral("Script") : m_aggregateOwner,
              QStringLiteral("CallHbFunc llama a una función de la aplicación que escribió la "
                             "plantilla; aquí no existe y se imprime vacía."));
      return 2;
    }
    return m_script ? m_script->RoutineArity(pStName) : -1;
  }
  int RegisterAggregate(TfrxAggregateKind, const TfrxExpression &pArgument, const QString &,
                        int) override {
    // An aggregate's argument arrives as an expression of its own, so its names are walked here,
    // under the object being compiled.
    Names(m_aggregateOwner, pArgument);
    // Gives out distinct indexes from 0; nothing is accumulated, since AggregateValue is a stub.
    return m_aggregates++;
  }
  // This and the four overrides below answer an invalid QVariant, which is enough because compiled
  // trees are not evaluated.
  QVariant Variable(const QString &) override { return {}; }
  QVariant SystemVariable(TfrxSysVar) override { return {}; }
  QVariant Field(const QString &, const QString &, TfrxDataSet *&) override { return {}; }
  QVariant CallUserFunction(const QString &, QVariantList &) override { return {}; }
  QVariant AggregateValue(int) override { return {}; }

  TfrxReport &m_report;
  const TfrxCheckOptions &m_options;
  const QHash<QString, int> &m_lines;
  std::vector<TfrxCheckFinding> &m_findings;
  // Holds this checker as its host, and is null until CheckScript succeeds.
  std::unique_ptr<TfrxScript> m_script;
  QHash<QString, bool> m_fonts;
  QStringList m_queryParams; // of the query whose parameters are being compiled
  QString m_aggregateOwner;
  int m_aggregates = 0;
};

std::vector<TfrxCheckFinding> CheckTemplate(const QByteArray &pTemplate,
                                            const TfrxCheckOptions &pOptions) {
  std::vector<TfrxCheckFinding> findings;
  TfrxReport report;
  report.TemplateFolder = pOptions.TemplateFolder;
  try {
    // Declarations are added inside the try, so an exception from one becomes a finding just like
    // a failed load.
    for (const QString &declaration : pOptions.Functions)
      report.AddFunction(declaration);
    // QBuffer takes a pointer to a byte array that is not const, hence the copy; the array has to
    // live as long as the buffer.
    QByteArray bytes = pTemplate;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    report.LoadFromStream(buffer);
  } catch (const rtl::Exception &e) {
    // Without a loaded report there is nothing to walk, so this single error is the whole result.
    // It has no object, and its line comes from the message if it names one.
    findings.push_back(
        {TfrxCheckSeverity::Error, QString(), LineInMessage(e.Message()), e.Message()});
    return findings;
  }
  const QHash<QString, int> lines = ObjectLines(pTemplate);
  for (const QString &warning : report.Warnings()) {
    // Pictures are judged below, with their object.
    if (warning.startsWith(QLatin1String("La imagen de '")))
      continue;
    findings.push_back({TfrxCheckSeverity::Warning, QString(), 0, warning});
  }
  // The temporary checker writes into findings by reference, so the loader's warnings stay ahead
  // of its own.
  TfrxTemplateChecker(report, pOptions, lines, findings).Run();
  return findings;
}

QString FindingText(const TfrxCheckFinding &pFinding) {
  QString text = pFinding.Severity == TfrxCheckSeverity::Error ? QStringLiteral("error: ")
                                                               : QStringLiteral("aviso: ");
  if (!pFinding.Object.isEmpty())
    text += pFinding.Object + QLatin1Char(' ');
  if (pFinding.Line > 0)
    text += QStringLiteral("(línea %1)").arg(pFinding.Line);
  // With neither object nor line, the text still ends in the severity's own colon, and a second
  // one is not added.
  if (!text.endsWith(QLatin1String(": ")))
    text = text.trimmed() + QStringLiteral(": ");
  return text + pFinding.Text;
}

bool HasErrors(const std::vector<TfrxCheckFinding> &pFindings) {
  // Warnings alone, or no findings, give false.
  for (const TfrxCheckFinding &finding : pFindings)
    if (finding.Severity == TfrxCheckSeverity::Error)
      return true;
  return false;
}

} // namespace zplexar::report
