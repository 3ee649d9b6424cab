/*
 * Takes the sign-in options out of a command's arguments and turns them into a session that lasts
 * as long as one object. The constructor puts the alias, user and password into the session
 * globals, opens the connection, picks the company and only then publishes it; the destructor
 * closes the connection and clears the globals. Those globals belong to the whole process, so a
 * second session alive at the same time would overwrite the values of the first.
 */
#include "apps/zplexar/CliSession.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "server/RemoteSession.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

namespace zplexar::apps {

void UseOffscreenWithoutDisplay() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

using rtl::Exception;

namespace {

const QLatin1String kDb("--db");
const QLatin1String kServer("--server");
const QLatin1String kEmpresa("--empresa");
const QLatin1String kUsuario("--usuario");
const QLatin1String kPasswordFile("--password-file");

} // namespace

// The arguments that are not sign-in options collect in a separate list that replaces pArgs only
// at the end, so a throw leaves the caller's list as it was. An option given twice keeps its last
// value.
TCliSessionOptions TakeSessionOptions(QStringList &pArgs) {
  TCliSessionOptions options;
  QString server;
  QStringList rest;
  for (qsizetype i = 0; i < pArgs.size(); ++i) {
    const QString &arg = pArgs.at(i);
    // After "--" everything is an argument of the command, even "--db".
    if (arg == QLatin1String("--")) {
      rest << pArgs.mid(i);
      break;
    }
    // Points at the place for the option's value; null means the argument belongs to the command.
    // The company goes through a local text because it must be checked as a number.
    QString *target = nullptr;
    QString empresa;
    if (arg == kDb)
      target = &options.Db;
    else if (arg == kServer)
      target = &server;
    else if (arg == kUsuario)
      target = &options.User;
    else if (arg == kPasswordFile)
      target = &options.PasswordFile;
    else if (arg == kEmpresa)
      target = &empresa;
    if (target == nullptr) {
      rest << arg;
      continue;
    }
    if (i + 1 >= pArgs.size())
      throw Exception(QStringLiteral("Falta el valor de la opción %1").arg(arg));
    *target = pArgs.at(++i);
    // 0 already stands for "not given", so "--empresa 0" is refused like "abc" or 32768.
    if (target == &empresa) {
      bool ok = false;
      options.Company = empresa.toInt(&ok);
      if (!ok || options.Company <= 0 || options.Company > 32767)
        throw Exception(QStringLiteral("La empresa '%1' no es un número válido").arg(empresa));
    }
  }
  if (!server.isEmpty()) {
    if (!options.Db.isEmpty())
      throw Exception(QStringLiteral("--db y --server no van juntas"));
    // Only a daemon: a file named here must not open as a database.
    if (!server::ParseRemoteAlias(server))
      throw Exception(
          QStringLiteral("La dirección del servidor no es válida: %1 (se espera servidor:puerto)")
              .arg(server));
    // Both kinds of address share Db, so the sign-in has one alias to pass on; Server remembers
    // which option it came from.
    options.Db = server;
    options.Server = true;
  }
  pArgs = rest;
  return options;
}

// Reports the first one missing, in the order listed. The company is not required, as 0 has a
// meaning, and --server satisfies the first test because it fills Db.
void CheckSessionOptions(const TCliSessionOptions &pOptions) {
  for (const auto &[value, option] :
       {std::pair{&pOptions.Db, kDb}, std::pair{&pOptions.User, kUsuario},
        std::pair{&pOptions.PasswordFile, kPasswordFile}})
    if (value->isEmpty())
      throw Exception(QStringLiteral("Falta la opción %1").arg(option));
}

QString ReadPasswordFile(const QString &pStFile) {
  QFile file(pStFile);
  if (!file.open(QIODevice::ReadOnly)) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    throw rtl::EInOutError(QStringLiteral("No se pudo leer el archivo de contraseña '%1': %2")
                               .arg(pStFile, file.errorString()),
                           error);
  }
  QByteArray line = file.readLine();
  // Handles both "\n" and "\r\n" but keeps spaces: "abc \r\n" gives "abc ". An empty file gives an
  // empty password.
  while (line.endsWith('\n') || line.endsWith('\r'))
    line.chop(1);
  return QString::fromUtf8(line);
}

// Server needs no test of its own: it is set only together with Db.
bool TCliSession::Requested(const TCliSessionOptions &pOptions) {
  return !pOptions.Db.isEmpty() || pOptions.Company != 0 || !pOptions.User.isEmpty() ||
         !pOptions.PasswordFile.isEmpty();
}

TCliSession::TCliSession(const TCliSessionOptions &pOptions) {
  CheckSessionOptions(pOptions);
  framework::ResetSessionGlobals();
  framework::gStProtocolo = QStringLiteral("embedded");
  framework::gStAliasCnx = pOptions.Db;
  framework::gStParUsu = pOptions.User;
  framework::gStParPas = ReadPasswordFile(pOptions.PasswordFile);
  m_connection = std::make_unique<framework::SDCOMConnection>();
  // A failed sign-in or company change leaves no session behind.
  auto undo = qScopeGuard([this] {
    // The destructor does not run when a constructor throws, so this guard does its work for every
    // failure up to dismiss().
    m_connection->Close();
    framework::ResetSessionGlobals();
  });
  m_connection->Open();
  // Signed in: the password is not needed again.
  framework::gStParPas.clear();
  m_company = pOptions.Company;
  if (m_company == 0) {
    const auto companies = m_connection->Companies();
    if (companies.isEmpty())
      throw rtl::EDatabaseError(
          QStringLiteral("El usuario %1 no tiene empresas asignadas").arg(framework::gStCodiUsua));
    m_company = companies.first().first;
  }
  m_connection->SetCompany(m_company);
  // Only after the server has accepted the company: a refusal in SetCompany must still close the
  // connection, and the company is published below only once it is in force.
  undo.dismiss();
  framework::gStParEmp = QString::number(m_company);
  framework::Application().SetTag(m_company);
}

TCliSession::~TCliSession() {
  if (m_connection)
    m_connection->Close();
  framework::ResetSessionGlobals();
}

} // namespace zplexar::apps
