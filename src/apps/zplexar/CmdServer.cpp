// Placeholder until the Server command is written.
#include "apps/zplexar/Commands.h"

#include <cstdio>

namespace zplexar::apps {

int CmdServer(int, char **, const QStringList &) {
  std::fputs("zplexar: esta orden aún no está disponible\n", stderr);
  return 2;
}

} // namespace zplexar::apps
