// zplexar command line: the sign-in shared by the commands that read the database.
//
// A command takes --db FILE (or --server HOST:PORT) --empresa N --usuario U
// --password-file F out of its arguments, then opens a TCliSession: the embedded
// server on FILE, or the daemon at HOST:PORT (TLS with ZPLEXAR_SERVER_CA), signed
// in as U with the password read from F (never echoed), the company N made
// current on the server and in the application object.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace zplexar::framework {
class SDCOMConnection;
} // namespace zplexar::framework

namespace zplexar::apps {

struct TCliSessionOptions {
  QString Db;           ///< database file or daemon address; empty when neither was given
  bool Server = false;  ///< Db came from --server: a daemon's address
  int Company = 0;      ///< company code; 0 = the first company the user may use
  QString User;         ///< user code
  QString PasswordFile; ///< file whose first line is the password
};

/// Removes the sign-in options (and their values) from pArgs, leaving the
/// rest in order; a "--" and everything after it stay untouched. Throws rtl::Exception "Falta el
/// valor de la opción <opt>" when an option is last, "La empresa '<text>' no es un número
/// válido" for a company that is not a positive whole number, "La dirección del servidor no es
/// válida: <text> (se espera servidor:puerto)" for a --server that is not one, and "--db y
/// --server no van juntas".
TCliSessionOptions TakeSessionOptions(QStringList &pArgs);

/// Commands that make widgets or paint (forms, the tree, reports, the signature
/// stamp) draw offscreen when no display and no Qt platform was chosen. Call it
/// before the QApplication is made.
void UseOffscreenWithoutDisplay();

/// Throws rtl::Exception "Falta la opción <opt>" when any of --db, --usuario and
/// --password-file is missing from options that ask for a sign-in.
void CheckSessionOptions(const TCliSessionOptions &pOptions);

/// The first line of the file, without its line break. Throws rtl::EInOutError
/// "No se pudo leer el archivo de contraseña '<file>': <reason>" when the file
/// cannot be read; the password itself never appears in a message.
QString ReadPasswordFile(const QString &pStFile);

/// A signed-in session for one command; ends it and clears the session globals
/// when destroyed.
class TCliSession {
public:
  /// Signs in and sets the company. Throws rtl::Exception when --db,
  /// --usuario or --password-file is missing ("Falta la opción <opt>"), and
  /// whatever the sign-in or the company change throws (EDatabaseError with
  /// the server's message).
  explicit TCliSession(const TCliSessionOptions &pOptions);
  /// Whether any of the four options was given (a command then signs in).
  static bool Requested(const TCliSessionOptions &pOptions);
  ~TCliSession();
  TCliSession(const TCliSession &) = delete;
  TCliSession &operator=(const TCliSession &) = delete;

  framework::SDCOMConnection &Connection() { return *m_connection; }
  /// The current company code.
  int Company() const { return m_company; }

private:
  std::unique_ptr<framework::SDCOMConnection> m_connection;
  int m_company = 0;
};

} // namespace zplexar::apps
