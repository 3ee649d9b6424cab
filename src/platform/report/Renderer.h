// Report engine: drawing of prepared pages.
//
// One drawing path for the preview, the printer, PDF and images: whatever the
// device, a page is drawn by DrawPage with the same fonts and line breaks the
// layout measured (see BreakText).
#pragma once

#include "platform/report/PreparedPages.h"

#include <QImage>

class QPainter;

namespace zplexar::report {

class TfrxRenderer {
public:
  /// Draws page pInPage of pPages with pPainter, whose origin is the paper's top
  /// left corner and whose unit is one device pixel; pDoDpi is how many of those
  /// make an inch of paper (the device's resolution times the zoom). The painter
  /// is scaled by pDoDpi / 96 for the duration of the call and left as it was.
  /// An index out of range draws nothing.
  static void DrawPage(QPainter &pPainter, const TfrxPreparedPages &pPages, int pInPage,
                       double pDoDpi);

  /// The page as an image of pDoDpi dots per inch on a white background (the
  /// image carries that resolution). A null image for an index out of range.
  static QImage RenderPage(const TfrxPreparedPages &pPages, int pInPage, double pDoDpi,
                           QImage::Format pFormat = QImage::Format_RGB32);
};

} // namespace zplexar::report
