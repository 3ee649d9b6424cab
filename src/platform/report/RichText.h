// Report engine: the styled text of a rich text object (an RTF document).
#pragma once

#include "platform/report/PreparedPages.h"

#include <QString>

#include <vector>

namespace zplexar::report {

/// One paragraph of a rich text: its text, the runs of its stretches that
/// look otherwise than its first character (bold, italic, underlined,
/// coloured, highlighted, another font or size; offsets within Text), and
/// what the paragraph as a whole carries: alignment, the font of its first
/// character (Family empty: the view's), and a background when all of it
/// is highlighted in one colour.
struct TfrxRichParagraph {
  QString Text;
  std::vector<TfrxTextRun> Runs;
  THAlign Align = THAlign::Left;
  QString Family;
  double Height = 0; ///< font height in report units; 0: the view's
  QRgb Back = kNoColor;
};

/// The paragraphs of pStRtf: \b \i \ul \plain, colours (\colortbl with \cf,
/// \highlight and \cb), fonts (\fonttbl with \f, and \fs), alignment (\ql \qc
/// \qr \qj, \pard); pictures, objects, style sheets and other destinations
/// are skipped. Text that is not RTF gives its lines as plain paragraphs.
std::vector<TfrxRichParagraph> RtfParagraphs(const QString &pStRtf);

} // namespace zplexar::report
