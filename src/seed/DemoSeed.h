// Application server: the demo database.
//
// Two companies with their currency words and logo, the users ADMIN and
// CONSULTA, a folder tree per company with the templates 101, 102, 201, 202 and
// 203 (definitions compiled in from data/templates), QBE options, a document
// type with its contexts, a signature image and deterministic employees.
#pragma once

#include "server/Storage.h"

#include <QByteArray>
#include <QString>

namespace zplexar::server {

struct TSeedSummary {
  int Companies = 0;
  int Users = 0;
  int Templates = 0; // template definitions stored (grant rows)
  int Employees = 0;
};

/// Fills pStorage with the demo data in one transaction. Rows that already
/// exist are left alone, so seeding twice duplicates nothing; only the stored
/// template definitions are refreshed from the compiled-in files. The users
/// get pStPassword (hashed; never logged). Returns the totals found afterwards.
TSeedSummary SembrarDemo(IStorage &pStorage, const QString &pStPassword);

/// The password for the demo users: ZPLEXAR_DEMO_PASSWORD, else "zplexar-demo".
QString DemoPassword();

/// The definition of demo template pInCodPpla (an .fr3 document); empty when
/// there is none.
QByteArray DemoTemplate(int pInCodPpla);

} // namespace zplexar::server
