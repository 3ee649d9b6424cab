// Template tree loading of the data module: folders and the templates the
// current user is granted, in one pass over the company's catalogue.
#include "catalogue/DPlexar.h"

#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/SysUtils.h"
#include "platform/tree/VirtualStringTree.h"

#include <QScopeGuard>

namespace zplexar::catalogue {

void TDtmPlexar::CargarArbol() {
  Q_ASSERT_X(m_tree, "TDtmPlexar::CargarArbol", "no tree set");
  m_tree->Clear();
  m_nodosPorId.clear();

  const int empresa = framework::Application().Tag();
  // One read snapshot for the whole load: each grant query then skips SQLite's per-statement
  // read-lock round, and the tree is one state of the catalogue and its grants.
  if (m_connection != nullptr)
    m_connection->BeginReadSnapshot();
  const auto soltar = qScopeGuard([this] {
    if (m_connection != nullptr)
      m_connection->EndReadSnapshot();
  });
  QryGnAplad->Close();
  QryGnAplad->ParamByName(QStringLiteral("PSM_COD_EMPR")).Value = empresa;
  QryGnAplad->Open();
  QryGnAplad->First();
  m_camposArbol = {QryGnAplad->FieldByName(QStringLiteral("RMT_APLA")),
                   QryGnAplad->FieldByName(QStringLiteral("RMT_ANTE")),
                   QryGnAplad->FieldByName(QStringLiteral("TIP_APLA")),
                   QryGnAplad->FieldByName(QStringLiteral("COD_PPLA")),
                   QryGnAplad->FieldByName(QStringLiteral("NOM_APLA"))};
  const auto olvidar = qScopeGuard([this] { m_camposArbol = {}; });
  const data::TField *rmtAnte = m_camposArbol.RmtAnte;
  const data::TField *tipApla = m_camposArbol.TipApla;
  const data::TField *codPpla = m_camposArbol.CodPpla;
  // The grant's persistent fields stay the same objects across its opens.
  const data::TField *granted = QryGnPepla->FieldByName(QStringLiteral("COD_PPLA"));
  const data::TField *grantedTo = QryGnPepla->FieldByName(QStringLiteral("COD_USUA"));

  while (!QryGnAplad->Eof()) {
    if (tipApla->AsString() != QLatin1String("P")) {
      AgregarNodo(BuscarNodo(rmtAnte->AsInteger()));
    } else {
      const int plantilla = codPpla->AsInteger();
      const QString &usuario = framework::gStCodiUsua;
      // Consecutive rows of one template ask the server once.
      const bool cargado = QryGnPepla->Active() && granted->AsInteger() == plantilla &&
                           grantedTo->AsString() == usuario;
      if (!cargado) {
        QryGnPepla->Close();
        QryGnPepla->ParamByName(QStringLiteral("PSM_COD_EMPR")).Value = empresa;
        QryGnPepla->ParamByName(QStringLiteral("PIN_COD_PPLA")).Value = plantilla;
        QryGnPepla->ParamByName(QStringLiteral("PST_COD_USUA")).Value = usuario;
        QryGnPepla->Open();
      }
      if (!QryGnPepla->IsEmpty())
        AgregarNodo(BuscarNodo(rmtAnte->AsInteger()));
    }
    QryGnAplad->Next();
  }
}

tree::TVirtualNode *TDtmPlexar::AgregarNodo(tree::TVirtualNode *pParent) {
  tree::TVirtualNode *nodo = m_tree->AddChild(pParent, nullptr);
  TDatosNodo *datos = m_tree->GetNodeData<TDatosNodo>(nodo);
  Q_ASSERT_X(datos, "TDtmPlexar::AgregarNodo", "the tree's node data type is not TDatosNodo");
  const auto campo = [this](const data::TField *pCampo, const char *pNombre) {
    return pCampo ? pCampo : QryGnAplad->FieldByName(QLatin1String(pNombre));
  };
  datos->RmtApla = campo(m_camposArbol.RmtApla, "RMT_APLA")->AsInteger();
  datos->RmtAnte = campo(m_camposArbol.RmtAnte, "RMT_ANTE")->AsInteger();
  datos->TipApla = campo(m_camposArbol.TipApla, "TIP_APLA")->AsString();
  datos->CodPpla = campo(m_camposArbol.CodPpla, "COD_PPLA")->AsInteger();
  datos->NomApla = rtl::Trim(campo(m_camposArbol.NomApla, "NOM_APLA")->AsString());
  datos->ImageIndex = datos->TipApla == QLatin1String("N") ? 0 : 2;

  // The index keeps, per id, the first node in tree order. Nodes are only ever
  // appended as a last child, which never changes the order of the nodes
  // already there, so the first of a grown set is the old first or the new
  // node, whichever comes earlier.
  auto it = m_nodosPorId.find(datos->RmtApla);
  if (it == m_nodosPorId.end())
    m_nodosPorId.insert(datos->RmtApla, nodo);
  else if (m_tree->IsBefore(nodo, it.value()))
    it.value() = nodo;
  return nodo;
}

tree::TVirtualNode *TDtmPlexar::BuscarNodo(int pInId) {
  return m_nodosPorId.value(pInId, nullptr);
}

} // namespace zplexar::catalogue
