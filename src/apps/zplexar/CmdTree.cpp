// zplexar tree: the template tree a user sees for a company, as text.
#include "apps/zplexar/CliSession.h"
#include "apps/zplexar/Commands.h"

#include "catalogue/DPlexar.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/rtl/Exception.h"
#include "platform/tree/VirtualStringTree.h"

#include <QApplication>

#include <cstdio>

namespace zplexar::apps {

namespace {

const char *kTreeUsage =
    "Uso: zplexar tree --db ARCHIVO --empresa N --usuario U --password-file ARCHIVO\n"
    "\n"
    "Imprime el árbol de plantillas que ve el usuario en la empresa, un nodo por\n"
    "línea en el orden del árbol: dos blancos por nivel, el nombre, y separados por\n"
    "tabuladores el tipo (N carpeta, P plantilla), el índice de imagen y el código\n"
    "de plantilla. La contraseña es la primera línea del archivo indicado.\n";

void Print(const QString &pStText) {
  std::fputs(pStText.toUtf8().constData(), stdout);
}

} // namespace

int CmdTree(int argc, char **argv, const QStringList &pArgs) {
  if (pArgs.contains(QLatin1String("--help")) || pArgs.contains(QLatin1String("-h"))) {
    std::fputs(kTreeUsage, stdout);
    return 0;
  }
  UseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  try {
    QStringList args = pArgs;
    const TCliSessionOptions options = TakeSessionOptions(args);
    if (!args.isEmpty())
      throw rtl::Exception(QStringLiteral("Argumento desconocido '%1'").arg(args.first()));
    TCliSession session(options);

    catalogue::TDtmPlexar dtm;
    dtm.SetConnection(&session.Connection());
    tree::VirtualStringTree arbol;
    arbol.SetNodeDataType<catalogue::TDatosNodo>();
    dtm.SetTree(&arbol);
    dtm.CargarArbol();

    for (tree::PVirtualNode node = arbol.GetFirstInitialized(true); node;
         node = arbol.GetNextInitialized(node, true)) {
      const catalogue::TDatosNodo *datos = arbol.GetNodeData<catalogue::TDatosNodo>(node);
      Print(QString(2 * arbol.GetNodeLevel(node), QLatin1Char(' ')) + datos->NomApla +
            QLatin1Char('\t') + datos->TipApla + QLatin1Char('\t') +
            QString::number(datos->ImageIndex) + QLatin1Char('\t') +
            QString::number(datos->CodPpla) + QLatin1Char('\n'));
    }
    return 0;
  } catch (const rtl::Exception &e) {
    std::fprintf(stderr, "zplexar: %s\n", e.what());
    return 1;
  }
}

} // namespace zplexar::apps
