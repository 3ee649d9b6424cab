// zplexar: the command line for the module's work without a window.
// Argument parsing and wiring only; each command lives in its own file.
#include "apps/zplexar/Commands.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

const char *kUsage =
    "Uso: zplexar ORDEN [opciones]\n"
    "\n"
    "Órdenes:\n"
    "  words    convierte montos y números a letras (zplexar words --help)\n"
    "  db       crea, migra y llena la base de datos de demostración (zplexar db --help)\n"
    "  tree     imprime el árbol de plantillas que ve un usuario (zplexar tree --help)\n"
    "  render   prepara una plantilla .fr3 y la exporta (zplexar render --help)\n"
    "  run      ejecuta una plantilla de principio a fin (zplexar run --help)\n"
    "  verify   verifica un documento generado y su firma (zplexar verify --help)\n"
    "  check    revisa una plantilla .fr3 sin ejecutarla (zplexar check --help)\n";

} // namespace

int main(int argc, char **argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args << QString::fromLocal8Bit(argv[i]);
  if (args.isEmpty() || args.first() == QLatin1String("--help") ||
      args.first() == QLatin1String("-h")) {
    std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
    return args.isEmpty() ? 2 : 0;
  }
  const QString command = args.takeFirst();
  using namespace zplexar::apps;
  if (command == QLatin1String("words"))
    return CmdWords(argc, argv, args);
  if (command == QLatin1String("db"))
    return CmdDb(argc, argv, args);
  if (command == QLatin1String("tree"))
    return CmdTree(argc, argv, args);
  if (command == QLatin1String("render"))
    return CmdRender(argc, argv, args);
  if (command == QLatin1String("run"))
    return CmdRun(argc, argv, args);
  if (command == QLatin1String("verify"))
    return CmdVerify(argc, argv, args);
  if (command == QLatin1String("check"))
    return CmdCheck(argc, argv, args);
  if (command == QLatin1String("server"))
    return CmdServer(argc, argv, args);
  std::fprintf(stderr, "zplexar: orden desconocida '%s'\n%s", qPrintable(command), kUsage);
  return 2;
}
