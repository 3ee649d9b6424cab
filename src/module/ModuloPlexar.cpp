#include "module/ModuloPlexar.h"

#include "catalogue/DPlexar.h"
#include "execution/UPlexar.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"

namespace zplexar::module {

std::unique_ptr<TModuloPlexar> TModuloPlexar::Crear(const TOpciones &pOpciones) {
  std::unique_ptr<TModuloPlexar> modulo(new TModuloPlexar);
  modulo->m_dtmPlexar = new catalogue::TDtmPlexar();
  modulo->m_dtmPlexar->DataModuleCreate();
  modulo->m_frmPlexar = new execution::TFrmPlexar(modulo->m_dtmPlexar);
  if (pOpciones.EmpresaExigida != 0) {
    framework::gStParEmp = QString::number(pOpciones.EmpresaExigida);
    modulo->m_frmPlexar->DCOMCnction->Open();
    modulo->m_frmPlexar->DCOMCnction->SetCompany(pOpciones.EmpresaExigida);
  }
  modulo->m_frmPlexar->FormCreate();
  return modulo;
}

TModuloPlexar::~TModuloPlexar() {
  framework::gStParPas.clear();
  if (m_frmPlexar) {
    m_frmPlexar->close();
    delete m_frmPlexar.data();
  }
  delete m_dtmPlexar.data();
}

catalogue::TDtmPlexar &TModuloPlexar::DtmPlexar() const {
  return *m_dtmPlexar;
}

execution::TFrmPlexar &TModuloPlexar::FrmPlexar() const {
  return *m_frmPlexar;
}

} // namespace zplexar::module
