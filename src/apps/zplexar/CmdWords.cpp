// Placeholder until the Words command is written.
#include "apps/zplexar/Commands.h"

#include <cstdio>

namespace zplexar::apps {

int CmdWords(int, char **, const QStringList &) {
  std::fputs("zplexar: esta orden aún no está disponible\n", stderr);
  return 2;
}

} // namespace zplexar::apps
