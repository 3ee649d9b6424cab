// zplexar-server and "zplexar server": argument parsing and wiring of the daemon.
#pragma once

#include <QStringList>

namespace zplexar::apps {

/// Runs the daemon with the arguments after the program (or command) name
/// until SIGTERM or SIGINT; the exit status (0 after a clean stop, 2 for bad
/// arguments or settings, 1 when it cannot start).
int ServerMain(int argc, char **argv, const QStringList &pArgs);

} // namespace zplexar::apps
