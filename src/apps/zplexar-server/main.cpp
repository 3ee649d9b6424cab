// zplexar-server: the application server that workstations reach over the network.
#include "apps/zplexar-server/ServerMain.h"

#include <QStringList>

int main(int argc, char **argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args << QString::fromLocal8Bit(argv[i]);
  return zplexar::apps::ServerMain(argc, argv, args);
}
