// Host framework: the session globals the host hands to the module on every load,
// and the application object that keeps the current company code.
//
// All of them live on the user-interface thread; nothing here is locked.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace zplexar::framework {

// Set by the load entry points; the framework connects and signs in with them.
extern QString gStProtocolo;
extern QString gStAliasCnx;
extern QString gStParSrv;
extern QString gStParUsu;
extern QString gStParPas; ///< the password: read only to sign in, never logged or shown
extern QString gStParEmp;
extern QString gStParHpv;
extern QString gStVersionCliente;
extern QString gStFechaCliente;
extern QString gStServerGUID;
extern QString gStServerName;
extern QString gStServerGUIDNet;
extern QString gStServerNameNet;
extern QString gStPublicKeyToken;

/// Tokens of the launch parameter string; recreated by every parse (nullptr before any).
extern std::unique_ptr<QStringList> gSlParams;

extern QString gStCodiUsua; ///< current user code (the signed-in user)
extern QString gStNombProg; ///< program name; the main form sets "ZPlexar"
extern bool gBoUsuaAudi;    ///< user-audit flag

/// The application object: its Tag is the current company code, its Title the
/// caption of message boxes.
class TApplication {
public:
  int Tag() const { return m_tag; }
  void SetTag(int pInTag) { m_tag = pInTag; }
  const QString &Title() const { return m_title; }
  void SetTitle(const QString &pStTitle) { m_title = pStTitle; }

private:
  int m_tag = 0;
  QString m_title = QStringLiteral("Zelmar");
};

/// The one application object of the process.
TApplication &Application();

/// Clears every global to its start value, the application object's company and
/// caption included: the one call that gives a test a fresh session.
void ResetSessionGlobals();

} // namespace zplexar::framework
