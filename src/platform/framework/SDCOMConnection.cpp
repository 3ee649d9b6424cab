#include "platform/framework/SDCOMConnection.h"

#include "platform/framework/SessionGlobals.h"
#include "platform/rtl/Exception.h"
#include "server/AppServer.h"

namespace zplexar::framework {

QVariant TAppServerDispatch::CallMethod(const QString &pStName, QVariantList &pArgs) const {
  return m_connection->Required().CallMethod(pStName, pArgs);
}

QVariant TAppServerDispatch::CallMethod(const QString &pStName) const {
  QVariantList args;
  return CallMethod(pStName, args);
}

SDCOMConnection::SDCOMConnection(QObject *pParent) : QObject(pParent) {}

SDCOMConnection::~SDCOMConnection() = default;

void SDCOMConnection::Open() {
  if (m_session)
    return;
  // The globals are read now: the host may have changed them since the last load.
  AttachSession(server::Connect(gStProtocolo, gStAliasCnx, gStParSrv, gStParUsu, gStParPas));
}

void SDCOMConnection::AttachSession(std::unique_ptr<server::IAppServerSession> pSession) {
  Q_ASSERT_X(pSession, "SDCOMConnection::AttachSession", "no session");
  Close();
  m_session = std::move(pSession);
  gStCodiUsua = m_session->UserCode();
  gBoUsuaAudi = m_session->UserAudit();
  emit AfterConnect();
}

void SDCOMConnection::Close() {
  if (!m_session)
    return;
  m_session.reset();
  emit AfterDisconnect();
}

void SDCOMConnection::SetConnected(bool pBoConnected) {
  if (pBoConnected)
    Open();
  else
    Close();
}

server::IAppServerSession &SDCOMConnection::Required() {
  // Like the original connection, any use connects on demand.
  Open();
  return *m_session;
}

QList<QPair<int, QString>> SDCOMConnection::Companies() {
  return Required().Companies();
}

void SDCOMConnection::SetCompany(int pInCodEmpr) {
  Required().SetCompany(pInCodEmpr);
}

int SDCOMConnection::Company() const {
  return m_session ? m_session->Company() : 0;
}

void SDCOMConnection::BeginReadSnapshot() {
  if (m_session)
    m_session->BeginReadSnapshot();
}

void SDCOMConnection::EndReadSnapshot() noexcept {
  if (m_session)
    m_session->EndReadSnapshot();
}

data::TDataPacket SDCOMConnection::FetchProvider(const QString &pStProvider,
                                                 const QString &pStCommandText,
                                                 const data::TParams &pParams) {
  return Required().Fetch(pStProvider, pStCommandText, pParams);
}

data::TApplyResult SDCOMConnection::ApplyProvider(const QString &pStProvider,
                                                  const std::vector<data::TDeltaRow> &pDelta,
                                                  int pInMaxErrors) {
  return Required().ApplyUpdates(pStProvider, pDelta, pInMaxErrors);
}

} // namespace zplexar::framework
