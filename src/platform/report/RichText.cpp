/*
 * Turns RTF, or plain text, into a list of paragraphs with formatting runs. Braces push and pop a
 * stack of formatting states, a backslash goes through ControlAt to Control, which mostly changes
 * the top state, and other characters go to Append. Append uses the top state to drop text, feed
 * it to the font or colour table, or add it to the current paragraph. Font and colour numbers are
 * looked up as text arrives, so the tables must come before the text that uses them. EndParagraph
 * settles height, alignment and background, stores the paragraph and starts a fresh one.
 */
#include "platform/report/RichText.h"

#include <QHash>
#include <QStringConverter>
#include <QStringList>

#include <algorithm>
#include <array>

namespace zplexar::report {

namespace {

enum class TTable { None, Fonts, Colours };

// The formatting in force inside one brace group. A nested group starts with a copy, so whatever
// it changes, Skip and Table included, is undone when it closes.
struct TState {
  std::uint8_t Style = 0;
  bool Skip = false;
  TTable Table = TTable::None;
  int Font = -1;
  int Size = 0;   // half-points; 0: the view's
  int Colour = 0; // index in the colour table; 0: automatic
  int Back = 0;   // index in the colour table; 0: none
  THAlign Align = THAlign::Left;
};

// Words that open a group whose text must not reach the paragraphs. Of a field only the
// instruction is listed, so the text of its result still gets through.
const QStringList &Skipped() {
  static const QStringList skipped = {QStringLiteral("stylesheet"),
                                      QStringLiteral("info"),
                                      QStringLiteral("pict"),
                                      QStringLiteral("object"),
                                      QStringLiteral("header"),
                                      QStringLiteral("footer"),
                                      QStringLiteral("generator"),
                                      QStringLiteral("listtable"),
                                      QStringLiteral("listoverridetable"),
                                      QStringLiteral("rsidtbl"),
                                      QStringLiteral("themedata"),
                                      QStringLiteral("latentstyles"),
                                      QStringLiteral("datastore"),
                                      QStringLiteral("xmlnstbl"),
                                      QStringLiteral("mmathPr"),
                                      QStringLiteral("colorschememapping"),
                                      QStringLiteral("fldinst")};
  return skipped;
}

// Control words that stand for a character.
QString Symbol(const QString &pStWord) {
  static const QHash<QString, QString> symbols = {
      {QStringLiteral("bullet"), QStringLiteral("\u2022")},
      {QStringLiteral("emdash"), QStringLiteral("\u2014")},
      {QStringLiteral("endash"), QStringLiteral("\u2013")},
      {QStringLiteral("lquote"), QStringLiteral("\u2018")},
      {QStringLiteral("rquote"), QStringLiteral("\u2019")},
      {QStringLiteral("ldblquote"), QStringLiteral("\u201C")},
      {QStringLiteral("rdblquote"), QStringLiteral("\u201D")},
      {QStringLiteral("emspace"), QStringLiteral(" ")},
      {QStringLiteral("enspace"), QStringLiteral(" ")}};
  // An empty result means the word is no symbol, and Control relies on that to go on to its next
  // tests.
  return symbols.value(pStWord);
}

// One reader serves one document: Read moves the paragraphs out and leaves the stack and font
// table as they stood at the end.
class TRtfReader {
public:
  std::vector<TfrxRichParagraph> Read(const QString &pStRtf) {
    const qsizetype n = pStRtf.size();
    for (qsizetype i = 0; i < n;) {
      const QChar c = pStRtf[i];
      if (c == QLatin1Char('{')) {
        // Pushing a copy of the vector's own last element is allowed even when the vector has to
        // grow.
        m_stack.push_back(m_stack.back());
        ++i;
      } else if (c == QLatin1Char('}')) {
        // A font whose name has no ';' ends with its group (not with a
        // group inside it, as {\*\panose ...} is).
        if (!m_fontName.trimmed().isEmpty())
          CloseTableEntry();
        // The stack starts with one base state, so at size 2 only the document's group is open.
        // Stopping here also keeps the stack from running empty, which back() needs throughout.
        // The font entry has to be closed before the pop, because CloseTableEntry looks at the top
        // state's Table.
        if (m_stack.size() <= 2) {
          // The document's own group is closed: what follows is not its text.
          break;
        }
        m_stack.pop_back();
        ++i;
      } else if (c == QLatin1Char('\\') && i + 1 < n) {
        i = ControlAt(pStRtf, i);
      } else {
        // Line breaks and other control characters in the source are layout of the RTF itself;
        // paragraphs end only at \par or at the end of the document.
        if (c.unicode() >= 0x20)
          Append(QString(c));
        ++i;
      }
    }
    EndParagraph();
    // A final \par leaves an empty paragraph behind it. Such trailing ones are dropped, but one
    // paragraph remains even for a document with no text.
    while (!m_paragraphs.empty() && m_paragraphs.back().Text.isEmpty() &&
           m_paragraphs.back().Back == kNoColor && m_paragraphs.size() > 1)
      m_paragraphs.pop_back();
    return std::move(m_paragraphs);
  }

private:
  // Handles the control that starts at the backslash at i and returns the index just past it. The
  // caller guarantees that i + 1 is inside the text.
  qsizetype ControlAt(const QString &pStRtf, qsizetype i) {
    const qsizetype n = pStRtf.size();
    const QChar next = pStRtf[i + 1];
    if (next.isLetter()) {
      qsizetype j = i + 1;
      while (j < n && pStRtf[j].isLetter())
        ++j;
      const QString word = pStRtf.mid(i + 1, j - i - 1);
      qsizetype k = j;
      if (k < n && (pStRtf[k] == QLatin1Char('-') || pStRtf[k].isDigit()))
        ++k;
      while (k < n && pStRtf[k].isDigit())
        ++k;
      const bool hasParam = k > j;
      // A missing number counts as 1, so \b switches bold on just as \b1 does, while \b0 switches
      // it off. Words that need a real number test hasParam instead.
      const int param = hasParam ? pStRtf.mid(j, k - j).toInt() : 1;
      // One space after a control word only ends the word and is not text; a second space would
      // be.
      if (k < n && pStRtf[k] == QLatin1Char(' '))
        ++k;
      Control(word, hasParam, param);
      if (word == QLatin1String("u") && hasParam && k < n && pStRtf[k] == QLatin1Char('?'))
        ++k; // the fallback character
      return k;
    }
    if (next == QLatin1Char('\'') && i + 3 < n) {
      bool ok = false;
      const int byte = pStRtf.mid(i + 2, 2).toInt(&ok, 16);
      if (ok)
        Append(Decode(static_cast<char>(byte)));
      // Steps over the backslash, the quote and two digits, also when the digits are not
      // hexadecimal and nothing was added.
      return i + 4;
    }
    if (next == QLatin1Char('*'))
      m_stack.back().Skip = true;
    else if (next == QLatin1Char('~'))
      Append(QStringLiteral(" "));
    else if (next == QLatin1Char('\\') || next == QLatin1Char('{') || next == QLatin1Char('}'))
      Append(QString(next));
    return i + 2;
  }

  // The order of the tests matters. Inside a font or colour table the table branches take the word
  // first, so \f starts a font entry there and selects a font elsewhere.
  void Control(const QString &pStWord, bool pBoParam, int pInParam) {
    TState &state = m_stack.back();
    if (pStWord == QLatin1String("ansicpg") && pBoParam) {
      // Bytes written as \'hh are in the document's code page (1251 for
      // Cyrillic, 1250 for Central European ...).
      m_decoder = QStringDecoder(QStringLiteral("windows-%1").arg(pInParam).toLatin1().constData());
    } else if (pStWord == QLatin1String("fonttbl")) {
      state.Table = TTable::Fonts;
    } else if (pStWord == QLatin1String("colortbl")) {
      state.Table = TTable::Colours;
      m_colours.clear();
      m_colour = {0, 0, 0};
      m_colourSet = false;
    } else if (state.Table == TTable::Colours) {
      const int value = std::clamp(pInParam, 0, 255);
      if (pStWord == QLatin1String("red"))
        m_colour[0] = value;
      else if (pStWord == QLatin1String("green"))
        m_colour[1] = value;
      else if (pStWord == QLatin1String("blue"))
        m_colour[2] = value;
      // Marks the entry as a real colour. Without it black, whose parts are all 0, could not be
      // told from an empty entry.
      m_colourSet = true;
    } else if (state.Table == TTable::Fonts) {
      if (pStWord == QLatin1String("f") && pBoParam) {
        // A new \f also ends the entry before it, in case that name had no ';'.
        CloseTableEntry();
        m_fontIndex = pInParam;
      }
    } else if (Skipped().contains(pStWord)) {
      state.Skip = true;
    } else if (pStWord == QLatin1String("par")) {
      EndParagraph();
    } else if (pStWord == QLatin1String("line")) {
      // A line break stays inside the paragraph's Text, unlike \par, which starts a new paragraph.
      Append(QStringLiteral("\r\n"));
    } else if (pStWord == QLatin1String("tab")) {
      Append(QStringLiteral(" "));
    } else if (const QString symbol = Symbol(pStWord); !symbol.isEmpty()) {
      Append(symbol);
    } else if (pStWord == QLatin1String("b")) {
      state.Style = pInParam ? (state.Style | fs::Bold) : (state.Style & ~fs::Bold);
    } else if (pStWord == QLatin1String("i")) {
      state.Style = pInParam ? (state.Style | fs::Italic) : (state.Style & ~fs::Italic);
    } else if (pStWord == QLatin1String("ul")) {
      state.Style = pInParam ? (state.Style | fs::Underline) : (state.Style & ~fs::Underline);
    } else if (pStWord == QLatin1String("ulnone")) {
      state.Style &= ~fs::Underline;
    } else if (pStWord == QLatin1String("strike")) {
      state.Style = pInParam ? (state.Style | fs::StrikeOut) : (state.Style & ~fs::StrikeOut);
    } else if (pStWord == QLatin1String("plain")) {
      state.Style = 0;
      state.Size = 0;
      state.Colour = 0;
      state.Back = 0;
    } else if (pStWord == QLatin1String("f") && pBoParam) {
      state.Font = pInParam;
    } else if (pStWord == QLatin1String("fs") && pBoParam) {
      // In half-points, so the limits are 1 and 1000 points.
      state.Size = std::clamp(pInParam, 2, 2000);
    } else if (pStWord == QLatin1String("cf")) {
      state.Colour = pBoParam ? pInParam : 0;
    } else if (pStWord == QLatin1String("highlight") || pStWord == QLatin1String("cb") ||
               pStWord == QLatin1String("chcbpat")) {
      state.Back = pBoParam ? pInParam : 0;
    } else if (pStWord == QLatin1String("pard")) {
      state.Align = THAlign::Left;
    } else if (pStWord == QLatin1String("ql")) {
      state.Align = THAlign::Left;
    } else if (pStWord == QLatin1String("qc")) {
      state.Align = THAlign::Center;
    } else if (pStWord == QLatin1String("qr")) {
      state.Align = THAlign::Right;
    } else if (pStWord == QLatin1String("qj")) {
      state.Align = THAlign::Justify;
    } else if (pStWord == QLatin1String("u") && pBoParam) {
      Append(QString(QChar(static_cast<char16_t>(pInParam < 0 ? pInParam + 65536 : pInParam))));
    }
  }

  // A font's name ends at ';', a colour at ';' (an empty entry is "auto").
  void TableText(QChar c) {
    TState &state = m_stack.back();
    if (state.Table == TTable::Colours) {
      if (c == QLatin1Char(';')) {
        // For {\colortbl;\red255\green0\blue0;} the first ';' stores kNoColor at index 0 and the
        // second stores red at index 1, which \cf1 then picks.
        m_colours.push_back(m_colourSet ? qRgb(m_colour[0], m_colour[1], m_colour[2]) : kNoColor);
        m_colour = {0, 0, 0};
        m_colourSet = false;
      }
      return;
    }
    if (c == QLatin1Char(';'))
      CloseTableEntry();
    else if (m_fontIndex >= 0)
      m_fontName += c;
  }

  void CloseTableEntry() {
    if (m_stack.back().Table != TTable::Fonts || m_fontIndex < 0)
      return;
    if (!m_fontName.trimmed().isEmpty())
      m_fonts.insert(m_fontIndex, m_fontName.trimmed());
    // With the index at -1, a ';' that follows an entry already closed by its group stores
    // nothing, and stray text is not taken for a name.
    m_fontIndex = -1;
    m_fontName.clear();
  }

  // Decodes one \'hh byte. ASCII skips the decoder, and a byte that yields no text or an error
  // falls back to Windows-1252, as does a document with no usable code page.
  QString Decode(char pByte) {
    const auto byte = static_cast<unsigned char>(pByte);
    if (byte < 0x80 || !m_decoder.isValid())
      return QString(QChar(Cp1252(byte)));
    QString text = m_decoder.decode(QByteArrayView(&pByte, 1));
    return text.isEmpty() || m_decoder.hasError() ? QString(QChar(Cp1252(byte))) : text;
  }

  static char16_t Cp1252(unsigned char pByte) {
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Windows-1252 differs from Latin-1 only in 0x80 to 0x9F; other bytes equal their Unicode
    // value, so 0xE9 stays 0xE9.
    return pByte >= 0x80 && pByte <= 0x9F ? high[pByte - 0x80] : char16_t(pByte);
  }

  // Index 0 means automatic or none, whatever the table holds there, and an index outside the
  // table gives no colour either.
  QRgb Colour(int pInIndex) const {
    return pInIndex > 0 && pInIndex < static_cast<int>(m_colours.size())
               ? m_colours[static_cast<size_t>(pInIndex)]
               : kNoColor;
  }

  // The one way for text to get in, whether a plain character, a symbol or a decoded byte. Skip is
  // tested before Table, so a skipped group inside a font entry adds nothing to the font's name.
  void Append(const QString &pStPiece) {
    const TState &state = m_stack.back();
    if (state.Skip)
      return;
    if (state.Table != TTable::None) {
      for (const QChar c : pStPiece)
        TableText(c);
      return;
    }
    if (pStPiece.isEmpty())
      return;
    TfrxRichParagraph &paragraph = m_current;
    const QRgb back = Colour(state.Back);
    if (paragraph.Text.isEmpty() && !m_started) {
      m_started = true;
      paragraph.Family = m_fonts.value(state.Font);
      // Half-points to pixels at 96 dpi: \fs24 is 12 points and gives 16. 0 leaves the size to the
      // view.
      paragraph.Height = state.Size > 0 ? state.Size / 2.0 * 96.0 / 72.0 : 0;
      m_back = back;
    } else if (back != m_back) {
      // A second background means the paragraph has none of its own. The runs still carry theirs,
      // as look.Back is set for each piece.
      m_back = kNoColor;
      m_mixedBack = true;
    }
    // What differs from the paragraph's first character goes in a run.
    TfrxTextRun look;
    look.Style = state.Style;
    look.Color = Colour(state.Colour);
    look.Back = back;
    if (const QString family = m_fonts.value(state.Font); family != paragraph.Family)
      look.Family = family;
    if (const double height = state.Size > 0 ? state.Size / 2.0 * 96.0 / 72.0 : 0;
        height != paragraph.Height)
      look.Height = height;
    // Text that looks like a default run needs no run; the paragraph's own font covers it.
    if (!look.SameLook(TfrxTextRun{})) {
      std::vector<TfrxTextRun> &runs = paragraph.Runs;
      const int start = static_cast<int>(paragraph.Text.size());
      // Text mostly arrives one character at a time, so a piece that touches the last run and
      // looks the same extends it. Three bold letters make one run of length 3, not three runs.
      if (!runs.empty() && runs.back().Start + runs.back().Length == start &&
          runs.back().SameLook(look)) {
        runs.back().Length += static_cast<int>(pStPiece.size());
      } else {
        look.Start = start;
        look.Length = static_cast<int>(pStPiece.size());
        runs.push_back(std::move(look));
      }
    }
    // Comes last, because the run's start above is the length of Text before this piece.
    paragraph.Text += pStPiece;
  }

  // Lines are as tall as the paragraph's font: when a stretch is larger,
  // that font becomes the paragraph's and every other stretch says its size.
  static void TallestFont(TfrxRichParagraph &pParagraph) {
    // A height of 0 is replaced by the default font's, so that it can be compared with the runs.
    const double own = pParagraph.Height > 0 ? pParagraph.Height : TfrxFont().Height;
    double tallest = own;
    for (const TfrxTextRun &run : pParagraph.Runs)
      tallest = std::max(tallest, run.Height);
    if (tallest <= own)
      return;
    std::vector<TfrxTextRun> runs;
    int at = 0;
    // Fills the gap from at up to the next run with a run in the old size. This needs runs in
    // order and without overlap, which is how Append builds them. With height 16, six characters
    // and a run of 32 at 2 to 3, it adds runs for 0 to 1 and 4 to 5.
    auto plain = [&](int pInEnd) {
      if (pInEnd > at) {
        TfrxTextRun run(at, pInEnd - at);
        run.Height = own;
        runs.push_back(std::move(run));
      }
    };
    for (TfrxTextRun run : pParagraph.Runs) {
      plain(run.Start);
      if (run.Height <= 0)
        run.Height = own;
      at = run.Start + run.Length;
      runs.push_back(std::move(run));
    }
    plain(static_cast<int>(pParagraph.Text.size()));
    // The tallest stretches now draw in the paragraph's own size.
    std::vector<TfrxTextRun> kept;
    for (TfrxTextRun &run : runs) {
      // The exact comparison holds because tallest was copied from one of these heights. In the
      // example the middle run becomes plain and is dropped, the paragraph gets 32 and the two
      // outer runs keep 16.
      if (run.Height == tallest)
        run.Height = 0;
      if (!run.SameLook(TfrxTextRun{}))
        kept.push_back(std::move(run));
    }
    pParagraph.Height = tallest;
    pParagraph.Runs = std::move(kept);
  }

  // Alignment is taken from the state in force where the paragraph ends, not where it began. The
  // reset afterwards lets the next Append set family, height and background anew.
  void EndParagraph() {
    TallestFont(m_current);
    m_current.Align = m_stack.back().Align;
    m_current.Back = m_mixedBack ? kNoColor : m_back;
    m_paragraphs.push_back(std::move(m_current));
    m_current = {};
    m_started = false;
    m_mixedBack = false;
    m_back = kNoColor;
  }

  QStringDecoder m_decoder; // invalid: Windows-1252
  // Holds the base state from the start, so back() is valid before the first brace.
  std::vector<TState> m_stack = std::vector<TState>(1);
  std::vector<TfrxRichParagraph> m_paragraphs;
  TfrxRichParagraph m_current;
  bool m_started = false;
  bool m_mixedBack = false;
  QRgb m_back = kNoColor;
  QHash<int, QString> m_fonts;
  // The font number being defined, or -1 between entries, when text in the font table is ignored.
  int m_fontIndex = -1;
  QString m_fontName;
  std::vector<QRgb> m_colours;
  std::array<int, 3> m_colour{};
  bool m_colourSet = false;
};

} // namespace

// Text that does not begin with {\rtf, leading white space aside, becomes one unformatted
// paragraph per line. An empty string gives one empty paragraph, so on both paths the result has
// at least one element.
std::vector<TfrxRichParagraph> RtfParagraphs(const QString &pStRtf) {
  if (!pStRtf.trimmed().startsWith(QLatin1String("{\\rtf"))) {
    std::vector<TfrxRichParagraph> plain;
    QString text = pStRtf;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString &line : text.split(QLatin1Char('\n')))
      plain.push_back({line, {}, THAlign::Left, {}, 0, kNoColor});
    return plain;
  }
  return TRtfReader().Read(pStRtf);
}

} // namespace zplexar::report
