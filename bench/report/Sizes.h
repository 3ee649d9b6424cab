// --filas=N[,N...]: the listing sizes a report bench runs (1 000, 10 000 and 100 000 by
// default). One size per process shows the peak memory of that size alone.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <vector>

namespace zplexar::bench {

/// Takes --filas=... out of argv (the rest goes to the benchmark library); an
/// empty list means a malformed value, already reported.
inline std::vector<int> TakeSizes(int &argc, char **argv) {
  std::vector<int> sizes{1000, 10000, 100000};
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (!arg.startsWith("--filas="))
      continue;
    sizes.clear();
    for (const QByteArray &part : arg.mid(8).split(',')) {
      bool ok = false;
      const int rows = part.toInt(&ok);
      if (!ok || rows < 1) {
        std::fprintf(stderr, "--filas necesita números de filas mayores que 0: %s\n", argv[i]);
        return {};
      }
      sizes.push_back(rows);
    }
    for (int j = i; j + 1 < argc; ++j)
      argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  return sizes;
}

} // namespace zplexar::bench
