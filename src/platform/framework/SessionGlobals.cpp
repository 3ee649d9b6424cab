#include "platform/framework/SessionGlobals.h"

namespace zplexar::framework {

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
std::unique_ptr<QStringList> gSlParams;
QString gStCodiUsua;
QString gStNombProg;
bool gBoUsuaAudi = false;

TApplication &Application() {
  static TApplication application;
  return application;
}

void ResetSessionGlobals() {
  for (QString *s :
       {&gStProtocolo, &gStAliasCnx, &gStParSrv, &gStParUsu, &gStParPas, &gStParEmp, &gStParHpv,
        &gStVersionCliente, &gStFechaCliente, &gStServerGUID, &gStServerName, &gStServerGUIDNet,
        &gStServerNameNet, &gStPublicKeyToken, &gStCodiUsua, &gStNombProg})
    s->clear();
  gSlParams.reset();
  gBoUsuaAudi = false;
  // The application object too: company and message caption.
  Application() = TApplication();
}

} // namespace zplexar::framework
