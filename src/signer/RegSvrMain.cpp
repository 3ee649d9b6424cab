// zplexar-regsvr: registers or unregisters the class a server library serves.
//
//   zplexar-regsvr [--registry FILE] LIBRARY        register LIBRARY's class
//   zplexar-regsvr [--registry FILE] -u CLSID       unregister a class
//   zplexar-regsvr [--registry FILE] -q CLSID       print the library of a class
#include "platform/com/ComRegistry.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

int Uso() {
  std::fputs("uso: zplexar-regsvr [--registry ARCHIVO] BIBLIOTECA\n"
             "     zplexar-regsvr [--registry ARCHIVO] -u CLSID\n"
             "     zplexar-regsvr [--registry ARCHIVO] -q CLSID\n",
             stderr);
  return 2;
}

void Imprimir(std::FILE *pStream, const QString &pStText) {
  std::fputs(pStText.toLocal8Bit().constData(), pStream);
  std::fputc('\n', pStream);
}

} // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString registry = zplexar::com::RegistryPath();
  if (args.size() >= 2 && args.front() == QLatin1String("--registry")) {
    registry = args.at(1);
    args = args.mid(2);
  }
  try {
    if (args.size() == 1 && !args.front().startsWith(u'-')) {
      const QString clsid = zplexar::com::RegisterServer(args.front(), registry);
      Imprimir(stdout, QStringLiteral("Clase %1 registrada en %2.").arg(clsid, registry));
      return 0;
    }
    if (args.size() == 2 && args.front() == QLatin1String("-u")) {
      if (!zplexar::com::Unregister(args.at(1), registry)) {
        Imprimir(
            stderr,
            QStringLiteral("La clase %1 no estaba registrada en %2.").arg(args.at(1), registry));
        return 1;
      }
      Imprimir(stdout, QStringLiteral("Clase %1 eliminada de %2.").arg(args.at(1), registry));
      return 0;
    }
    if (args.size() == 2 && args.front() == QLatin1String("-q")) {
      const auto entry = zplexar::com::Lookup(args.at(1), registry);
      if (!entry) {
        Imprimir(stderr,
                 QStringLiteral("La clase %1 no está registrada en %2.").arg(args.at(1), registry));
        return 1;
      }
      Imprimir(stdout, entry->Library);
      return 0;
    }
    return Uso();
  } catch (const zplexar::rtl::Exception &error) {
    Imprimir(stderr, error.Message());
    return 1;
  }
}
