/*
 * Reads the settings of a cross table and turns a list of entries (row values, column values, cell
 * values) into a rectangular grid of header, value and total cells. SetProperty fills the view
 * from template text, hexadecimal bytes or the XML that ReadMemos parses. BuildCrossGrid then
 * works in fixed steps: pad and sort the distinct keys, expand them into items (keys, subtotals,
 * grand total), add the values to the items that hold their key, and place headers and results.
 * The steps share the item index: it addresses both the accumulators and the grid position. Two
 * helpers must agree on equality, since Canon finds keys by hash while CompareHeader orders and
 * groups them.
 */
#include "platform/report/CrossTab.h"

#include "platform/report/Expression.h"
#include "platform/rtl/Exception.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace zplexar::report {

using rtl::Exception;

namespace {

// Whatever is not "True", in any case, reads as false without an error.
bool IsTrue(const QString &pStValue) {
  return pStValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// Accepts a decimal comma as well as a point: "2,5" gives 2.5. A thousands separator is refused,
// because "1.234,5" becomes "1.234.5", which does not convert.
double Number(const TfrxComponent &pObject, const QString &pStName, const QString &pStValue) {
  QString text = pStValue.trimmed();
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = text.toDouble(&ok);
  // The comparison is negated so that NaN, which compares false with everything, is refused
  // together with infinities and sizes beyond a million either way.
  if (!ok || !(std::fabs(value) <= 1e6))
    throw Exception(QStringLiteral("Valor '%1' no válido para %2 de '%3'.")
                        .arg(pStValue, pStName, pObject.Name));
  return value;
}

// A list the designer writes as lines of text ("Region\r\nYear").
QStringList Lines(const QString &pStValue) {
  // Commas and semicolons separate items too, so an item cannot contain them. Blank pieces are
  // dropped, so a trailing line break adds no empty field.
  QStringList result;
  for (const QString &line : pStValue.split(QRegularExpression(QStringLiteral("[\r\n,;]+"))))
    if (!line.trimmed().isEmpty())
      result << line.trimmed();
  return result;
}

// Values some designers store as hexadecimal bytes.
bool IsHex(const QString &pStValue) {
  // Whole pairs of digits are needed and an empty text does not match. The enumeration names below
  // contain letters outside A to F, and XML starts with "<", so neither is taken for hexadecimal.
  static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2})+$"));
  return hex.match(pStValue).hasMatch();
}

// Reads a list of enumeration items in either stored form, bytes or names. With kFunctionNames,
// "0105" gives bytes 1 and 5, hence cfSum and cfCount, the same as "cfSum,cfCount". The casts need
// pNames to follow the order of TEnum.
template <typename TEnum>
std::vector<TEnum> Enums(const TfrxComponent &pObject, const QString &pStName,
                         const QString &pStValue, const std::vector<const char *> &pNames) {
  std::vector<TEnum> result;
  if (IsHex(pStValue)) {
    // One byte per item: the enumeration's ordinal.
    for (const char byte : QByteArray::fromHex(pStValue.toLatin1())) {
      // Going through unsigned char keeps bytes from 80 up positive where char is signed, so FF is
      // 255 and fails the range check instead of turning into a negative index.
      const auto ordinal = static_cast<unsigned char>(byte);
      if (ordinal >= pNames.size())
        throw Exception(QStringLiteral("Valor '%1' no válido para %2 de '%3'.")
                            .arg(pStValue, pStName, pObject.Name));
      result.push_back(static_cast<TEnum>(ordinal));
    }
    return result;
  }
  for (const QString &item : Lines(pStValue)) {
    int found = -1;
    for (size_t i = 0; i < pNames.size(); ++i)
      if (item.compare(QLatin1String(pNames[i]), Qt::CaseInsensitive) == 0)
        found = static_cast<int>(i);
    // An unknown name stops the load. Skipping it would shift the later items, and items are
    // matched to fields or levels by their position.
    if (found < 0)
      throw Exception(
          QStringLiteral("Valor '%1' no válido para %2 de '%3'.").arg(item, pStName, pObject.Name));
    result.push_back(static_cast<TEnum>(found));
  }
  return result;
}

// The position in these tables is the ordinal: it is what a name is converted to, and the table
// size is the upper bound for ordinals read from bytes or XML.
const std::vector<const char *> kFunctionNames = {"cfNone", "cfSum", "cfMin",
                                                  "cfMax",  "cfAvg", "cfCount"};
const std::vector<const char *> kSortNames = {"soAscending", "soDescending", "soNone"};

} // namespace

// The base class gets the first chance, so a name it accepts does not reach the chain below. False
// means that neither knows the name. A "Memos" value can also replace CellFunctions, RowSort and
// ColumnSort through ReadMemos, so for those the property applied last wins.
bool TfrxCrossView::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxView::SetProperty(pStName, pStValue))
    return true;
  QString name = pStName;
  // A string list may arrive as "RowFields.Text"; both spellings set the same field. Error
  // messages keep the name as it was written.
  if (name.endsWith(QLatin1String(".Text")))
    name.chop(5);
  if (name == QLatin1String("RowFields"))
    RowFields = Lines(pStValue);
  else if (name == QLatin1String("ColumnFields"))
    ColumnFields = Lines(pStValue);
  else if (name == QLatin1String("CellFields"))
    CellFields = Lines(pStValue);
  else if (name == QLatin1String("CellFunctions"))
    CellFunctions = Enums<TfrxCrossFunction>(*this, pStName, pStValue, kFunctionNames);
  else if (name == QLatin1String("RowSort"))
    RowSort = Enums<TfrxCrossSortOrder>(*this, pStName, pStValue, kSortNames);
  else if (name == QLatin1String("ColumnSort"))
    ColumnSort = Enums<TfrxCrossSortOrder>(*this, pStName, pStValue, kSortNames);
  else if (name == QLatin1String("ShowRowHeader"))
    ShowRowHeader = IsTrue(pStValue);
  else if (name == QLatin1String("ShowColumnHeader"))
    ShowColumnHeader = IsTrue(pStValue);
  else if (name == QLatin1String("ShowRowTotal"))
    ShowRowTotal = IsTrue(pStValue);
  else if (name == QLatin1String("ShowColumnTotal"))
    ShowColumnTotal = IsTrue(pStValue);
  else if (name == QLatin1String("ShowCorner"))
    ShowCorner = IsTrue(pStValue);
  else if (name == QLatin1String("Border"))
    Border = IsTrue(pStValue);
  else if (name == QLatin1String("RepeatHeaders"))
    RepeatHeaders = IsTrue(pStValue);
  else if (name == QLatin1String("PlainCells"))
    PlainCells = IsTrue(pStValue);
  else if (name == QLatin1String("DownThenAcross"))
    DownThenAcross = IsTrue(pStValue);
  else if (name == QLatin1String("MinWidth"))
    MinWidth = Number(*this, pStName, pStValue);
  else if (name == QLatin1String("MaxWidth"))
    MaxWidth = Number(*this, pStName, pStValue);
  else if (name == QLatin1String("GapX"))
    GapX = Number(*this, pStName, pStValue);
  else if (name == QLatin1String("GapY"))
    GapY = Number(*this, pStName, pStValue);
  else if (name == QLatin1String("Memos"))
    ReadMemos(IsHex(pStValue) ? QString::fromUtf8(QByteArray::fromHex(pStValue.toLatin1()))
                              : pStValue);
  else
    return false;
  return true;
}

// Parses the stored cell styles in one forward pass and replaces the former Memos as a whole. The
// same XML may carry the functions and sort orders, which are written straight to the view's own
// fields.
void TfrxCrossView::ReadMemos(const QString &pStXml) {
  // <cross><cellmemos><TfrxMemoView .../>...</cellmemos><columnmemos>...</cross>
  Memos = TMemos();
  // Points at the list that receives the memos being read, and stays there until another section
  // tag is met. While it is null, memo elements are skipped.
  std::vector<std::unique_ptr<TfrxMemoView>> *section = nullptr;
  QXmlStreamReader xml(pStXml);
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement())
      continue;
    // Tags are compared in lower case, but the memo below is created with the class name as
    // spelled in the XML.
    const QString tag = xml.name().toString().toLower();
    if (tag == QLatin1String("cellmemos"))
      section = &Memos.Cell;
    else if (tag == QLatin1String("cellheadermemos"))
      section = &Memos.CellHeader;
    else if (tag == QLatin1String("columnmemos"))
      section = &Memos.Column;
    else if (tag == QLatin1String("columntotalmemos"))
      section = &Memos.ColumnTotal;
    else if (tag == QLatin1String("cornermemos"))
      section = &Memos.Corner;
    else if (tag == QLatin1String("rowmemos"))
      section = &Memos.Row;
    else if (tag == QLatin1String("rowtotalmemos"))
      section = &Memos.RowTotal;
    else if (tag == QLatin1String("cellfunctions") || tag == QLatin1String("columnsort") ||
             tag == QLatin1String("rowsort")) {
      // <cellfunctions><item value="1"/>...: the ordinals, one per item.
      section = nullptr;
      const QString list = tag;
      const QString property = list == QLatin1String("cellfunctions")
                                   ? QStringLiteral("CellFunctions")
                               : list == QLatin1String("rowsort") ? QStringLiteral("RowSort")
                                                                  : QStringLiteral("ColumnSort");
      std::vector<int> ordinals;
      // Runs up to the list's own end tag, so the items are consumed here and do not reach the
      // outer loop. A text cut short ends the loop through atEnd, and the error check after the
      // outer loop reports it.
      while (!xml.atEnd() && !(xml.isEndElement() && xml.name().toString().toLower() == list)) {
        xml.readNext();
        if (xml.isStartElement()) {
          bool ok = false;
          const int ordinal = xml.attributes().value(QStringLiteral("value")).toInt(&ok);
          const int limit = list == QLatin1String("cellfunctions")
                                ? static_cast<int>(kFunctionNames.size())
                                : static_cast<int>(kSortNames.size());
          // A missing or non-numeric value fails the conversion and is refused like one out of
          // range; the casts below rely on this. For functions, value 1 is cfSum and 6 is already
          // too high.
          if (!ok || ordinal < 0 || ordinal >= limit)
            throw Exception(QStringLiteral("Valor '%1' no válido para %2 de '%3'.")
                                .arg(xml.attributes().value(QStringLiteral("value")).toString(),
                                     property, Name));
          ordinals.push_back(ordinal);
        }
      }
      // The list is replaced even when it has no items. An empty one falls back to the defaults:
      // cfSum for the cells, ascending for the sort levels.
      if (list == QLatin1String("cellfunctions")) {
        CellFunctions.clear();
        for (const int ordinal : ordinals)
          CellFunctions.push_back(static_cast<TfrxCrossFunction>(ordinal));
      } else {
        std::vector<TfrxCrossSortOrder> &sort =
            list == QLatin1String("rowsort") ? RowSort : ColumnSort;
        sort.clear();
        for (const int ordinal : ordinals)
          sort.push_back(static_cast<TfrxCrossSortOrder>(ordinal));
      }
    } else if (section && tag.startsWith(QLatin1String("tfrx"))) {
      auto memo = std::make_unique<TfrxMemoView>(xml.name().toString());
      // Attributes are kept raw and also applied as properties. The result of SetProperty is
      // ignored, so a name the memo does not know remains in Attributes without stopping the load.
      for (const QXmlStreamAttribute &attribute : xml.attributes()) {
        memo->Attributes.insert(attribute.name().toString(), attribute.value().toString());
        memo->SetProperty(attribute.name().toString(), attribute.value().toString());
      }
      section->push_back(std::move(memo));
    }
  }
  // A syntax error makes atEnd true and ends the loop quietly, so it has to be asked for here.
  if (xml.hasError())
    throw Exception(QStringLiteral("Los estilos de las celdas de '%1' están dañados: %2.")
                        .arg(Name, xml.errorString()));
}

// Stores the entry as it comes, without checking lengths. The order of entries matters to
// BuildCrossGrid: it decides the order of soNone levels and which value cfNone shows.
void TfrxCrossView::AddValue(const QVariantList &pRows, const QVariantList &pColumns,
                             const QVariantList &pCells) {
  Values.push_back(TfrxCrossEntry{pRows, pColumns, pCells});
}

// Cell fields beyond the list are summed. With three cell fields and just cfMax listed, the first
// shows its maximum and the other two their sums.
TfrxCrossFunction TfrxCrossView::Function(int pInCell) const {
  if (pInCell >= 0 && pInCell < static_cast<int>(CellFunctions.size()))
    return CellFunctions[static_cast<size_t>(pInCell)];
  return TfrxCrossFunction::cfSum;
}

// --- the grid -----------------------------------------------------------------

namespace {

using TKey = QVariantList;

// Header values in order: numbers and dates by value, the rest by their text.
int CompareHeader(const QVariant &a, const QVariant &b) {
  // Nulls equal each other and come before other values, so the order stays consistent for the
  // sort.
  const bool nullA = !a.isValid() || a.isNull(), nullB = !b.isValid() || b.isNull();
  if (nullA || nullB)
    return nullA == nullB ? 0 : (nullA ? -1 : 1);
  if (IsNumeric(a) && IsNumeric(b)) {
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const auto isDate = [](const QVariant &v) {
    return v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QDateTime;
  };
  if (isDate(a) && isDate(b)) {
    const QDateTime x = a.toDateTime(), y = b.toDateTime();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Pairs of different kinds end here as well, compared by their text and with case significant,
  // so "Z" comes before "a".
  return VariantToText(a).compare(VariantToText(b));
}

// Collects what every function needs in one pass, so the function is chosen when the result is
// asked for. There is one accumulator per row item, column item and cell field. Nulls leave it
// untouched.
struct TAccumulator {
  double Sum = 0;
  int Count = 0;
  bool AllIntegers = true;
  QVariant Min, Max, Last;
  void Add(const QVariant &pValue) {
    if (!pValue.isValid() || pValue.isNull())
      return;
    ++Count;
    Last = pValue;
    // CompareHeader is used so that dates and texts have a minimum and maximum too. The strict
    // comparison keeps the first of equal values.
    if (!Min.isValid() || CompareHeader(pValue, Min) < 0)
      Min = pValue;
    if (!Max.isValid() || CompareHeader(pValue, Max) > 0)
      Max = pValue;
    if (IsNumeric(pValue)) {
      const double value = pValue.toDouble();
      Sum += value;
      // Below 9e15 a double still holds whole numbers exactly, so such values can be given back as
      // an integer. A single fraction turns the sum into a double for good.
      AllIntegers = AllIntegers && value == std::trunc(value) && std::fabs(value) < 9e15;
    } else {
      // A text that converts to a number adds that number. One that does not still raises Count,
      // so the average of 10 and such a text is 5.
      double value = 0;
      try {
        value = VariantToDouble(pValue);
      } catch (const Exception &) {
        value = 0; // a text counts, but adds nothing
      }
      Sum += value;
      AllIntegers = AllIntegers && value == std::trunc(value) && std::fabs(value) < 9e15;
    }
  }
  // With no values counted, the result is an invalid variant, which is blank rather than 0, except
  // for cfCount, which gives 0. Values 2 and 3 give the integer sum 5 and the average 2.5; values
  // 2 and 2.5 give the sum 4.5 as a double.
  QVariant Result(TfrxCrossFunction pFunction) const {
    switch (pFunction) {
    case TfrxCrossFunction::cfNone:
      return Last;
    case TfrxCrossFunction::cfSum:
      if (Count == 0)
        return {};
      return AllIntegers ? QVariant(static_cast<qint64>(Sum)) : QVariant(Sum);
    case TfrxCrossFunction::cfMin:
      return Min;
    case TfrxCrossFunction::cfMax:
      return Max;
    case TfrxCrossFunction::cfAvg:
      return Count == 0 ? QVariant() : QVariant(Sum / Count);
    case TfrxCrossFunction::cfCount:
      return Count;
    }
    return {};
  }
};

// A value as a text that is equal for equal header values, to find them by hash.
QString Canon(const QVariant &pValue) {
  if (!pValue.isValid() || pValue.isNull())
    return QStringLiteral("\x01");
  // Seventeen significant digits tell any two different doubles apart. The leading letter
  // separates the kinds, so a date does not match a text that reads the same.
  if (IsNumeric(pValue))
    return QLatin1Char('n') + QString::number(pValue.toDouble(), 'g', 17);
  if (pValue.typeId() == QMetaType::QDate || pValue.typeId() == QMetaType::QDateTime)
    return QLatin1Char('d') + pValue.toDateTime().toString(Qt::ISODateWithMs);
  return QLatin1Char('s') + VariantToText(pValue);
}

// The separator after each value keeps the level boundaries: ("ab", "c") and ("a", "bc") would
// otherwise join to similar texts and could be mistaken for one key.
QString Canon(const TKey &pKey) {
  QString text;
  for (const QVariant &value : pKey)
    text += Canon(value) + QChar(0x1F);
  return text;
}

// Distinct keys in the order the sort asks for, level by level.
std::vector<TKey> SortedKeys(const std::vector<TKey> &pSeen,
                             const std::vector<TfrxCrossSortOrder> &pSort, int pInLevels) {
  // First appearance of each value per level, for the levels kept unsorted.
  std::vector<QHash<QString, int>> firstSeen(static_cast<size_t>(pInLevels));
  QSet<QString> known;
  std::vector<TKey> keys;
  // Ranks count first appearances per level over the whole input, not per group. For keys (N,B),
  // (S,A), (N,A) the second level ranks B 0 and A 1. With both levels soNone the result is (N,B),
  // (N,A), (S,A): groups are gathered even though the input had them apart.
  for (const TKey &key : pSeen) {
    for (int l = 0; l < pInLevels; ++l) {
      QHash<QString, int> &seen = firstSeen[static_cast<size_t>(l)];
      const QString canon = Canon(key[l]);
      if (!seen.contains(canon))
        seen.insert(canon, static_cast<int>(seen.size()));
    }
    const QString canon = Canon(key);
    if (!known.contains(canon)) {
      known.insert(canon);
      keys.push_back(key);
    }
  }
  // Worked out before sorting, so the comparison does not have to build and hash texts.
  std::vector<std::vector<int>> order(keys.size()); // first appearance per level, per key
  for (size_t k = 0; k < keys.size(); ++k)
    for (int l = 0; l < pInLevels; ++l)
      order[k].push_back(firstSeen[static_cast<size_t>(l)].value(Canon(keys[k][l])));
  // Indexes are sorted instead of the keys, so that keys and order stay aligned while the
  // comparison reads them.
  std::vector<size_t> index(keys.size());
  for (size_t k = 0; k < index.size(); ++k)
    index[k] = k;
  // Outer levels decide first, which puts the keys of one group next to each other. Items and
  // PlaceHeaders depend on that, as they find groups by comparing neighbours.
  std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
    for (int l = 0; l < pInLevels; ++l) {
      // Levels without a sort order of their own are ascending.
      const TfrxCrossSortOrder sort = l < static_cast<int>(pSort.size())
                                          ? pSort[static_cast<size_t>(l)]
                                          : TfrxCrossSortOrder::soAscending;
      int c = sort == TfrxCrossSortOrder::soNone
                  ? order[a][static_cast<size_t>(l)] - order[b][static_cast<size_t>(l)]
                  : CompareHeader(keys[a][l], keys[b][l]);
      // Reversing the sign also moves nulls from the front to the end.
      if (sort == TfrxCrossSortOrder::soDescending)
        c = -c;
      if (c != 0)
        return c < 0;
    }
    return false;
  });
  std::vector<TKey> sorted;
  for (const size_t k : index)
    sorted.push_back(keys[k]);
  return sorted;
}

// The inverse of the sorted list: from a key's Canon text to its position. Look-ups must use a key
// padded to the same number of levels.
QHash<QString, int> KeyIndexes(const std::vector<TKey> &pKeys) {
  QHash<QString, int> indexes;
  for (size_t i = 0; i < pKeys.size(); ++i)
    indexes.insert(Canon(pKeys[i]), static_cast<int>(i));
  return indexes;
}

// True when keys a and b agree on levels 0..pInLevel.
bool SamePrefix(const TKey &a, const TKey &b, int pInLevel) {
  // The outer levels are compared too, so the same city name under two regions counts as two
  // groups.
  for (int l = 0; l <= pInLevel; ++l)
    if (CompareHeader(a[l], b[l]) != 0)
      return false;
  return true;
}

// Makes every key exactly pInLevels long, since the sorting and grouping index the levels
// unchecked. Extra values are cut and missing ones become nulls. With no levels, all entries share
// one empty key.
TKey Padded(const QVariantList &pValues, int pInLevels) {
  TKey key = pValues.mid(0, pInLevels);
  while (key.size() < pInLevels)
    key.append(QVariant());
  return key;
}

} // namespace

namespace {

// A row or a column of the grid's values: the sorted keys [First, Last) it
// sums. Level is the number of key levels when it is one key, the outer level
// whose group it totals for a subtotal, and -1 for the grand total.
struct TItem {
  int First = 0, Last = 0;
  int Level = 0;
};

// Lists what one side of the grid shows, each subtotal right after its group. Keys (N,a), (N,b),
// (S,a) with totals give [0,1) and [1,2) at level 2, [0,2) at level 0, [2,3) at level 2, [2,3) at
// level 0 and [0,3) at level -1. A group of a single key gets its subtotal as well.
std::vector<TItem> Items(const std::vector<TKey> &pKeys, int pInLevels, bool pBoTotals) {
  std::vector<TItem> items;
  const int count = static_cast<int>(pKeys.size());
  std::vector<int> groupStart(static_cast<size_t>(std::max(pInLevels, 1)), 0);
  for (int i = 0; i < count; ++i) {
    // The start is noted before the closing test below, because a group may begin and end at the
    // same key. A change in an outer level restarts the inner groups too.
    for (int l = 0; l < pInLevels - 1; ++l)
      if (i == 0 || !SamePrefix(pKeys[i - 1], pKeys[i], l))
        groupStart[static_cast<size_t>(l)] = i;
    items.push_back({i, i + 1, pInLevels});
    if (!pBoTotals)
      continue;
    // The groups that end here, innermost first.
    for (int l = pInLevels - 2; l >= 0; --l)
      if (i == count - 1 || !SamePrefix(pKeys[i], pKeys[i + 1], l))
        items.push_back({groupStart[static_cast<size_t>(l)], i + 1, l});
  }
  // Without levels the single item already covers everything, so a grand total would repeat it.
  if (pBoTotals && pInLevels > 0 && count > 0)
    items.push_back({0, count, -1});
  return items;
}

// Header cells of the items along one side: level l of a run of items in the
// same group, and the "Total" of each subtotal and of the grand total.
template <typename TPlace>
void PlaceHeaders(const std::vector<TKey> &pKeys, const std::vector<TItem> &pItems, int pInLevels,
                  TfrxCrossRole pHeader, TfrxCrossRole pTotal, TPlace pPlace) {
  // pPlace receives the first item, the number of items, the header level, the role, the value and
  // the depth in levels. For the items of the example at Items, level 0 gives N over items 0 to 2
  // and S over items 3 and 4; the subtotals lie inside their group's header.
  const int count = static_cast<int>(pItems.size());
  for (int l = 0; l < pInLevels; ++l)
    for (int a = 0; a < count;) {
      // A total above this level has no value here; its own title, placed at the end, fills the
      // space.
      if (pItems[a].Level < l) {
        ++a;
        continue;
      }
      int b = a + 1;
      while (b < count && pItems[b].Level >= l &&
             SamePrefix(pKeys[pItems[a].First], pKeys[pItems[b].First], l))
        ++b;
      pPlace(a, b - a, l, pHeader, pKeys[pItems[a].First][l], 1);
      a = b;
    }
  // A total's title starts one level below the group it closes and reaches the innermost level.
  // With two levels, a level 0 subtotal starts at 1 with depth 1, and the grand total starts at 0
  // with depth 2.
  for (int a = 0; a < count; ++a)
    if (pItems[a].Level < pInLevels)
      pPlace(a, 1, pItems[a].Level + 1, pTotal, QVariant(), pInLevels - 1 - pItems[a].Level);
}

} // namespace

// Builds the grid from pEntries, not from the view's Values. Without entries there are no items,
// and just the header area with its corner cells remains.
TfrxCrossGrid BuildCrossGrid(const TfrxCrossView &pCross,
                             const std::vector<TfrxCrossEntry> &pEntries) {
  const int rowLevels = static_cast<int>(pCross.RowFields.size());
  const int columnLevels = static_cast<int>(pCross.ColumnFields.size());
  // Without cell fields one value per entry is still accumulated and shown.
  const int cells = std::max(1, static_cast<int>(pCross.CellFields.size()));

  // Both lists run parallel to pEntries; the accumulation below looks up the padded key of entry e
  // by the same index.
  std::vector<TKey> seenRows, seenColumns;
  for (const TfrxCrossEntry &entry : pEntries) {
    seenRows.push_back(Padded(entry.Rows, rowLevels));
    seenColumns.push_back(Padded(entry.Columns, columnLevels));
  }
  const std::vector<TKey> rows = SortedKeys(seenRows, pCross.RowSort, rowLevels);
  const std::vector<TKey> columns = SortedKeys(seenColumns, pCross.ColumnSort, columnLevels);
  // ShowRowTotal and ShowColumnTotal switch the subtotals and the grand total of their side
  // together.
  const std::vector<TItem> rowItems = Items(rows, rowLevels, pCross.ShowRowTotal);
  const std::vector<TItem> columnItems = Items(columns, columnLevels, pCross.ShowColumnTotal);
  const int rowCount = static_cast<int>(rowItems.size());
  const int columnCount = static_cast<int>(columnItems.size());

  // Which items hold each key: the key's own and the totals over it.
  auto holders = [](const std::vector<TItem> &pItems, int pInKeys) {
    std::vector<std::vector<int>> result(static_cast<size_t>(pInKeys));
    for (int a = 0; a < static_cast<int>(pItems.size()); ++a)
      for (int k = pItems[a].First; k < pItems[a].Last; ++k)
        result[static_cast<size_t>(k)].push_back(a);
    return result;
  };
  const auto rowHolders = holders(rowItems, static_cast<int>(rows.size()));
  const auto columnHolders = holders(columnItems, static_cast<int>(columns.size()));
  // Totals gather the entries' own values, not the results of the cells beneath them. With cfAvg,
  // a group of 2 and 4 and another of 9 have a grand total of 5, not the 6 that averaging 3 and 9
  // would give.
  std::map<std::tuple<int, int, int>, TAccumulator> acc;
  const QHash<QString, int> rowIndexes = KeyIndexes(rows), columnIndexes = KeyIndexes(columns);
  for (size_t e = 0; e < pEntries.size(); ++e) {
    // The key is certain to be found, because the sorted list holds every distinct key seen.
    const int r = rowIndexes.value(Canon(seenRows[e]));
    const int c = columnIndexes.value(Canon(seenColumns[e]));
    for (int k = 0; k < cells; ++k) {
      // An entry with too few cells yields an invalid value, which Add ignores. The accumulator is
      // created all the same, so cfCount shows 0 there.
      const QVariant value = pEntries[e].Cells.value(k);
      for (const int a : rowHolders[static_cast<size_t>(r)])
        for (const int b : columnHolders[static_cast<size_t>(c)])
          acc[{a, b, k}].Add(value);
    }
  }

  // Several cell fields stand one under another in each row, or side by
  // side in each column (PlainCells), with a header naming each.
  const bool several = cells > 1;
  // At most one of the two exceeds 1. Two cell fields over three row items and four column items
  // make 6 by 4 value cells, or 3 by 8 with PlainCells.
  const int rowsPer = several && !pCross.PlainCells ? cells : 1;
  const int columnsPer = several && pCross.PlainCells ? cells : 1;
  const int rowHeaderColumns = pCross.ShowRowHeader ? rowLevels : 0;
  TfrxCrossGrid grid;
  const int columnHeaderRows = pCross.ShowColumnHeader ? columnLevels : 0;
  // The row or column that names the cell fields is added even when the level headers of that side
  // are hidden, since the values could not be told apart without it.
  grid.HeaderRows = columnHeaderRows + (columnsPer > 1 ? 1 : 0);
  grid.HeaderColumns = rowHeaderColumns + (rowsPer > 1 ? 1 : 0);
  grid.ColumnCount = grid.HeaderColumns + columnCount * columnsPer;
  grid.RowCount = grid.HeaderRows + rowCount * rowsPer;
  grid.Cells.resize(static_cast<size_t>(grid.RowCount) * static_cast<size_t>(grid.ColumnCount));
  // Marks the whole span as covered first and then writes the cell over its top left corner, which
  // clears the mark there. The other order would leave the cell itself covered.
  auto place = [&grid](int pInRow, int pInColumn, TfrxCrossGridCell pCell) {
    for (int r = pInRow; r < pInRow + pCell.RowSpan; ++r)
      for (int c = pInColumn; c < pInColumn + pCell.ColSpan; ++c)
        grid.At(r, c).Covered = true;
    grid.At(pInRow, pInColumn) = std::move(pCell);
  };
  auto fieldName = [&pCross](int k) {
    return k < pCross.CellFields.size() ? QVariant(pCross.CellFields[k]) : QVariant();
  };

  // Corner: one cell per row level over the header rows, naming its field.
  if (grid.HeaderRows > 0)
    for (int l = 0; l < grid.HeaderColumns; ++l)
      place(0, l,
            TfrxCrossGridCell{TfrxCrossRole::Corner,
                              pCross.ShowCorner && l < rowHeaderColumns
                                  ? QVariant(pCross.RowFields[l])
                                  : QVariant(),
                              l, grid.HeaderRows, 1, false});
  // For column headers the level is the grid row and the items run across, so the depth is the row
  // span and the item count, times columnsPer, the column span.
  if (columnHeaderRows > 0)
    PlaceHeaders(
        columns, columnItems, columnLevels, TfrxCrossRole::ColumnHeader,
        TfrxCrossRole::ColumnTotalHeader,
        [&](int pInItem, int pInItems, int pInLevel, TfrxCrossRole pRole, const QVariant &pValue,
            int pInDepth) {
          place(pInLevel, grid.HeaderColumns + pInItem * columnsPer,
                TfrxCrossGridCell{pRole, pValue, pInLevel, pInDepth, pInItems * columnsPer, false});
        });
  // The field names take the last header row, just above the values and below the column levels.
  if (columnsPer > 1)
    for (int c = 0; c < columnCount; ++c)
      for (int k = 0; k < cells; ++k)
        place(grid.HeaderRows - 1, grid.HeaderColumns + c * cells + k,
              TfrxCrossGridCell{TfrxCrossRole::CellHeader, fieldName(k), k, 1, 1, false});
  // The mirror of the column headers: the level is the grid column and the items run down, so the
  // two spans change places.
  if (rowHeaderColumns > 0)
    PlaceHeaders(
        rows, rowItems, rowLevels, TfrxCrossRole::RowHeader, TfrxCrossRole::RowTotalHeader,
        [&](int pInItem, int pInItems, int pInLevel, TfrxCrossRole pRole, const QVariant &pValue,
            int pInDepth) {
          place(grid.HeaderRows + pInItem * rowsPer, pInLevel,
                TfrxCrossGridCell{pRole, pValue, pInLevel, pInItems * rowsPer, pInDepth, false});
        });
  if (rowsPer > 1)
    for (int r = 0; r < rowCount; ++r)
      for (int k = 0; k < cells; ++k)
        place(grid.HeaderRows + r * cells + k, grid.HeaderColumns - 1,
              TfrxCrossGridCell{TfrxCrossRole::CellHeader, fieldName(k), k, 1, 1, false});

  // Values.
  for (int r = 0; r < rowCount; ++r)
    for (int c = 0; c < columnCount; ++c)
      for (int k = 0; k < cells; ++k) {
        // Looked up with find so that a pair without entries stays blank, even for cfCount, and no
        // empty accumulator is added to the map.
        const auto it = acc.find({r, c, k});
        const TfrxCrossFunction function = pCross.Function(k);
        const QVariant value = it == acc.end() ? QVariant() : it->second.Result(function);
        // Being a total on one side is enough, so a normal row crossing a total column has the
        // Total role.
        const bool total = rowItems[r].Level < rowLevels || columnItems[c].Level < columnLevels;
        // The cell field's index moves the value along the stacking direction alone: down the rows
        // by default, across the columns with PlainCells.
        place(grid.HeaderRows + r * rowsPer + (rowsPer > 1 ? k : 0),
              grid.HeaderColumns + c * columnsPer + (columnsPer > 1 ? k : 0),
              TfrxCrossGridCell{total ? TfrxCrossRole::Total : TfrxCrossRole::Cell, value, k, 1, 1,
                                false});
      }
  return grid;
}

} // namespace zplexar::report
