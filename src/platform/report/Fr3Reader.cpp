// Reading of ".fr3" templates into a TfrxReport.
//
// The file is XML whose element names are class names and whose attributes are
// property paths. Real files need repairs before an XML parser takes them: raw
// Windows-1252 bytes in a file that claims UTF-8, and designer settings
// appended after the root element. Some properties are stored as "PropData",
// the hex of a Delphi binary property stream (datasets and variables of older
// files, query parameters, pictures).
#include "platform/report/CrossTab.h"
#include "platform/report/Report.h"

#include "platform/rtl/Exception.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cctype>
#include <cmath>
#include <cstring>
#include <variant>

namespace zplexar::report {

using rtl::Exception;

namespace {

// --- byte repairs -----------------------------------------------------------

// Length of the valid UTF-8 sequence at pData[i], 0 when it is not one.
int Utf8SequenceLength(const QByteArray &pData, qsizetype i) {
  // Judges the lead byte first, then the continuation bytes. Returning 0 tells RepairEncoding to
  // treat this single byte as Windows-1252, so the answer must be 0 for a sequence that breaks off
  // as well as for a wrong lead byte.
  const auto c = static_cast<unsigned char>(pData[i]);
  int length = 0;
  if (c < 0x80)
    return 1;
  // Lead bytes C0 and C1 could only start an overlong form of an ASCII character, hence the lower
  // bound of C2. The bound F4 further down keeps out lead bytes that would go beyond U+10FFFF.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2)
    length = 2;
  else if ((c & 0xF0) == 0xE0)
    length = 3;
  else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
    length = 4;
  else
    return 0;
  // A sequence cut off by the end of the data is not UTF-8; this test also keeps the loop below
  // inside the array.
  if (i + length > pData.size())
    return 0;
  // A Windows-1252 "Ót" is D3 74: D3 looks like a two-byte lead, but 74 & C0 is 40 and not 80, so
  // the result is 0 and D3 is converted alone.
  for (int k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(pData[i + k]) & 0xC0) != 0x80)
      return 0;
  return length;
}

// Windows-1252 characters 0x80..0x9F; the rest of the code page is Latin-1.
char16_t Cp1252ToUnicode(unsigned char pByte) {
  // Indexed by the byte minus 0x80. Positions to which the code page gives no character keep their
  // own value, for example 0x81 stays 0x0081, so every byte has a result and the repair cannot
  // fail.
  static constexpr char16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (pByte >= 0x80 && pByte <= 0x9F)
    return high[pByte - 0x80];
  return pByte;
}

// Bytes that are not UTF-8 are taken as Windows-1252, the designer's code page.
QByteArray RepairEncoding(const QByteArray &pData, int &pInRepaired) {
  pInRepaired = 0;
  QByteArray result;
  result.reserve(pData.size());
  // The loop has no step of its own: each pass advances by a whole valid sequence or by one
  // repaired byte. After a bad byte the next one is judged afresh, so valid UTF-8 and Windows-1252
  // may be mixed in one file. The bytes D3 74 come out as C3 93 74.
  for (qsizetype i = 0; i < pData.size();) {
    const int length = Utf8SequenceLength(pData, i);
    if (length > 0) {
      result.append(pData.constData() + i, length);
      i += length;
      continue;
    }
    result.append(QString(QChar(Cp1252ToUnicode(static_cast<unsigned char>(pData[i])))).toUtf8());
    ++pInRepaired;
    ++i;
  }
  return result;
}

// Text bytes of a property stream, decoded as the XML's attributes are: UTF-8
// where they are UTF-8, Windows-1252 where they are not.
QString DecodeLegacy(const QByteArray &pBytes) {
  int repaired = 0;
  return QString::fromUtf8(RepairEncoding(pBytes, repaired));
}

// Older designers wrote a bare '&' into attributes ("Ótica & Relojoaria"). Every
// '&' that does not start a character reference or one of XML's five own
// entities is taken as the character itself; no other entity is ever expanded,
// so a declared or external entity in the file stays literal text.
bool StartsReference(const QByteArray &pData, qsizetype i) {
  // The names include their semicolon, so "&amp" without one does not count as a reference. The
  // comparison is case-sensitive, as XML's own names are.
  static constexpr const char *named[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
  const qsizetype size = pData.size();
  if (i + 1 < size && pData[i + 1] == '#') {
    qsizetype k = i + 2;
    const bool hex = k < size && (pData[k] == 'x');
    if (hex)
      ++k;
    const qsizetype digits = k;
    // Takes at most eight digits. With more, the loop stops on a digit, the test for ';' fails and
    // the '&' is escaped. For "&#243;" it passes three digits and finds the ';'; for "&#;" no
    // digit was passed, so the answer is false.
    while (k < size && k - digits < 8 &&
           (hex ? std::isxdigit(static_cast<unsigned char>(pData[k]))
                : std::isdigit(static_cast<unsigned char>(pData[k]))))
      ++k;
    return k > digits && k < size && pData[k] == ';';
  }
  // Near the end of the data mid() gives a shorter piece, which equals none of the names, so no
  // bounds test is needed here.
  for (const char *name : named)
    if (pData.mid(i + 1, static_cast<qsizetype>(std::strlen(name))) == name)
      return true;
  return false;
}

// Works byte by byte on UTF-8, where the byte of '&' cannot occur inside a longer sequence. "A &
// B" becomes "A &amp; B" and "&nbsp;" becomes "&amp;nbsp;", which the parser reads back as the
// text "&nbsp;".
QByteArray EscapeStrayAmpersands(const QByteArray &pData) {
  if (!pData.contains('&'))
    return pData;
  QByteArray result;
  result.reserve(pData.size() + 64);
  for (qsizetype i = 0; i < pData.size(); ++i) {
    result.append(pData[i]);
    // The '&' itself has just been appended, so adding "amp;" completes the entity.
    if (pData[i] == '&' && !StartsReference(pData, i))
      result.append("amp;");
  }
  return result;
}

// --- a small element tree ---------------------------------------------------

struct TNode {
  QString Tag;
  // Kept in file order rather than in a hash, because ApplyObject sets the properties in this
  // order and a later one may build on an earlier one.
  std::vector<std::pair<QString, QString>> Attributes;
  std::vector<TNode> Children;
  // Where the parser stood after reading the start tag; used in warnings and error texts.
  qint64 Line = 0;
  // Gives an empty text for a missing attribute as well as for an empty one. Where the difference
  // matters, as for ParentReport, ask HasAttribute first.
  QString Attribute(const QString &pStName) const {
    for (const auto &[name, value] : Attributes)
      if (name == pStName)
        return value;
    return {};
  }
  bool HasAttribute(const QString &pStName) const {
    for (const auto &attribute : Attributes)
      if (attribute.first == pStName)
        return true;
    return false;
  }
};

// Takes the position from the reader as it stands, so build the exception before the reader is
// moved on.
Exception XmlError(const QXmlStreamReader &pReader) {
  return Exception(QStringLiteral("La plantilla no es válida (línea %1, columna %2): %3")
                       .arg(pReader.lineNumber())
                       .arg(pReader.columnNumber())
                       .arg(pReader.errorString()));
}

// Real templates nest a handful of levels (report, page, band, object, subreport);
// the tree is walked recursively, so a hostile file must not nest without end.
constexpr size_t kMaxObjectNesting = 256;

// Open elements wait on a stack and join their parent when their end tag arrives, which keeps the
// children in document order. The element that leaves the stack empty is the root. Text between
// elements is dropped, since the templates hold their data in attributes.
TNode ParseTree(const QByteArray &pData) {
  QXmlStreamReader reader(pData);
  std::vector<TNode> stack;
  TNode root;
  bool done = false;
  // On malformed input readNext gives an invalid token and atEnd becomes true, so the loop ends
  // with done still false and the error is reported below.
  while (!done && !reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      TNode node;
      node.Tag = reader.name().toString();
      node.Line = reader.lineNumber();
      for (const QXmlStreamAttribute &attribute : reader.attributes())
        node.Attributes.emplace_back(attribute.qualifiedName().toString(),
                                     attribute.value().toString());
      // Tested before the push: 256 open elements are accepted and the 257th throws. ApplyObject
      // calls itself once per level of this tree, so the limit bounds its call depth too.
      if (stack.size() >= kMaxObjectNesting)
        throw Exception(QStringLiteral("La plantilla anida más de %1 objetos unos dentro de otros "
                                       "('%2', línea %3).")
                            .arg(kMaxObjectNesting)
                            .arg(node.Tag)
                            .arg(node.Line));
      stack.push_back(std::move(node));
    } else if (token == QXmlStreamReader::EndElement) {
      // The parser only reports an end tag that matches an open element, so the stack is not empty
      // here.
      TNode node = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) {
        root = std::move(node);
        // Whatever follows the root element (designer settings) is not ours.
        done = true;
      } else {
        stack.back().Children.push_back(std::move(node));
      }
    }
  }
  // A parser error comes first because it carries the exact position. Otherwise an empty stack
  // means that no element was found, and a filled one names the innermost element left open.
  if (!done) {
    if (reader.hasError())
      throw XmlError(reader);
    throw Exception(stack.empty() ? QStringLiteral("La plantilla está vacía.")
                                  : QStringLiteral("La plantilla está incompleta: falta el "
                                                   "cierre de '%1' (línea %2).")
                                        .arg(stack.back().Tag)
                                        .arg(stack.back().Line));
  }
  return root;
}

// --- Delphi property streams ------------------------------------------------

// A value of a type the reader does not know: what was read before it stays.
struct EUnknownValueType {
  // The type byte that ReadValue could not place. The length of such a value is unknown, so
  // reading cannot resume behind it. This is not an rtl Exception, which lets ReadBlock catch it
  // apart from truncated data.
  int Type;
};

// Declared ahead because the value holds a list of its own type; std::vector may be named with a
// type that is still incomplete.
struct TPropValue;
using TPropList = std::vector<TPropValue>;
struct TPropValue {
  // The empty state stands for a value without content. Sets and lists both become a TPropList; a
  // collection is a list of items, each a flat list of name, value, name, value.
  std::variant<std::monostate, qint64, double, bool, QString, QByteArray, TPropList> Value;
};
using TProps = std::vector<std::pair<QString, TPropValue>>;

// Walks the bytes once from front to back with the cursor m_pos. A property is a short string for
// its name, a type byte and a payload that depends on the type. All reads pass through Need, so
// data that ends too early throws instead of reading past the end.
class TPropReader {
public:
  explicit TPropReader(QByteArray pData) : m_data(std::move(pData)) {}
  bool AtEnd() const { return m_pos >= m_data.size(); }

  // Reads the properties of one collection item. The empty name that ends them is consumed here.
  // Unlike ReadBlock it lets an unknown type pass up, because the enclosing value cannot be
  // finished either.
  TProps ReadProperties() {
    TProps props;
    while (!AtEnd()) {
      const QString name = ReadShortString();
      if (name.isEmpty())
        break;
      props.emplace_back(name, ReadValue());
    }
    return props;
  }

  // The top level of a property block: an unknown value type ends it, keeping
  // what was read and reporting the type in pInUnknown (-1 when none).
  TProps ReadBlock(int &pInUnknown) {
    // Declared outside the try so that the properties already read survive the exception.
    TProps props;
    pInUnknown = -1;
    try {
      while (!AtEnd()) {
        const QString name = ReadShortString();
        if (name.isEmpty())
          break;
        // An unknown type anywhere inside this value, even deep in a list, drops the whole
        // property, since it is only stored once it is complete. Truncated data is another
        // exception and goes on to the caller.
        TPropValue value = ReadValue();
        props.emplace_back(name, std::move(value));
      }
    } catch (const EUnknownValueType &e) {
      pInUnknown = e.Type;
    }
    return props;
  }

  // Reads a type byte and its payload and leaves the cursor on the byte after them. Each case has
  // to consume its payload exactly, or everything that follows is read out of step.
  TPropValue ReadValue() {
    // Lists and collections nest recursively; real streams nest two or three deep.
    if (++m_nesting > 64)
      throw Exception(QStringLiteral("PropData anida demasiadas listas."));
    // Lowers the level on each way out, including a throw, so the count is the present depth and
    // not the number of values read. A list of a hundred integers reaches only one level more than
    // the list itself.
    struct TLeave {
      int &Level;
      ~TLeave() { --Level; }
    } leave{m_nesting};
    const int type = Byte();
    TPropValue value;
    switch (type) {
    // These types have no payload, so the value keeps its empty state.
    case 0x00:
    case 0x0D:
      break;
    // The bytes 01 02 05 02 FF 00 give the list 5, -1. Peek looks for the closing zero without
    // taking the type byte that ReadValue needs. The Byte() after the loop then consumes that
    // zero; left in place, it would read as an empty name and end the block early.
    case 0x01: {
      TPropList list;
      while (Peek() != 0)
        list.push_back(ReadValue());
      Byte();
      value.Value = std::move(list);
      break;
    }
    // The narrow signed cast comes before the widening one so that the sign is kept: FF gives -1,
    // not 255. The two-byte and four-byte cases do the same.
    case 0x02:
      value.Value = static_cast<qint64>(static_cast<qint8>(Byte()));
      break;
    case 0x03:
      value.Value = static_cast<qint64>(static_cast<qint16>(UInt(2)));
      break;
    case 0x04:
      value.Value = static_cast<qint64>(static_cast<qint32>(UInt(4)));
      break;
    case 0x13:
      value.Value = static_cast<qint64>(UInt(8));
      break;
    // The float types are stepped over without being decoded, so that the next name starts at the
    // right byte. The 0.0 only marks that such a value stood here and must not be used as a
    // number.
    case 0x05:
      Skip(10);
      value.Value = 0.0;
      break;
    case 0x0F:
      Skip(4);
      value.Value = 0.0;
      break;
    case 0x10:
    case 0x11:
    case 0x15:
      Skip(8);
      value.Value = 0.0;
      break;
    case 0x06:
    case 0x07:
      value.Value = ReadShortString();
      break;
    case 0x08:
      value.Value = false;
      break;
    case 0x09:
      value.Value = true;
      break;
    // A four-byte length, then raw bytes. Need checks the length against the remaining data before
    // anything is copied, so an absurd length throws instead of allocating.
    case 0x0A:
      value.Value = Bytes(static_cast<qsizetype>(UInt(4)));
      break;
    case 0x0B: {
      // A set is a run of short strings. The loop's own read consumes the empty string that ends
      // it, so no further Byte() is needed, unlike in the list case.
      TPropList set;
      for (QString item = ReadShortString(); !item.isEmpty(); item = ReadShortString()) {
        TPropValue element;
        element.Value = item;
        set.push_back(std::move(element));
      }
      value.Value = std::move(set);
      break;
    }
    // Like the short string but with a four-byte length, so it can pass 255 bytes. The bytes have
    // no declared encoding and go through the same repair as the file.
    case 0x0C:
      value.Value = DecodeLegacy(Bytes(static_cast<qsizetype>(UInt(4))));
      break;
    case 0x14:
      value.Value = QString::fromUtf8(Bytes(static_cast<qsizetype>(UInt(4))));
      break;
    // The stored length counts UTF-16 units, not bytes: a length of 5 reads 10 bytes and hands 5
    // units to fromUtf16.
    case 0x12: {
      const QByteArray raw = Bytes(static_cast<qsizetype>(UInt(4)) * 2);
      value.Value =
          QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData()), raw.size() / 2);
      break;
    }
    case 0x0E: {
      // A collection: items, each an optional index then properties up to 0.
      TPropList items;
      while (Peek() != 0) {
        if (Peek() >= 0x02 && Peek() <= 0x04)
          ReadValue();
        TPropList item;
        for (const auto &[name, property] : ReadProperties()) {
          TPropValue named;
          named.Value = name;
          item.push_back(std::move(named));
          item.push_back(property);
        }
        TPropValue element;
        element.Value = std::move(item);
        items.push_back(std::move(element));
      }
      Byte();
      value.Value = std::move(items);
      break;
    }
    default:
      // Unwinds through all enclosing lists to ReadBlock, which turns it into a type number for a
      // warning.
      throw EUnknownValueType{type};
    }
    return value;
  }

private:
  void Need(qsizetype pInCount) const {
    if (m_pos + pInCount > m_data.size())
      throw Exception(QStringLiteral("PropData truncado."));
  }
  int Peek() const {
    Need(1);
    return static_cast<unsigned char>(m_data[m_pos]);
  }
  int Byte() {
    Need(1);
    return static_cast<unsigned char>(m_data[m_pos++]);
  }
  // Joins the bytes with the lowest first: 34 12 gives 0x1234, which is 4660. The result is
  // unsigned; callers cast it where the type is signed.
  quint64 UInt(int pInBytes) {
    Need(pInBytes);
    quint64 value = 0;
    for (int i = 0; i < pInBytes; ++i)
      value |= static_cast<quint64>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
    m_pos += pInBytes;
    return value;
  }
  void Skip(qsizetype pInCount) {
    Need(pInCount);
    m_pos += pInCount;
  }
  QByteArray Bytes(qsizetype pInCount) {
    Need(pInCount);
    QByteArray bytes = m_data.mid(m_pos, pInCount);
    m_pos += pInCount;
    return bytes;
  }
  // One length byte, then up to 255 bytes. The end of the data counts as an empty name, so a block
  // without its closing zero ends normally, while one that breaks off inside a string throws.
  QString ReadShortString() {
    if (AtEnd())
      return {};
    const int length = Byte();
    return DecodeLegacy(Bytes(length));
  }
  QByteArray m_data;
  qsizetype m_pos = 0;
  // Number of ReadValue calls now open.
  int m_nesting = 0;
};

// QByteArray::fromHex skips characters that are not hexadecimal, which would shift the stream
// unnoticed, so the text is checked beforehand. An empty text passes and gives an empty stream
// without properties.
QByteArray DecodeHex(const QString &pStHex, const QString &pStObject) {
  const QString text = pStHex.trimmed();
  static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
  if (text.size() % 2 != 0 || !hex.match(text).hasMatch())
    throw Exception(QStringLiteral("PropData de '%1' no es hexadecimal.").arg(pStObject));
  return QByteArray::fromHex(text.toLatin1());
}

// A rich view keeps its document as RTF somewhere in its property block.
bool FindRtf(const TPropValue &pValue, QHash<QString, QString> &pAttributes) {
  // Searches depth first and stops at the first match. Texts and raw bytes are brought to one form
  // so that a single search serves both; for a list the bytes stay empty, nothing is found and its
  // items are tried below.
  QByteArray bytes;
  if (const auto *text = std::get_if<QString>(&pValue.Value))
    bytes = text->toLatin1();
  else if (const auto *raw = std::get_if<QByteArray>(&pValue.Value))
    bytes = *raw;
  const qsizetype start = bytes.indexOf("{\\rtf");
  // Takes everything from the marker to the end of the value, leaving out whatever precedes the
  // document.
  if (start >= 0) {
    pAttributes.insert(QStringLiteral("RichText"), QString::fromLatin1(bytes.mid(start)));
    return true;
  }
  if (const auto *list = std::get_if<TPropList>(&pValue.Value))
    for (const TPropValue &item : *list)
      if (FindRtf(item, pAttributes))
        return true;
  return false;
}

// Flattens nested lists in their order, so callers need not know how deep the strings lie. A plain
// string gives one entry; numbers, booleans and raw bytes are passed over.
void CollectStrings(const TPropValue &pValue, QStringList &pList) {
  if (const auto *text = std::get_if<QString>(&pValue.Value))
    pList.append(*text);
  else if (const auto *list = std::get_if<TPropList>(&pValue.Value))
    for (const TPropValue &item : *list)
      CollectStrings(item, pList);
}

// ' Name="X" Value="Y"' as a property stream item stores it.
std::vector<std::pair<QString, QString>> ParseAttributeText(const QString &pStText) {
  std::vector<std::pair<QString, QString>> result;
  // Wraps the text in an element so that the XML parser handles the quotes and entities. For
  // Name="X" Value="Y" it gives two pairs. Text that is not well formed gives an empty result and
  // no exception.
  QXmlStreamReader reader(QStringLiteral("<item %1/>").arg(pStText));
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::StartElement) {
      for (const QXmlStreamAttribute &attribute : reader.attributes())
        result.emplace_back(attribute.qualifiedName().toString(), attribute.value().toString());
      return result;
    }
  }
  return result;
}

// A picture stream: graphic class name, perhaps a length, then the image file.
QImage DecodePicture(const QByteArray &pData) {
  if (pData.isEmpty())
    return {};
  // The first byte is the length of the class name. With a length of 7 the body starts at byte 8,
  // and the image is looked for there and four bytes further on. A length beyond the data leaves
  // an empty body that matches no signature.
  const int nameLength = static_cast<unsigned char>(pData[0]);
  const QByteArray body = pData.mid(1 + nameLength);
  static const QByteArray magics[] = {QByteArray("\x89PNG", 4), QByteArray("BM"),
                                      QByteArray("\xFF\xD8\xFF", 3), QByteArray("GIF8")};
  for (qsizetype offset : {qsizetype(0), qsizetype(4)})
    for (const QByteArray &magic : magics)
      if (body.mid(offset, magic.size()) == magic)
        return QImage::fromData(body.mid(offset));
  // A null image means that no known signature was found; fromData above gives one too when it
  // cannot decode the data. ApplyPicture warns in both cases.
  return {};
}

} // namespace

// Fills one report from a template and, before it, from the templates it inherits from. It writes
// straight into the report as it goes, so an exception leaves the report half filled;
// LoadFromStream clears it then.
class TfrxFr3Reader {
public:
  explicit TfrxFr3Reader(TfrxReport &pReport) : m_report(pReport) {}

  // pInDepth is 0 for the requested template and grows by one for each parent. The compressed form
  // is refused first because its bytes would only produce a confusing XML error.
  void Load(const QByteArray &pData, int pInDepth) {
    if (pData.startsWith("\x1F\x8B"))
      throw Exception(QStringLiteral("La plantilla está comprimida; ese formato no se admite."));
    if (pData.trimmed().isEmpty())
      throw Exception(QStringLiteral("La plantilla está vacía."));
    int repaired = 0;
    // The encoding is repaired first, so that the ampersand pass and the parser both see valid
    // UTF-8.
    const TNode root = ParseTree(EscapeStrayAmpersands(RepairEncoding(pData, repaired)));
    if (root.Tag != QLatin1String("TfrxReport") && root.Tag != QLatin1String("inherited"))
      throw Exception(
          QStringLiteral("La plantilla no es un reporte: el elemento raíz es '%1'.").arg(root.Tag));
    // Tests for presence, not content: an empty ParentReport also goes to LoadParent, which
    // refuses it. The parent must be applied before anything of this template, because the
    // "inherited" elements look up pages and objects that it created, and values set later replace
    // its values.
    if (root.HasAttribute(QStringLiteral("ParentReport")))
      LoadParent(root.Attribute(QStringLiteral("ParentReport")), pInDepth);
    else if (root.Tag == QLatin1String("inherited"))
      throw Exception(QStringLiteral("La plantilla hereda de otra sin nombrarla."));
    ApplyReportAttributes(root);
    for (const TNode &child : root.Children)
      ApplyTopLevel(child);
  }

private:
  void LoadParent(const QString &pStParent, int pInDepth) {
    // Templates at depths 0 to 7 may name a parent, so a chain can hold nine files. The limit also
    // ends a circle of templates that name each other.
    if (pInDepth >= 8)
      throw Exception(QStringLiteral("La herencia de plantillas es demasiado profunda."));
    // Only the file name counts: the parent must sit beside the template, so a
    // stored template cannot make us read another folder.
    QString fileName = pStParent;
    // Brings Windows and Unix separators to one form so that the last section is the bare name:
    // "..\Base.fr3" becomes "Base.fr3".
    fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
    fileName = fileName.section(QLatin1Char('/'), -1);
    // "..\.Name.fr3" as some designers write it names Name.fr3.
    if (fileName.startsWith(QLatin1Char('.')) && !m_report.TemplateFolder.isEmpty() &&
        !QFileInfo::exists(m_report.TemplateFolder + QLatin1Char('/') + fileName))
      fileName = fileName.mid(1);
    // Without a template folder there is no place to look; the condition below then throws before
    // open is tried.
    QFile file(m_report.TemplateFolder.isEmpty()
                   ? QString()
                   : m_report.TemplateFolder + QLatin1Char('/') + fileName);
    if (m_report.TemplateFolder.isEmpty() || fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
      throw Exception(
          QStringLiteral("La plantilla hereda de '%1', que no se encuentra junto a ella.")
              .arg(pStParent));
    // Applies the parent in full to the same report before returning. TemplateFolder stays as it
    // is, so a grandparent is looked for in the same folder.
    Load(file.readAll(), pInDepth + 1);
  }

  void ApplyReportAttributes(const TNode &pRoot) {
    TfrxReport &r = m_report;
    // Names known here go to typed fields; the rest are kept as text in Attributes. For an
    // inheriting template this runs again after the parent's pass, so its values replace the
    // parent's one by one.
    for (const auto &attribute : pRoot.Attributes) {
      // Named references, not a structured binding: clang before 16 cannot capture one.
      const QString &name = attribute.first;
      const QString &value = attribute.second;
      // Called only in the branches of numeric properties, so a text under another name is not
      // refused.
      auto number = [&]() {
        QString text = value;
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double result = text.toDouble(&ok);
        // Every numeric report property is an integer field or a zoom.
        if (!ok || !(std::fabs(result) <= 2147483647.0))
          throw Exception(QStringLiteral("Valor '%1' no válido para %2 del reporte (línea %3).")
                              .arg(value, name)
                              .arg(pRoot.Line));
        return result;
      };
      const bool flag = value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
      if (name == QLatin1String("Name"))
        r.Name = value;
      else if (name == QLatin1String("Version"))
        r.Version = value;
      else if (name == QLatin1String("DotMatrixReport"))
        r.DotMatrixReport = flag;
      else if (name == QLatin1String("IniFile"))
        r.IniFile = value;
      else if (name == QLatin1String("PreviewOptions.Buttons"))
        // Through a signed integer: a negative double to an unsigned one is undefined.
        r.PreviewOptions.Buttons = static_cast<TfrxPreviewButtons>(static_cast<qint64>(number()));
      else if (name == QLatin1String("PreviewOptions.Zoom"))
        r.PreviewOptions.Zoom = number();
      else if (name == QLatin1String("PreviewOptions.AllowEdit"))
        r.PreviewOptions.AllowEdit = flag;
      else if (name == QLatin1String("PrintOptions.Printer"))
        r.PrintOptions.Printer = value;
      else if (name == QLatin1String("PrintOptions.PrintOnSheet"))
        r.PrintOptions.PrintOnSheet = static_cast<int>(number());
      else if (name == QLatin1String("PrintOptions.Copies"))
        r.PrintOptions.Copies = static_cast<int>(number());
      else if (name == QLatin1String("EngineOptions.DoublePass"))
        r.EngineOptions.DoublePass = flag;
      else if (name == QLatin1String("EngineOptions.UseFileCache"))
        r.EngineOptions.UseFileCache = flag;
      else if (name == QLatin1String("EngineOptions.MaxMemSize"))
        r.EngineOptions.MaxMemSize = static_cast<int>(number());
      else if (name == QLatin1String("ReportOptions.Name"))
        r.ReportOptions.Name = value;
      else if (name == QLatin1String("ReportOptions.Author"))
        r.ReportOptions.Author = value;
      else if (name == QLatin1String("ReportOptions.Description.Text"))
        r.ReportOptions.Description = value;
      else if (name == QLatin1String("ScriptLanguage"))
        r.ScriptLanguage = value;
      else if (name == QLatin1String("ScriptText.Text"))
        r.ScriptText = value.split(QRegularExpression(QStringLiteral("\r\n|\n")));
      else if (name == QLatin1String("PropData"))
        ApplyReportPropData(value);
      else
        r.Attributes.insert(name, value);
    }
  }

  // A type of -1 means that the block was read to its end, so callers may call this without
  // testing first.
  void WarnUnknownType(int pInType, const QString &pStObject) {
    if (pInType >= 0)
      Warn(QStringLiteral("El bloque de propiedades de '%1' tiene un valor de tipo %2 que no se "
                          "reconoce; se ignora desde ahí.")
               .arg(pStObject)
               .arg(pInType));
  }

  void ApplyReportPropData(const QString &pStHex) {
    TPropReader reader(DecodeHex(pStHex, QStringLiteral("TfrxReport")));
    int unknown = -1;
    const TProps props = reader.ReadBlock(unknown);
    WarnUnknownType(unknown, QStringLiteral("TfrxReport"));
    // Each string found is one item in the form of XML attribute text, so older files pass through
    // the same Add methods as the child elements of newer ones. Other properties of the block are
    // ignored.
    for (const auto &[name, value] : props) {
      QStringList items;
      CollectStrings(value, items);
      if (name == QLatin1String("Datasets")) {
        for (const QString &text : items)
          AddDataSetItem(ParseAttributeText(text));
      } else if (name == QLatin1String("Variables")) {
        for (const QString &text : items)
          AddVariable(ParseAttributeText(text));
      }
    }
  }

  static QString Find(const std::vector<std::pair<QString, QString>> &pAttributes,
                      const QString &pStName) {
    for (const auto &[name, value] : pAttributes)
      if (name == pStName)
        return value;
    return {};
  }

  void AddDataSetItem(const std::vector<std::pair<QString, QString>> &pAttributes) {
    TfrxDataSetItem item;
    item.DataSetName = Find(pAttributes, QStringLiteral("DataSet"));
    item.UserName = Find(pAttributes, QStringLiteral("DataSetName"));
    // Without a DataSet attribute the DataSetName serves as both names: DataSetName="Ventas" alone
    // gives "Ventas" twice.
    if (item.DataSetName.isEmpty())
      item.DataSetName = Find(pAttributes, QStringLiteral("DataSetName"));
    // The first entry wins, without regard to case, so a template that repeats a data set of its
    // parent leaves the parent's entry unchanged. An item without a name falls through and is not
    // added.
    for (const TfrxDataSetItem &existing : m_report.m_dataSets)
      if (existing.DataSetName.compare(item.DataSetName, Qt::CaseInsensitive) == 0)
        return;
    if (!item.DataSetName.isEmpty())
      m_report.m_dataSets.push_back(item);
  }

  void AddVariable(const std::vector<std::pair<QString, QString>> &pAttributes) {
    // An inheriting report names its parent's variables by InheritedName, with
    // the value it gives them.
    QString name = Find(pAttributes, QStringLiteral("Name"));
    if (name.isEmpty())
      name = Find(pAttributes, QStringLiteral("InheritedName"));
    bool hasValue = false;
    // Find cannot tell a missing Value from an empty one, and the step below depends on that
    // difference.
    for (const auto &attribute : pAttributes)
      if (attribute.first == QLatin1String("Value"))
        hasValue = true;
    // A name with a leading space and no Value attribute is a category; with a Value, even an
    // empty one, it is a variable. A category the parent already added is not added twice.
    if (name.startsWith(QLatin1Char(' ')) && !hasValue) {
      for (int i = 0; i < m_report.Variables.Count(); ++i)
        if (m_report.Variables.Item(i).IsCategory && m_report.Variables.Item(i).Name == name)
          return;
      m_report.Variables.AddCategory(name);
    } else if (!name.isEmpty()) {
      m_report.Variables.Add(name, Find(pAttributes, QStringLiteral("Value")));
    }
  }

  // Handles the direct children of the root: the lists of data sets and variables, pages changed
  // by inheritance, and new pages.
  void ApplyTopLevel(const TNode &pNode) {
    if (pNode.Tag == QLatin1String("Datasets")) {
      for (const TNode &item : pNode.Children)
        AddDataSetItem(item.Attributes);
      return;
    }
    if (pNode.Tag == QLatin1String("Variables")) {
      for (const TNode &item : pNode.Children)
        AddVariable(item.Attributes);
      return;
    }
    if (pNode.Tag == QLatin1String("Styles"))
      return;
    if (pNode.Tag == QLatin1String("inherited")) {
      const QString name = pNode.Attribute(QStringLiteral("Name"));
      // The parent was loaded before, so its page is already in the report and the node's settings
      // are laid over it. A page that is not found costs a warning, not the load.
      for (const auto &page : m_report.m_pages)
        if (page->Name.compare(name, Qt::CaseInsensitive) == 0) {
          ApplyObject(*page, pNode);
          return;
        }
      Warn(QStringLiteral("La página heredada '%1' no está en la plantilla base (línea %2).")
               .arg(name)
               .arg(pNode.Line));
      return;
    }
    std::unique_ptr<TfrxComponent> object = Create(pNode, false);
    if (auto *page = dynamic_cast<TfrxPage *>(object.get())) {
      // A unique_ptr cannot be downcast, so ownership is released and taken up again by one of the
      // page type, with nothing in between that can throw.
      object.release();
      std::unique_ptr<TfrxPage> owned(page);
      // The page is filled before it is added, so the report receives it complete.
      ApplyObject(*owned, pNode);
      m_report.AddPage(std::move(owned));
      return;
    }
    if (auto *unsupported = dynamic_cast<TfrxUnsupportedObject *>(object.get())) {
      // A dialog page or an unknown page class: kept as a page that prints nothing.
      auto page = std::make_unique<TfrxPage>(unsupported->ClassName());
      // The placeholder object only served to recognise the case. The substitute page carries its
      // class name and receives the node's attributes and children as any page does.
      ApplyObject(*page, pNode);
      m_report.AddPage(std::move(page));
      return;
    }
    Warn(QStringLiteral("El objeto '%1' de clase %2 no puede estar fuera de una página (línea %3).")
             .arg(pNode.Attribute(QStringLiteral("Name")), pNode.Tag)
             .arg(pNode.Line));
  }

  std::unique_ptr<TfrxComponent> Create(const TNode &pNode, bool pBoOnBand) {
    std::unique_ptr<TfrxComponent> object = TfrxClassRegistry::Instance().Create(pNode.Tag);
    // An unknown class does not stop the load: a placeholder takes the object's place, so its
    // attributes and children are kept.
    if (!object) {
      Warn(QStringLiteral("Clase desconocida '%1' (objeto '%2', línea %3): se conserva sin "
                          "dibujarla.")
               .arg(pNode.Tag, pNode.Attribute(QStringLiteral("Name")))
               .arg(pNode.Line));
      auto unknown = std::make_unique<TfrxUnsupportedObject>(pNode.Tag);
      // An unknown object counts as visual when it sits directly on a band.
      unknown->IsVisual = pBoOnBand;
      object = std::move(unknown);
    }
    // The query gets its report here, before ApplyObject sets any of its properties.
    if (auto *query = dynamic_cast<TfrxCustomQuery *>(object.get()))
      query->Report = &m_report;
    return object;
  }

  // Sets the attributes in file order, then handles the children, calling itself for objects. It
  // serves new and inherited objects alike; for the latter, what the node does not mention keeps
  // the parent's value.
  void ApplyObject(TfrxComponent &pObject, const TNode &pNode) {
    for (const auto &[name, value] : pNode.Attributes) {
      // The raw text is kept even when SetProperty also understands the name.
      pObject.Attributes.insert(name, value);
      try {
        if (name == QLatin1String("PropData"))
          ApplyObjectPropData(pObject, value);
        else if (name == QLatin1String("Picture.PropData"))
          ApplyPicture(pObject, value);
        else
          pObject.SetProperty(name, value);
      } catch (const Exception &e) {
        // Adds the object and line to the message. The children are applied outside this try, so
        // an error deep in the tree is wrapped once and not again at each level. Name is empty
        // here when the failing attribute stands before it in the file.
        throw Exception(QStringLiteral("%1 (objeto '%2', línea %3)")
                            .arg(e.Message(), pObject.Name)
                            .arg(pNode.Line));
      }
    }
    for (const TNode &child : pNode.Children) {
      if (child.Tag == QLatin1String("Formats"))
        continue;
      if (pObject.ClassName() == QLatin1String("TfrxChartView") &&
          (child.Tag == QLatin1String("SeriesData") ||
           child.Tag == QLatin1String("TfrxSeriesItem"))) {
        // The series as "Series<n>.<property>", for the engine's drawing.
        const std::vector<TNode> single{child};
        // A lone series item is wrapped in a list of one, so both forms share the loop below.
        const std::vector<TNode> &items =
            child.Tag == QLatin1String("SeriesData") ? child.Children : single;
        for (const TNode &item : items) {
          // SeriesCount is the running index and lives in the object's attributes; a missing one
          // reads as 0. Two series give Series0.*, Series1.* and a count of 2. ApplyObjectPropData
          // counts with the same attribute, so numbering goes on across several elements and after
          // the parent's series.
          const int index = pObject.Attributes.value(QStringLiteral("SeriesCount")).toInt();
          for (const auto &[name, value] : item.Attributes)
            pObject.Attributes.insert(QStringLiteral("Series%1.%2").arg(index).arg(name), value);
          pObject.Attributes.insert(QStringLiteral("SeriesCount"), QString::number(index + 1));
        }
        continue;
      }
      if (child.Tag == QLatin1String("Highlights")) {
        if (auto *memo = dynamic_cast<TfrxMemoView *>(&pObject)) {
          // The new form replaces the old single highlight.
          memo->Highlights.clear();
          for (const TNode &item : child.Children) {
            TfrxHighlight highlight;
            for (const auto &[name, value] : item.Attributes)
              TfrxMemoView::SetHighlightProperty(highlight, name, value);
            memo->Highlights.push_back(std::move(highlight));
          }
        }
        continue;
      }
      if (child.Tag == QLatin1String("Parameters") || child.Tag == QLatin1String("Params")) {
        if (auto *query = dynamic_cast<TfrxCustomQuery *>(&pObject))
          for (const TNode &item : child.Children)
            AddParam(*query, item.Attributes);
        continue;
      }
      if (child.Tag == QLatin1String("inherited")) {
        // Looks only among the direct children of this object, as the template nests its
        // "inherited" elements in step with the parent's tree.
        const QString name = child.Attribute(QStringLiteral("Name"));
        TfrxComponent *existing = nullptr;
        for (const auto &object : pObject.Objects())
          if (object->Name.compare(name, Qt::CaseInsensitive) == 0)
            existing = object.get();
        if (!existing) {
          Warn(QStringLiteral("El objeto heredado '%1' no está en la plantilla base (línea %2).")
                   .arg(name)
                   .arg(child.Line));
          continue;
        }
        ApplyObject(*existing, child);
        continue;
      }
      // Only matters to Create for an unknown class, where it decides whether the placeholder
      // counts as visual.
      const bool onBand = dynamic_cast<TfrxBand *>(&pObject) != nullptr;
      // The object joins its parent before its properties are set. The parent owns it from here on
      // and the pointer is only borrowed.
      TfrxComponent *object = pObject.AddObject(Create(child, onBand));
      ApplyObject(*object, child);
    }
  }

  void AddParam(TfrxCustomQuery &pQuery, const std::vector<std::pair<QString, QString>> &pAttrs) {
    TfrxParamItem param;
    param.Name = Find(pAttrs, QStringLiteral("Name"));
    if (param.Name.isEmpty())
      return;
    const QString type = Find(pAttrs, QStringLiteral("DataType"));
    static const QHash<QString, data::TFieldType> types = {
        {QStringLiteral("ftString"), data::TFieldType::ftString},
        {QStringLiteral("ftSmallint"), data::TFieldType::ftSmallint},
        {QStringLiteral("ftInteger"), data::TFieldType::ftInteger},
        {QStringLiteral("ftWord"), data::TFieldType::ftWord},
        {QStringLiteral("ftBoolean"), data::TFieldType::ftBoolean},
        {QStringLiteral("ftFloat"), data::TFieldType::ftFloat},
        {QStringLiteral("ftCurrency"), data::TFieldType::ftCurrency},
        {QStringLiteral("ftBCD"), data::TFieldType::ftBCD},
        {QStringLiteral("ftDate"), data::TFieldType::ftDate},
        {QStringLiteral("ftTime"), data::TFieldType::ftTime},
        {QStringLiteral("ftDateTime"), data::TFieldType::ftDateTime},
        {QStringLiteral("ftLargeint"), data::TFieldType::ftLargeint},
        {QStringLiteral("ftWideString"), data::TFieldType::ftWideString},
        {QStringLiteral("ftFixedChar"), data::TFieldType::ftFixedChar},
        {QStringLiteral("ftTimeStamp"), data::TFieldType::ftTimeStamp}};
    // A type name outside the table gives ftUnknown and raises no error.
    param.DataType = types.value(type, data::TFieldType::ftUnknown);
    param.Expression = Find(pAttrs, QStringLiteral("Expression"));
    const QString value = Find(pAttrs, QStringLiteral("Value"));
    // An empty Value is left out, so the parameter keeps its default value and does not become an
    // empty string.
    if (!value.isEmpty())
      param.Value = value;
    // Replaces the whole parameter, so an inheriting template must repeat the type and expression
    // if it wants to keep them. It also keeps a repeated name from being listed twice.
    if (TfrxParamItem *existing = pQuery.FindParam(param.Name))
      *existing = param;
    else
      pQuery.Params.push_back(std::move(param));
  }

  // A cross-tab's settings in its property block (the looks of its cells, its
  // functions and sort orders): texts as written, bytes in hexadecimal, lists
  // line by line. One that cannot be read keeps its default with a warning, so
  // the template still loads.
  void ApplyCrossProperty(TfrxCrossView &pCross, const QString &pStName, const TPropValue &pValue) {
    QString text;
    if (const auto *string = std::get_if<QString>(&pValue.Value)) {
      text = *string;
    } else if (const auto *bytes = std::get_if<QByteArray>(&pValue.Value)) {
      // Two bytes 0A FF become the text "0aff".
      text = QString::fromLatin1(bytes->toHex());
    } else if (std::holds_alternative<TPropList>(pValue.Value)) {
      QStringList items;
      CollectStrings(pValue, items);
      text = items.join(QLatin1Char('\n'));
    } else {
      return;
    }
    // Caught here, so one bad setting costs only a warning. Without this the exception would reach
    // ApplyObject and end the load.
    try {
      pCross.SetProperty(pStName, text);
    } catch (const Exception &e) {
      Warn(QStringLiteral("%1 Se usa su valor por omisión.").arg(e.Message()));
    }
  }

  void ApplyObjectPropData(TfrxComponent &pObject, const QString &pStHex) {
    TPropReader reader(DecodeHex(pStHex, pObject.Name));
    int unknown = -1;
    const TProps props = reader.ReadBlock(unknown);
    WarnUnknownType(unknown, pObject.Name);
    // The first branch that matches takes the property, so the order of the tests counts. FindRtf
    // is a condition with an effect: when it finds a document it has already stored it under
    // RichText, which is why its branch is empty. A rich view's property without RTF goes on to
    // the position tests.
    for (const auto &[name, value] : props) {
      if (name == QLatin1String("Parameters") || name == QLatin1String("Params")) {
        if (auto *query = dynamic_cast<TfrxCustomQuery *>(&pObject)) {
          QStringList items;
          CollectStrings(value, items);
          for (const QString &text : items)
            AddParam(*query, ParseAttributeText(text));
        }
      } else if (auto *cross = dynamic_cast<TfrxCrossView *>(&pObject)) {
        ApplyCrossProperty(*cross, name, value);
      } else if (pObject.ClassName() == QLatin1String("TfrxChartView") &&
                 name == QLatin1String("SeriesData")) {
        // Older designers keep the series here rather than as child elements.
        QStringList items;
        CollectStrings(value, items);
        for (const QString &text : items) {
          // Continues the numbering used for series given as child elements.
          const int index = pObject.Attributes.value(QStringLiteral("SeriesCount")).toInt();
          for (const auto &[key, attribute] : ParseAttributeText(text))
            pObject.Attributes.insert(QStringLiteral("Series%1.%2").arg(index).arg(key), attribute);
          pObject.Attributes.insert(QStringLiteral("SeriesCount"), QString::number(index + 1));
        }
      } else if (pObject.ClassName() == QLatin1String("TfrxRichView") &&
                 FindRtf(value, pObject.Attributes)) {
        // Kept for the engine, which prints its text.
      } else if (name == QLatin1String("Left") || name == QLatin1String("pLeft")) {
        // Only whole numbers are taken. TPropReader gives 0.0 for any float, which would move the
        // object to the edge.
        if (const auto *number = std::get_if<qint64>(&value.Value))
          pObject.Left = static_cast<double>(*number);
      } else if (name == QLatin1String("Top") || name == QLatin1String("pTop")) {
        if (const auto *number = std::get_if<qint64>(&value.Value))
          pObject.Top = static_cast<double>(*number);
      }
    }
  }

  void ApplyPicture(TfrxComponent &pObject, const QString &pStHex) {
    TPropReader reader(DecodeHex(pStHex, pObject.Name));
    int unknown = -1;
    const TProps props = reader.ReadBlock(unknown);
    WarnUnknownType(unknown, pObject.Name);
    for (const auto &[name, value] : props) {
      // Only a property named Data that holds raw bytes is a picture; the others are passed over.
      // An image that cannot be decoded leaves a warning and the object stays without it.
      const auto *bytes = std::get_if<QByteArray>(&value.Value);
      if (name != QLatin1String("Data") || !bytes)
        continue;
      const QImage image = DecodePicture(*bytes);
      if (image.isNull()) {
        Warn(QStringLiteral("La imagen de '%1' tiene un formato que no se admite.")
                 .arg(pObject.Name));
        continue;
      }
      if (auto *picture = dynamic_cast<TfrxPictureView *>(&pObject))
        picture->Picture = image;
    }
  }

  void Warn(const QString &pStText) { m_report.AddWarning(pStText); }

  TfrxReport &m_report;
};

// Replaces the whole content of the report. On failure the report is left empty except for its
// warnings, and the exception goes on to the caller.
void TfrxReport::LoadFromStream(QIODevice &pStream) {
  Clear();
  const QByteArray data = pStream.readAll();
  try {
    TfrxFr3Reader reader(*this);
    reader.Load(data, 0);
    // Runs after the template and its parents are applied, when the list of data sets is complete.
    ResolveDataSets();
  } catch (...) {
    // Copied first because Clear would take the warnings along with the half-filled content; they
    // may help to explain the failure.
    const QStringList warnings = m_warnings;
    Clear();
    m_warnings = warnings;
    // Rethrows the original exception with its type and message.
    throw;
  }
}

} // namespace zplexar::report
