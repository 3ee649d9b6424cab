// A throwaway PostgreSQL cluster for the tests: initdb into a temporary folder
// (as the user nobody when the tests run as root), a server listening only on
// a unix socket in that folder, stopped when the test program ends. Tests call
// Require() and skip with its reason when PostgreSQL is not on the machine;
// with ZPLEXAR_REQUIRE_POSTGRES set (CI) that is a failure instead.
#pragma once

#include <QString>

namespace zplexar::server::test {

class PgCluster {
public:
  /// Starts the cluster the first time; the reason to skip, empty when it runs.
  static QString Require();
  /// A new empty database; its libpq connection string.
  static QString CreateDatabase();
  /// pg_ctl stop -m immediate, as a crash would; true when it stopped.
  static bool StopImmediately();
  /// Starts the stopped cluster again on the same folder and socket.
  static bool StartAgain();
  /// Stops the cluster (at the end of the test program).
  static void Stop();

private:
  static void Start();
};

} // namespace zplexar::server::test
