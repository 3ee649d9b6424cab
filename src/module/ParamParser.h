// Module boundary: the parser of the launch parameter string the host passes to
// the load entry points.
#pragma once

#include <QString>

namespace zplexar::module::ParamParser {

/// Splits pStTexto into tokens at blanks, a double-quoted token keeping its
/// inner blanks, and stores them in a new framework::gSlParams (the earlier
/// list is dropped). Tokens whose upper-case form starts with "AND" leave the
/// list; pStTexto ends up holding the first of them, or empty when there is
/// none. A leading blank gives one empty item first, and a quote with no text
/// before the next quote an empty item. Never fails.
void Parse(QString &pStTexto);

} // namespace zplexar::module::ParamParser
