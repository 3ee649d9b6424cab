// Placeholder until the Tree command is written.
#include "apps/zplexar/Commands.h"

#include <cstdio>

namespace zplexar::apps {

int CmdTree(int, char **, const QStringList &) {
  std::fputs("zplexar: esta orden aún no está disponible\n", stderr);
  return 2;
}

} // namespace zplexar::apps
