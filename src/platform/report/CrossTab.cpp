#include "platform/report/CrossTab.h"

#include "platform/report/Expression.h"
#include "platform/rtl/Exception.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace zplexar::report {

using rtl::Exception;

namespace {

bool IsTrue(const QString &pStValue) {
  return pStValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

double Number(const TfrxComponent &pObject, const QString &pStName, const QString &pStValue) {
  QString text = pStValue.trimmed();
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !(std::fabs(value) <= 1e6))
    throw Exception(QStringLiteral("Valor '%1' no válido para %2 de '%3'.")
                        .arg(pStValue, pStName, pObject.Name));
  return value;
}

// A list the designer writes as lines of text ("Region\r\nYear").
QStringList Lines(const QString &pStValue) {
  QStringList result;
  for (const QString &line : pStValue.split(QRegularExpression(QStringLiteral("[\r\n,;]+"))))
    if (!line.trimmed().isEmpty())
      result << line.trimmed();
  return result;
}

// Values some designers store as hexadecimal bytes.
bool IsHex(const QString &pStValue) {
  static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2})+$"));
  return hex.match(pStValue).hasMatch();
}

template <typename TEnum>
std::vector<TEnum> Enums(const TfrxComponent &pObject, const QString &pStName,
                         const QString &pStValue, const std::vector<const char *> &pNames) {
  std::vector<TEnum> result;
  if (IsHex(pStValue)) {
    // One byte per item: the enumeration's ordinal.
    for (const char byte : QByteArray::fromHex(pStValue.toLatin1())) {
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
    if (found < 0)
      throw Exception(
          QStringLiteral("Valor '%1' no válido para %2 de '%3'.").arg(item, pStName, pObject.Name));
    result.push_back(static_cast<TEnum>(found));
  }
  return result;
}

const std::vector<const char *> kFunctionNames = {"cfNone", "cfSum", "cfMin",
                                                  "cfMax",  "cfAvg", "cfCount"};
const std::vector<const char *> kSortNames = {"soAscending", "soDescending", "soNone"};

} // namespace

bool TfrxCrossView::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxView::SetProperty(pStName, pStValue))
    return true;
  QString name = pStName;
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

void TfrxCrossView::ReadMemos(const QString &pStXml) {
  // <cross><cellmemos><TfrxMemoView .../>...</cellmemos><columnmemos>...</cross>
  Memos = TMemos();
  std::vector<std::unique_ptr<TfrxMemoView>> *section = nullptr;
  QXmlStreamReader xml(pStXml);
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement())
      continue;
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
    else if (section && tag.startsWith(QLatin1String("tfrx"))) {
      auto memo = std::make_unique<TfrxMemoView>(xml.name().toString());
      for (const QXmlStreamAttribute &attribute : xml.attributes()) {
        memo->Attributes.insert(attribute.name().toString(), attribute.value().toString());
        memo->SetProperty(attribute.name().toString(), attribute.value().toString());
      }
      section->push_back(std::move(memo));
    }
  }
  if (xml.hasError())
    throw Exception(QStringLiteral("Los estilos de las celdas de '%1' están dañados: %2.")
                        .arg(Name, xml.errorString()));
}

void TfrxCrossView::AddValue(const QVariantList &pRows, const QVariantList &pColumns,
                             const QVariantList &pCells) {
  Values.push_back(TfrxCrossEntry{pRows, pColumns, pCells});
}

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
  return VariantToText(a).compare(VariantToText(b));
}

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
    if (!Min.isValid() || CompareHeader(pValue, Min) < 0)
      Min = pValue;
    if (!Max.isValid() || CompareHeader(pValue, Max) > 0)
      Max = pValue;
    if (IsNumeric(pValue)) {
      const double value = pValue.toDouble();
      Sum += value;
      AllIntegers = AllIntegers && value == std::trunc(value) && std::fabs(value) < 9e15;
    } else {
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

// Distinct keys in the order the sort asks for, level by level.
std::vector<TKey> SortedKeys(const std::vector<TKey> &pSeen,
                             const std::vector<TfrxCrossSortOrder> &pSort, int pInLevels) {
  // First appearance of each value per level, for the levels kept unsorted.
  std::vector<std::vector<QVariant>> firstSeen(static_cast<size_t>(pInLevels));
  auto seenIndex = [&firstSeen](int pInLevel, const QVariant &pValue) {
    const auto &list = firstSeen[static_cast<size_t>(pInLevel)];
    for (size_t i = 0; i < list.size(); ++i)
      if (CompareHeader(list[i], pValue) == 0)
        return static_cast<int>(i);
    return static_cast<int>(list.size());
  };
  std::vector<TKey> keys;
  for (const TKey &key : pSeen) {
    for (int l = 0; l < pInLevels; ++l)
      if (seenIndex(l, key[l]) == static_cast<int>(firstSeen[static_cast<size_t>(l)].size()))
        firstSeen[static_cast<size_t>(l)].push_back(key[l]);
    bool known = false;
    for (const TKey &existing : keys) {
      bool same = true;
      for (int l = 0; l < pInLevels && same; ++l)
        same = CompareHeader(existing[l], key[l]) == 0;
      known = known || same;
      if (known)
        break;
    }
    if (!known)
      keys.push_back(key);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const TKey &a, const TKey &b) {
    for (int l = 0; l < pInLevels; ++l) {
      const TfrxCrossSortOrder order = l < static_cast<int>(pSort.size())
                                           ? pSort[static_cast<size_t>(l)]
                                           : TfrxCrossSortOrder::soAscending;
      int c = order == TfrxCrossSortOrder::soNone ? seenIndex(l, a[l]) - seenIndex(l, b[l])
                                                  : CompareHeader(a[l], b[l]);
      if (order == TfrxCrossSortOrder::soDescending)
        c = -c;
      if (c != 0)
        return c < 0;
    }
    return false;
  });
  return keys;
}

int KeyIndex(const std::vector<TKey> &pKeys, const TKey &pKey, int pInLevels) {
  for (size_t i = 0; i < pKeys.size(); ++i) {
    bool same = true;
    for (int l = 0; l < pInLevels && same; ++l)
      same = CompareHeader(pKeys[i][l], pKey[l]) == 0;
    if (same)
      return static_cast<int>(i);
  }
  return -1;
}

// True when keys a and b agree on levels 0..pInLevel.
bool SamePrefix(const TKey &a, const TKey &b, int pInLevel) {
  for (int l = 0; l <= pInLevel; ++l)
    if (CompareHeader(a[l], b[l]) != 0)
      return false;
  return true;
}

TKey Padded(const QVariantList &pValues, int pInLevels) {
  TKey key = pValues.mid(0, pInLevels);
  while (key.size() < pInLevels)
    key.append(QVariant());
  return key;
}

} // namespace

TfrxCrossGrid BuildCrossGrid(const TfrxCrossView &pCross,
                             const std::vector<TfrxCrossEntry> &pEntries) {
  const int rowLevels = static_cast<int>(pCross.RowFields.size());
  const int columnLevels = static_cast<int>(pCross.ColumnFields.size());
  const int cells = std::max(1, static_cast<int>(pCross.CellFields.size()));

  std::vector<TKey> seenRows, seenColumns;
  for (const TfrxCrossEntry &entry : pEntries) {
    seenRows.push_back(Padded(entry.Rows, rowLevels));
    seenColumns.push_back(Padded(entry.Columns, columnLevels));
  }
  const std::vector<TKey> rows = SortedKeys(seenRows, pCross.RowSort, rowLevels);
  const std::vector<TKey> columns = SortedKeys(seenColumns, pCross.ColumnSort, columnLevels);
  const int rowCount = static_cast<int>(rows.size());
  const int columnCount = static_cast<int>(columns.size());

  // Accumulators: each cell, each row's total, each column's total, the grand total.
  std::map<std::tuple<int, int, int>, TAccumulator> cellAcc;
  std::map<std::pair<int, int>, TAccumulator> rowAcc, columnAcc;
  std::map<int, TAccumulator> grandAcc;
  for (size_t e = 0; e < pEntries.size(); ++e) {
    const int r = KeyIndex(rows, seenRows[e], rowLevels);
    const int c = KeyIndex(columns, seenColumns[e], columnLevels);
    for (int k = 0; k < cells; ++k) {
      const QVariant value = pEntries[e].Cells.value(k);
      cellAcc[{r, c, k}].Add(value);
      rowAcc[{r, k}].Add(value);
      columnAcc[{c, k}].Add(value);
      grandAcc[k].Add(value);
    }
  }

  const bool columnTotal = pCross.ShowColumnTotal && columnLevels > 0 && columnCount > 0;
  const bool rowTotal = pCross.ShowRowTotal && rowLevels > 0 && rowCount > 0;
  TfrxCrossGrid grid;
  grid.HeaderRows = (pCross.ShowColumnHeader ? columnLevels : 0) + (cells > 1 ? 1 : 0);
  grid.HeaderColumns = pCross.ShowRowHeader ? rowLevels : 0;
  const int dataColumns = (columnCount + (columnTotal ? 1 : 0)) * cells;
  const int dataRows = rowCount + (rowTotal ? 1 : 0);
  grid.ColumnCount = grid.HeaderColumns + dataColumns;
  grid.RowCount = grid.HeaderRows + dataRows;
  grid.Cells.resize(static_cast<size_t>(grid.RowCount) * static_cast<size_t>(grid.ColumnCount));
  auto place = [&grid](int pInRow, int pInColumn, TfrxCrossGridCell pCell) {
    for (int r = pInRow; r < pInRow + pCell.RowSpan; ++r)
      for (int c = pInColumn; c < pInColumn + pCell.ColSpan; ++c)
        grid.At(r, c).Covered = true;
    grid.At(pInRow, pInColumn) = std::move(pCell);
  };
  // Corner: one cell per row level over the header rows, naming its field.
  if (grid.HeaderRows > 0)
    for (int l = 0; l < grid.HeaderColumns; ++l)
      place(0, l,
            TfrxCrossGridCell{TfrxCrossRole::Corner,
                              pCross.ShowCorner ? QVariant(pCross.RowFields[l]) : QVariant(), l,
                              grid.HeaderRows, 1, false});

  // Column headers: equal outer values over consecutive columns are merged.
  const int columnHeaderRows = pCross.ShowColumnHeader ? columnLevels : 0;
  for (int l = 0; l < columnHeaderRows; ++l)
    for (int c = 0; c < columnCount;) {
      int span = 1;
      while (c + span < columnCount && SamePrefix(columns[c], columns[c + span], l))
        ++span;
      place(
          l, grid.HeaderColumns + c * cells,
          TfrxCrossGridCell{TfrxCrossRole::ColumnHeader, columns[c][l], l, 1, span * cells, false});
      c += span;
    }
  if (columnTotal && columnHeaderRows > 0)
    place(0, grid.HeaderColumns + columnCount * cells,
          TfrxCrossGridCell{TfrxCrossRole::ColumnTotalHeader, QVariant(), 0, columnHeaderRows,
                            cells, false});
  if (cells > 1)
    for (int c = 0; c < columnCount + (columnTotal ? 1 : 0); ++c)
      for (int k = 0; k < cells; ++k)
        place(grid.HeaderRows - 1, grid.HeaderColumns + c * cells + k,
              TfrxCrossGridCell{TfrxCrossRole::CellHeader,
                                k < pCross.CellFields.size() ? QVariant(pCross.CellFields[k])
                                                             : QVariant(),
                                k, 1, 1, false});

  // Row headers, merged downwards the same way.
  for (int l = 0; l < grid.HeaderColumns; ++l)
    for (int r = 0; r < rowCount;) {
      int span = 1;
      while (r + span < rowCount && SamePrefix(rows[r], rows[r + span], l))
        ++span;
      place(grid.HeaderRows + r, l,
            TfrxCrossGridCell{TfrxCrossRole::RowHeader, rows[r][l], l, span, 1, false});
      r += span;
    }
  if (rowTotal && grid.HeaderColumns > 0)
    place(grid.HeaderRows + rowCount, 0,
          TfrxCrossGridCell{TfrxCrossRole::RowTotalHeader, QVariant(), 0, 1, grid.HeaderColumns,
                            false});

  // Values.
  for (int r = 0; r < dataRows; ++r)
    for (int c = 0; c < columnCount + (columnTotal ? 1 : 0); ++c)
      for (int k = 0; k < cells; ++k) {
        const bool totalRow = r == rowCount, totalColumn = c == columnCount;
        const TfrxCrossFunction function = pCross.Function(k);
        TAccumulator empty;
        const TAccumulator *acc = &empty;
        const auto find = [&empty](const auto &pMap, const auto &pKey) {
          const auto it = pMap.find(pKey);
          return it == pMap.end() ? &empty : &it->second;
        };
        if (totalRow && totalColumn)
          acc = find(grandAcc, k);
        else if (totalRow)
          acc = find(columnAcc, std::make_pair(c, k));
        else if (totalColumn)
          acc = find(rowAcc, std::make_pair(r, k));
        else
          acc = find(cellAcc, std::make_tuple(r, c, k));
        QVariant value = acc->Result(function);
        if (function == TfrxCrossFunction::cfCount && acc == &empty)
          value = QVariant();
        place(
            grid.HeaderRows + r, grid.HeaderColumns + c * cells + k,
            TfrxCrossGridCell{totalRow || totalColumn ? TfrxCrossRole::Total : TfrxCrossRole::Cell,
                              value, k, 1, 1, false});
      }
  return grid;
}

} // namespace zplexar::report
