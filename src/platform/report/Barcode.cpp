/*
 * Turns a template's bar type name and its text into an image through libzint. Both public
 * functions resolve the name in the same table, so the 2D answer and the drawn symbol agree on
 * what a type means. Drawing creates a zint symbol, sets its options, encodes into the symbol's
 * own RGB buffer and returns a deep copy, or a null image with the reason in pStError.
 */
#include "platform/report/Barcode.h"

#include <QHash>

#include <memory>
#include <zint.h>

namespace zplexar::report {

namespace {
int Symbology(const QString &pStBarType) {
  // Keys are lower case because the lookup lowers its argument: "bcCodeQR" becomes "bccodeqr" and
  // gives BARCODE_QRCODE. A key added with a capital would not be found and would be drawn as Code
  // 128.
  static const QHash<QString, int> types = {
      {QStringLiteral("bccode_2_5_interleaved"), BARCODE_C25INTER},
      {QStringLiteral("bccode_2_5_industrial"), BARCODE_C25IND},
      {QStringLiteral("bccode_2_5_matrix"), BARCODE_C25STANDARD},
      {QStringLiteral("bccode39"), BARCODE_CODE39},
      {QStringLiteral("bccode39extended"), BARCODE_EXCODE39},
      {QStringLiteral("bccode128"), BARCODE_CODE128},
      {QStringLiteral("bccode128a"), BARCODE_CODE128},
      {QStringLiteral("bccode128b"), BARCODE_CODE128},
      {QStringLiteral("bccode128c"), BARCODE_CODE128},
      {QStringLiteral("bccode93"), BARCODE_CODE93},
      {QStringLiteral("bccode93extended"), BARCODE_CODE93},
      {QStringLiteral("bccodemsi"), BARCODE_MSI_PLESSEY},
      {QStringLiteral("bccodepostnet"), BARCODE_POSTNET},
      {QStringLiteral("bccodecodabar"), BARCODE_CODABAR},
      {QStringLiteral("bccodeean8"), BARCODE_EANX},
      {QStringLiteral("bccodeean13"), BARCODE_EANX},
      {QStringLiteral("bccodeupc_a"), BARCODE_UPCA},
      {QStringLiteral("bccodeupc_e0"), BARCODE_UPCE},
      {QStringLiteral("bccodeupc_e1"), BARCODE_UPCE},
      {QStringLiteral("bccodeqr"), BARCODE_QRCODE},
      {QStringLiteral("bccodepdf417"), BARCODE_PDF417},
      {QStringLiteral("bccodedatamatrix"), BARCODE_DATAMATRIX},
      {QStringLiteral("bccodeaztec"), BARCODE_AZTEC}};
  return types.value(pStBarType.toLower(), BARCODE_CODE128);
}

struct TSymbolDeleter {
  void operator()(zint_symbol *pSymbol) const { ZBarcode_Delete(pSymbol); }
};
} // namespace

bool IsBarcode2D(const QString &pStBarType) {
  const int symbology = Symbology(pStBarType);
  return symbology == BARCODE_QRCODE || symbology == BARCODE_PDF417 ||
         symbology == BARCODE_DATAMATRIX || symbology == BARCODE_AZTEC;
}

QImage DrawBarcode(const QString &pStBarType, const QString &pStData, bool pBoShowText,
                   QString &pStError) {
  pStError.clear();
  std::unique_ptr<zint_symbol, TSymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) {
    pStError = QStringLiteral("sin memoria para el símbolo");
    return {};
  }
  symbol->symbology = Symbology(pStBarType);
  symbol->show_hrt = pBoShowText ? 1 : 0;
  symbol->input_mode = UNICODE_MODE;
  // The encoder reads these bytes, so data has to outlive the call; UTF-8 is what UNICODE_MODE
  // expects.
  const QByteArray data = pStData.toUtf8();
  const int status = ZBarcode_Encode_and_Buffer(
      symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()),
      static_cast<int>(data.size()), 0);
  // Codes below ZINT_ERROR are warnings that still leave a symbol, so they pass as success.
  if (status >= ZINT_ERROR || !symbol->bitmap || symbol->bitmap_width <= 0 ||
      symbol->bitmap_height <= 0) {
    pStError = QString::fromUtf8(symbol->errtxt);
    return {};
  }
  // The bitmap is RGB, three bytes a pixel, rows without padding.
  const QImage view(symbol->bitmap, symbol->bitmap_width, symbol->bitmap_height,
                    symbol->bitmap_width * 3, QImage::Format_RGB888);
  // view only borrows the symbol's pixels, which are freed with symbol on return; the caller needs
  // a copy of its own.
  return view.copy();
}

} // namespace zplexar::report
