// The server tests sign in many times: a cheap hash and a one-millisecond
// slowdown keep them fast; the slowdown's growth is tested as a function.
#include <QByteArray>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  qputenv("ZPLEXAR_PBKDF2_ITERATIONS", QByteArray("1000"));
  qputenv("ZPLEXAR_LOGIN_DELAY_MS", QByteArray("1"));
  qputenv("ZPLEXAR_LOGIN_DELAY_MAX_MS", QByteArray("4"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
