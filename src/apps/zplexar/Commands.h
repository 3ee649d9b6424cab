// The commands of the zplexar program. Each takes the process arguments (for the
// Qt application object it may create) and the arguments after the command name;
// it returns the exit status.
#pragma once

#include <QStringList>

namespace zplexar::apps {

int CmdWords(int argc, char **argv, const QStringList &pArgs);
int CmdDb(int argc, char **argv, const QStringList &pArgs);
int CmdTree(int argc, char **argv, const QStringList &pArgs);
int CmdRender(int argc, char **argv, const QStringList &pArgs);
int CmdRun(int argc, char **argv, const QStringList &pArgs);
int CmdServer(int argc, char **argv, const QStringList &pArgs);
int CmdVerify(int argc, char **argv, const QStringList &pArgs);
int CmdCheck(int argc, char **argv, const QStringList &pArgs);
/// zplexar db plantilla (CmdDb hands it on).
int CmdDbPlantilla(int argc, char **argv, const QStringList &pArgs);

} // namespace zplexar::apps
