// Application server: the stored definitions of the templates.
//
// A template's definition is kept in every grant row of it (GN_PEPLA.PLA_PPLA),
// where the tree and the run read it; replacing it replaces it in all of them.
#pragma once

#include "server/Storage.h"

#include <QByteArray>

namespace zplexar::server {

/// The definition template pInTemplate has in company pInCompany (that of its first grant
/// row). Throws EDatabaseError "La plantilla <n> no existe en la empresa <e>" when no user
/// has it there.
QByteArray TemplateDefinition(IStorage &pStorage, int pInCompany, int pInTemplate);

/// Replaces the definition in every grant row of the template in the company, in one
/// transaction; the number of rows changed. Throws EDatabaseError "La plantilla <n> no existe
/// en la empresa <e>" (nothing written) when no user has it there, and "La definición de la
/// plantilla está vacía" for an empty one.
int StoreTemplateDefinition(IStorage &pStorage, int pInCompany, int pInTemplate,
                            const QByteArray &pDefinition);

} // namespace zplexar::server
