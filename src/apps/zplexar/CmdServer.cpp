// zplexar server: the daemon zplexar-server, under the command line's name.
#include "apps/zplexar/Commands.h"

#include "apps/zplexar-server/ServerMain.h"

namespace zplexar::apps {

int CmdServer(int argc, char **argv, const QStringList &pArgs) {
  return ServerMain(argc, argv, pArgs);
}

} // namespace zplexar::apps
