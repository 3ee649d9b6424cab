// The PostgreSQL server tests: a cheap hash and a short slowdown as in the
// SQLite ones; the throwaway cluster stops when they end.
#include "PgCluster.h"

#include <QByteArray>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  qputenv("ZPLEXAR_PBKDF2_ITERATIONS", QByteArray("1000"));
  qputenv("ZPLEXAR_LOGIN_DELAY_MS", QByteArray("1"));
  qputenv("ZPLEXAR_LOGIN_DELAY_MAX_MS", QByteArray("4"));
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  zplexar::server::test::PgCluster::Stop();
  return status;
}
