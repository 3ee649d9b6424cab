// zplexar-render: a template rendered and exported by the report engine alone.
// It links nothing above the engine: its build is the proof that preparing and
// every export need no widgets, no server and no module.
#include "apps/zplexar-render/RenderDocument.h"

int main(int argc, char **argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args << QString::fromLocal8Bit(argv[i]);
  return zplexar::render::RenderAlone(argc, argv, args);
}
