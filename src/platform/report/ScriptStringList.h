// Report engine: the string list class scripts create (TStringList).
//
// A list is held in a QVariant by reference, as a Pascal object variable holds
// its object: copies of the value share the list. Free empties it; using a
// freed list is an error of the script. The list reaches no file.
#pragma once

#include <QString>
#include <QVariant>

namespace zplexar::report {

/// The value a script sees for a class name it may create, or an invalid
/// value when pStName is no such class ("TStringList", "TStrings").
QVariant ScriptClass(const QString &pStName);

/// True when pVaValue is a class, a list or a part of a list (Strings,
/// Values, Names...) that the functions below answer.
bool IsStringListValue(const QVariant &pVaValue);

/// Create on a class; a method or property of a list; a part to be indexed.
/// Throws rtl::Exception with the script's message for an unknown member, a
/// freed list, an index out of the list or a file method.
QVariant StringListMember(const QVariant &pObject, const QString &pStName,
                          const QVariantList &pArgs);
/// List[i], List.Strings[i], List.Values['k'], List.Names[i].
QVariant StringListIndex(const QVariant &pBase, const QVariantList &pIndexes);
/// List.Text := ..., CommaText, DelimitedText, Delimiter, QuoteChar, Sorted,
/// StrictDelimiter, CaseSensitive, Duplicates (dupIgnore, dupAccept, dupError).
void StringListSetMember(const QVariant &pObject, const QString &pStName, const QVariant &pVaValue);
/// List[i] := ..., List.Strings[i] := ..., List.Values['k'] := ... (an empty
/// value removes the pair).
void StringListSetIndex(const QVariant &pBase, const QVariantList &pIndexes,
                        const QVariant &pVaValue);

} // namespace zplexar::report
