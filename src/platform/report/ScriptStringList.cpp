/*
 * Gives report scripts a Pascal-style string list, carried around in QVariants. ScriptClass hands
 * out a class value with no data. StringListMember turns that into a list through Create, and
 * every copy of the resulting handle shares one data block. Reading an indexed property such as
 * Values yields another handle on the same block, marked with the part it stands for, and
 * StringListIndex or StringListSetIndex then applies the index to that part. The four StringList
 * functions dereference the handle without a test, so IsStringListValue must hold for the value
 * first. Errors are raised as rtl::Exception with a Spanish text.
 */
#include "platform/report/ScriptStringList.h"

#include "platform/report/Expression.h"
#include "platform/rtl/Exception.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zplexar::report {

using rtl::Exception;

namespace {

// Scripts read and write these as the numbers 0, 1 and 2, so the order of the names is part of the
// script interface.
enum class TDuplicates { Ignore, Accept, Error };

// The state behind every handle of one list. While Sorted is true, Items must stay ordered by
// CompareText, because Add finds its place by binary search.
struct TListData {
  QStringList Items;
  bool Sorted = false;
  bool CaseSensitive = false;
  // Consulted only while Sorted is true; an unsorted list takes repeated texts whatever this says.
  TDuplicates Duplicates = TDuplicates::Ignore;
  bool StrictDelimiter = false;
  // Set by Free. The block itself lives until the last handle goes, so a handle kept after Free
  // meets this flag and not a dangling pointer.
  bool Freed = false;
  QChar Delimiter = QLatin1Char(',');
  QChar QuoteChar = QLatin1Char('"');
};

// Which view of the list a handle stands for; None is the list itself, and indexing it works like
// Strings.
enum class TListPart { None, Strings, Values, Names, ValueFromIndex };

struct TfrxScriptStringList {
  std::shared_ptr<TListData> Data; // null: the class itself
  TListPart Part = TListPart::None;
};

} // namespace
} // namespace zplexar::report

// The macro specialises a Qt template and must stand at global scope, which is why both namespaces
// are closed before it and reopened after.
Q_DECLARE_METATYPE(zplexar::report::TfrxScriptStringList)

namespace zplexar::report {

namespace {

// The pointer leads into the variant's own storage, so it is good only while that variant lives
// unchanged.
const TfrxScriptStringList *ListOf(const QVariant &pVaValue) {
  if (pVaValue.metaType() != QMetaType::fromType<TfrxScriptStringList>())
    return nullptr;
  return static_cast<const TfrxScriptStringList *>(pVaValue.constData());
}

// Gate for using a list's contents: it turns away the bare class value and a freed list. The
// result is writable although the handle is const, since the handle only points at the shared
// data.
TListData &Live(const TfrxScriptStringList &pList) {
  if (!pList.Data)
    throw Exception(QStringLiteral("TStringList se usa sin crearla con TStringList.Create"));
  if (pList.Data->Freed)
    throw Exception(QStringLiteral("la TStringList ya se liberó con Free"));
  return *pList.Data;
}

int CheckedIndex(const TListData &pData, const QVariant &pVaIndex) {
  const double index = VariantToDouble(pVaIndex);
  // The test runs on the double, before the cast, so 1.5, a huge number and NaN (which differs
  // from its own floor) are all refused. With 3 lines, 0, 1 and 2 pass.
  if (index < 0 || index >= pData.Items.size() || index != std::floor(index))
    throw Exception(
        QStringLiteral("índice de lista fuera de los límites (%1)").arg(VariantToText(pVaIndex)));
  return static_cast<int>(index);
}

// The same bound as the expressions' texts: a list may hold many texts that
// share their data, but the one text made of all of them must stay bounded.
constexpr qsizetype kMaxText = 16 * 1024 * 1024;

void CheckLength(qsizetype pInLength) {
  if (pInLength > kMaxText)
    throw Exception(QStringLiteral("El texto resultante supera %1 caracteres.").arg(kMaxText));
}

int CompareText(const TListData &pData, const QString &a, const QString &b) {
  return QString::compare(a, b, pData.CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

// Equal texts keep their relative order. Repeated texts already in the list stay, whatever
// Duplicates says.
void SortItems(TListData &pData) {
  std::stable_sort(
      pData.Items.begin(), pData.Items.end(),
      [&pData](const QString &a, const QString &b) { return CompareText(pData, a, b) < 0; });
}

// Returns the position of the text. In a sorted list holding "a" and "c", adding "b" gives 1;
// adding "A" without case sensitivity gives 0 and, under Ignore, leaves the list as it was.
int Add(TListData &pData, const QString &pStText) {
  if (!pData.Sorted) {
    pData.Items.append(pStText);
    return static_cast<int>(pData.Items.size() - 1);
  }
  // Duplicates says what a sorted list does with a repeated text.
  const auto at = std::lower_bound(
      pData.Items.begin(), pData.Items.end(), pStText,
      [&pData](const QString &a, const QString &b) { return CompareText(pData, a, b) < 0; });
  const int index = static_cast<int>(at - pData.Items.begin());
  if (at != pData.Items.end() && CompareText(pData, *at, pStText) == 0) {
    if (pData.Duplicates == TDuplicates::Ignore)
      return index;
    if (pData.Duplicates == TDuplicates::Error)
      throw Exception(QStringLiteral("la lista ordenada no admite duplicados ('%1')").arg(pStText));
  }
  // With Accept, a repeated text lands in front of its equals, because lower_bound stops at the
  // first of them.
  pData.Items.insert(index, pStText);
  return index;
}

int IndexOf(const TListData &pData, const QString &pStText) {
  for (int i = 0; i < pData.Items.size(); ++i)
    if (CompareText(pData, pData.Items[i], pStText) == 0)
      return i;
  return -1;
}

// The first '=' divides a line: "a=b=c" has the name "a" and, in ValueOf, the value "b=c". A line
// without '=' has neither, and both functions give an empty text.
QString NameOf(const QString &pStLine) {
  const qsizetype equals = pStLine.indexOf(QLatin1Char('='));
  return equals < 0 ? QString() : pStLine.left(equals);
}

QString ValueOf(const QString &pStLine) {
  const qsizetype equals = pStLine.indexOf(QLatin1Char('='));
  return equals < 0 ? QString() : pStLine.mid(equals + 1);
}

// Lines without '=' are passed over, so a plain line "Color" is not found under the name Color.
// The first match wins.
int IndexOfName(const TListData &pData, const QString &pStName) {
  for (int i = 0; i < pData.Items.size(); ++i) {
    const qsizetype equals = pData.Items[i].indexOf(QLatin1Char('='));
    if (equals >= 0 && CompareText(pData, pData.Items[i].left(equals), pStName) == 0)
      return i;
  }
  return -1;
}

QString Text(const TListData &pData) {
  qsizetype length = 0;
  // The total is checked as it grows, before any memory is reserved for the result. The 2 is the
  // line break that follows every line, the last one included.
  for (const QString &item : pData.Items)
    CheckLength(length += item.size() + 2);
  QString text;
  text.reserve(length);
  for (const QString &item : pData.Items)
    text += item + QLatin1String("\r\n");
  return text;
}

void SetText(TListData &pData, const QString &pStText) {
  pData.Items.clear();
  // "\r\n" comes first in the pattern so that a Windows line break counts once and not as two
  // breaks with an empty line between.
  QStringList lines = pStText.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  // The break that ends the last line leaves one empty piece: "a\r\nb\r\n" splits into "a", "b"
  // and "". Dropping it lets the output of Text read back as the same lines, and makes an empty
  // text an empty list.
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  for (const QString &line : lines)
    Add(pData, line);
}

bool Blank(QChar c) {
  return c.unicode() >= 1 && c.unicode() <= ' ';
}

// Joins the lines into one text, quoting those that SetDelimitedText could not otherwise read back
// whole.
QString DelimitedText(const TListData &pData, QChar pDelimiter, QChar pQuote) {
  QStringList parts;
  qsizetype length = 0;
  // An upper bound for each line: every character a doubled quote, plus two enclosing quotes and a
  // delimiter. The real result may be shorter, so a list can be refused a little before its text
  // reaches the limit.
  for (const QString &item : pData.Items)
    CheckLength(length += 2 * item.size() + 3);
  for (const QString &item : pData.Items) {
    // An empty line is written as a pair of quotes, so a list of one empty line differs from an
    // empty list.
    bool quote = item.isEmpty() || item.contains(pDelimiter) || item.contains(pQuote);
    if (!pData.StrictDelimiter)
      quote = quote || std::any_of(item.begin(), item.end(), Blank);
    if (!quote) {
      parts.append(item);
      continue;
    }
    QString doubled = item;
    // Inner quotes are doubled before the outer ones are added: a"b becomes "a""b".
    doubled.replace(pQuote, QString(2, pQuote));
    parts.append(pQuote + doubled + pQuote);
  }
  return parts.join(pDelimiter);
}

// Replaces the lines with the items read from the text. Unless pBoStrict is set, blanks separate
// items just as the delimiter does, so "a b,c" gives three items; in strict mode it gives "a b"
// and "c".
void SetDelimitedText(TListData &pData, const QString &pStText, QChar pDelimiter, QChar pQuote,
                      bool pBoStrict) {
  pData.Items.clear();
  qsizetype p = 0;
  const qsizetype n = pStText.size();
  auto skipBlanks = [&] {
    while (!pBoStrict && p < n && Blank(pStText[p]))
      ++p;
  };
  skipBlanks();
  while (p < n) {
    QString item;
    // A quote counts as an opening one only at the start of an item; inside an unquoted item it is
    // an ordinary character. A quoted item with no closing quote runs to the end of the text.
    if (pStText[p] == pQuote) {
      ++p;
      while (p < n) {
        if (pStText[p] == pQuote) {
          // Two quotes in a row stand for one quote in the item and do not close it.
          if (p + 1 < n && pStText[p + 1] == pQuote) {
            item += pQuote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += pStText[p++];
      }
    } else {
      const qsizetype start = p;
      while (p < n && pStText[p] != pDelimiter && (pBoStrict || !Blank(pStText[p])))
        ++p;
      item = pStText.mid(start, p - start);
    }
    Add(pData, item);
    skipBlanks();
    if (p < n && pStText[p] == pDelimiter) {
      // A delimiter at the very end announces one more, empty item, which the loop would never
      // reach: "a," gives "a" and "".
      if (p + 1 == n)
        Add(pData, QString());
      ++p;
      skipBlanks();
    }
  }
}

// Counts UTF-16 units, so a character that needs a surrogate pair is refused too.
QChar CharOf(const QVariant &pVaValue, const QString &pStName) {
  const QString text = VariantToText(pVaValue);
  if (text.size() != 1)
    throw Exception(QStringLiteral("TStringList.%1 lleva un solo carácter").arg(pStName));
  return text[0];
}

bool Is(const QString &pStName, const char *pStWhat) {
  return pStName.compare(QLatin1String(pStWhat), Qt::CaseInsensitive) == 0;
}

void NeedArgs(const QVariantList &pArgs, int pInCount, const QString &pStName) {
  if (pArgs.size() != pInCount)
    throw Exception(
        QStringLiteral("TStringList.%1 espera %2 argumentos").arg(pStName).arg(pInCount));
}

} // namespace

QVariant ScriptClass(const QString &pStName) {
  if (Is(pStName, "TStringList") || Is(pStName, "TStrings"))
    return QVariant::fromValue(TfrxScriptStringList{});
  return {};
}

bool IsStringListValue(const QVariant &pVaValue) {
  return ListOf(pVaValue) != nullptr;
}

// Answers reads and method calls alike. On the class value only Create works.
QVariant StringListMember(const QVariant &pObject, const QString &pStName,
                          const QVariantList &pArgs) {
  const TfrxScriptStringList &list = *ListOf(pObject);
  if (!list.Data) {
    if (Is(pStName, "Create"))
      return QVariant::fromValue(TfrxScriptStringList{std::make_shared<TListData>()});
    throw Exception(QStringLiteral("TStringList no tiene '%1'").arg(pStName));
  }
  // Handled before Live, which would throw on the second call.
  if (Is(pStName, "Free") || Is(pStName, "Destroy")) {
    // Freeing twice is an error in Pascal; here the second Free is harmless.
    list.Data->Items.clear();
    list.Data->Freed = true;
    return {};
  }
  TListData &data = Live(list);
  if (Is(pStName, "LoadFromFile") || Is(pStName, "SaveToFile") || Is(pStName, "LoadFromStream") ||
      Is(pStName, "SaveToStream"))
    throw Exception(
        QStringLiteral("un guion no lee ni escribe archivos (TStringList.%1)").arg(pStName));
  // The handle shares the data, so writing through L.Strings or L.Values changes L itself.
  if (Is(pStName, "Strings"))
    return QVariant::fromValue(TfrxScriptStringList{list.Data, TListPart::Strings});
  if (Is(pStName, "Values"))
    return QVariant::fromValue(TfrxScriptStringList{list.Data, TListPart::Values});
  if (Is(pStName, "Names"))
    return QVariant::fromValue(TfrxScriptStringList{list.Data, TListPart::Names});
  if (Is(pStName, "ValueFromIndex"))
    return QVariant::fromValue(TfrxScriptStringList{list.Data, TListPart::ValueFromIndex});
  if (Is(pStName, "Count"))
    return static_cast<int>(data.Items.size());
  if (Is(pStName, "Text"))
    return Text(data);
  if (Is(pStName, "CommaText"))
    return DelimitedText(data, QLatin1Char(','), QLatin1Char('"'));
  if (Is(pStName, "DelimitedText"))
    return DelimitedText(data, data.Delimiter, data.QuoteChar);
  if (Is(pStName, "Delimiter"))
    return QString(data.Delimiter);
  if (Is(pStName, "QuoteChar"))
    return QString(data.QuoteChar);
  if (Is(pStName, "Sorted"))
    return data.Sorted;
  if (Is(pStName, "StrictDelimiter"))
    return data.StrictDelimiter;
  if (Is(pStName, "CaseSensitive"))
    return data.CaseSensitive;
  if (Is(pStName, "Duplicates"))
    return static_cast<int>(data.Duplicates);
  if (Is(pStName, "Clear")) {
    data.Items.clear();
    return {};
  }
  if (Is(pStName, "Sort")) {
    // Orders the lines once and leaves Sorted alone, so a later Add to an unsorted list still
    // appends at the end.
    SortItems(data);
    return {};
  }
  if (Is(pStName, "Add") || Is(pStName, "Append")) {
    NeedArgs(pArgs, 1, pStName);
    const int index = Add(data, VariantToText(pArgs[0]));
    return Is(pStName, "Add") ? QVariant(index) : QVariant();
  }
  if (Is(pStName, "IndexOf")) {
    NeedArgs(pArgs, 1, pStName);
    return IndexOf(data, VariantToText(pArgs[0]));
  }
  if (Is(pStName, "IndexOfName")) {
    NeedArgs(pArgs, 1, pStName);
    return IndexOfName(data, VariantToText(pArgs[0]));
  }
  if (Is(pStName, "Delete")) {
    NeedArgs(pArgs, 1, pStName);
    data.Items.removeAt(CheckedIndex(data, pArgs[0]));
    return {};
  }
  if (Is(pStName, "Insert")) {
    NeedArgs(pArgs, 2, pStName);
    if (data.Sorted)
      throw Exception(QStringLiteral("TStringList.Insert no se admite en una lista ordenada"));
    // Unlike CheckedIndex, this accepts a position equal to the number of lines, which appends:
    // with 3 lines, 3 is allowed.
    const double index = VariantToDouble(pArgs[0]);
    if (index < 0 || index > data.Items.size())
      throw Exception(
          QStringLiteral("índice de lista fuera de los límites (%1)").arg(VariantToText(pArgs[0])));
    data.Items.insert(static_cast<int>(index), VariantToText(pArgs[1]));
    return {};
  }
  if (Is(pStName, "AddStrings") || Is(pStName, "Assign")) {
    NeedArgs(pArgs, 1, pStName);
    // A part such as L.Values is refused here; the class value and a freed list are refused by
    // Live below.
    const TfrxScriptStringList *other = ListOf(pArgs[0]);
    if (!other || other->Part != TListPart::None)
      throw Exception(QStringLiteral("TStringList.%1 espera otra lista").arg(pStName));
    // The copy matters when a list is given to itself: Assign would otherwise clear the very lines
    // it is about to add, and AddStrings would grow the list it is walking.
    const QStringList items = Live(*other).Items;
    if (Is(pStName, "Assign"))
      data.Items.clear();
    for (const QString &item : items)
      Add(data, item);
    return {};
  }
  if (Is(pStName, "Exchange")) {
    NeedArgs(pArgs, 2, pStName);
    if (data.Sorted)
      throw Exception(QStringLiteral("una lista ordenada no admite cambiar una línea en su lugar"));
    data.Items.swapItemsAt(CheckedIndex(data, pArgs[0]), CheckedIndex(data, pArgs[1]));
    return {};
  }
  throw Exception(QStringLiteral("TStringList no tiene '%1'").arg(pStName));
}

QVariant StringListIndex(const QVariant &pBase, const QVariantList &pIndexes) {
  const TfrxScriptStringList &list = *ListOf(pBase);
  TListData &data = Live(list);
  if (pIndexes.size() != 1)
    throw Exception(QStringLiteral("TStringList lleva un solo índice"));
  switch (list.Part) {
  case TListPart::None:
  case TListPart::Strings:
    return data.Items[CheckedIndex(data, pIndexes[0])];
  case TListPart::Names:
    return NameOf(data.Items[CheckedIndex(data, pIndexes[0])]);
  case TListPart::ValueFromIndex:
    return ValueOf(data.Items[CheckedIndex(data, pIndexes[0])]);
  case TListPart::Values: {
    // A missing name reads as an empty text, the same as a line "name=" with nothing after it.
    const int index = IndexOfName(data, VariantToText(pIndexes[0]));
    return index < 0 ? QString() : ValueOf(data.Items[index]);
  }
  }
  return {};
}

void StringListSetMember(const QVariant &pObject, const QString &pStName,
                         const QVariant &pVaValue) {
  const TfrxScriptStringList &list = *ListOf(pObject);
  TListData &data = Live(list);
  if (Is(pStName, "Text")) {
    SetText(data, VariantToText(pVaValue));
  } else if (Is(pStName, "CommaText")) {
    SetDelimitedText(data, VariantToText(pVaValue), QLatin1Char(','), QLatin1Char('"'), false);
  } else if (Is(pStName, "DelimitedText")) {
    SetDelimitedText(data, VariantToText(pVaValue), data.Delimiter, data.QuoteChar,
                     data.StrictDelimiter);
  } else if (Is(pStName, "Delimiter")) {
    data.Delimiter = CharOf(pVaValue, pStName);
  } else if (Is(pStName, "QuoteChar")) {
    data.QuoteChar = CharOf(pVaValue, pStName);
  } else if (Is(pStName, "StrictDelimiter")) {
    data.StrictDelimiter = VariantToBool(pVaValue);
  } else if (Is(pStName, "Sorted")) {
    // Existing lines must be put in order at once, as the next Add relies on it.
    data.Sorted = VariantToBool(pVaValue);
    if (data.Sorted)
      SortItems(data);
  } else if (Is(pStName, "CaseSensitive")) {
    // The comparison has changed, so a sorted list is ordered again to match what Add will search
    // with.
    data.CaseSensitive = VariantToBool(pVaValue);
    if (data.Sorted)
      SortItems(data);
  } else if (Is(pStName, "Duplicates")) {
    // Compared as a double before the cast, so 0.5 is refused and not cut to 0.
    const double value = VariantToDouble(pVaValue);
    if (value != 0 && value != 1 && value != 2)
      throw Exception(
          QStringLiteral("TStringList.Duplicates no admite %1").arg(VariantToText(pVaValue)));
    data.Duplicates = static_cast<TDuplicates>(static_cast<int>(value));
  } else if (Is(pStName, "NameValueSeparator")) {
    throw Exception(QStringLiteral("TStringList.%1 no se admite").arg(pStName));
  } else {
    throw Exception(QStringLiteral("TStringList no tiene '%1'").arg(pStName));
  }
}

void StringListSetIndex(const QVariant &pBase, const QVariantList &pIndexes,
                        const QVariant &pVaValue) {
  const TfrxScriptStringList &list = *ListOf(pBase);
  TListData &data = Live(list);
  if (pIndexes.size() != 1)
    throw Exception(QStringLiteral("TStringList lleva un solo índice"));
  const QString value = VariantToText(pVaValue);
  switch (list.Part) {
  case TListPart::None:
  case TListPart::Strings:
    // Writing in place could break the order that Add's binary search needs.
    if (data.Sorted)
      throw Exception(QStringLiteral("una lista ordenada no admite cambiar una línea en su lugar"));
    data.Items[CheckedIndex(data, pIndexes[0])] = value;
    return;
  case TListPart::Values: {
    const QString name = VariantToText(pIndexes[0]);
    const int index = IndexOfName(data, name);
    // Assigning an empty text removes the line with that name; if there is none, nothing happens.
    if (value.isEmpty()) {
      if (index >= 0)
        data.Items.removeAt(index);
    } else if (index >= 0) {
      // The line is rebuilt with the name as given in the index: with "Color=red" and case
      // ignored, setting COLOR to blue leaves "COLOR=blue" in the same place.
      data.Items[index] = name + QLatin1Char('=') + value;
    } else {
      // A new name goes through Add, so a sorted list places it in order and applies Duplicates to
      // the whole "name=value" line.
      Add(data, name + QLatin1Char('=') + value);
    }
    return;
  }
  case TListPart::Names:
  case TListPart::ValueFromIndex:
    throw Exception(QStringLiteral("TStringList: esta propiedad indexada es de solo lectura"));
  }
}

} // namespace zplexar::report
