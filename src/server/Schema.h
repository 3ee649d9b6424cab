// Application server: the versioned schema of the SQLite storage.
//
// Migration i (from 0) brings a database from version i to version i + 1; the
// storage applies the missing ones in one transaction when it opens a file.
// Migrations are only ever appended, never edited once released.
#pragma once

#include <vector>

namespace zplexar::server {

/// The migration scripts, in order.
const std::vector<const char *> &Migrations();

/// For PostgreSQL, the script of migration pInIndex where the SQLite one cannot be translated
/// word for word (a table rebuilt through SQLite's own catalogue); nullptr where it can.
const char *PostgresMigration(int pInIndex);

} // namespace zplexar::server
