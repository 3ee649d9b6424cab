// Run-time library: the process-wide number and date formatting settings.
//
// Taken from the user's locale (LC_NUMERIC, LC_TIME) the first time they are
// read; code (and the command line's --separador-decimal) may change them at any
// time. Routines that format numbers read them at each call. Not locked: the
// settings belong to the user-interface thread like everything else.
#pragma once

#include <QChar>
#include <QString>

namespace zplexar::rtl {

struct TFormatSettings {
  QChar DecimalSeparator = QLatin1Char('.');
  QChar ThousandSeparator = QLatin1Char(',');
  /// In the original's notation: dd, d, MM, M, yy, yyyy and literal separators.
  QString ShortDateFormat = QStringLiteral("dd/MM/yyyy");
};

/// The settings of the process, initialised from the locale on first use.
TFormatSettings &FormatSettings();

/// Settings of a named locale ("" = the environment's, as setlocale reads it).
/// A locale that cannot be loaded gives the settings of the "C" locale.
TFormatSettings FormatSettingsFromLocale(const char *pLocaleName);

/// Reloads the process settings from the environment's locale.
void ResetFormatSettings();

/// Turns a strftime date format ("%d/%m/%Y") into the original's notation
/// ("dd/MM/yyyy"); characters that are not conversions are kept as they are.
QString ShortDateFormatFromStrftime(const QString &pStFormat);

} // namespace zplexar::rtl
