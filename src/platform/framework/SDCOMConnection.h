// Host framework: the connection of the module to the application server.
//
// SDCOMConnection signs in with the session globals and serves the client
// datasets (IProviderConnection) and the late-bound remote methods of the
// server. Every value crossing it is plain data (QVariant, TParams,
// TDataPacket, TDeltaRow), so the embedded server and a network transport
// carry the same calls.
#pragma once

#include "platform/data/Provider.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace zplexar::server {
class IAppServerSession;
} // namespace zplexar::server

namespace zplexar::framework {

class SDCOMConnection;

/// The server interface of a connection, for late-bound calls.
class TAppServerDispatch {
public:
  explicit TAppServerDispatch(SDCOMConnection *pConnection) : m_connection(pConnection) {}
  /// Calls the remote method pStName; the server may replace arguments (the out
  /// parameters of the registration calls). Connects first when not connected.
  /// Throws EDatabaseError when the connection fails or the method fails.
  QVariant CallMethod(const QString &pStName, QVariantList &pArgs) const;
  /// The same, for a method without arguments.
  QVariant CallMethod(const QString &pStName) const;

private:
  SDCOMConnection *m_connection; // Not owned.
};

class SDCOMConnection : public QObject, public data::IProviderConnection {
  Q_OBJECT
public:
  explicit SDCOMConnection(QObject *pParent = nullptr);
  ~SDCOMConnection() override;

  /// Connects and signs in with gStProtocolo, gStAliasCnx (the database file of
  /// the embedded server), gStParSrv, gStParUsu and gStParPas, read now. On
  /// success gStCodiUsua becomes the authenticated user and gBoUsuaAudi the
  /// user's audit flag. No-op when connected. Throws EDatabaseError with the
  /// server's Spanish message (wrong password, missing database, ...) and stays
  /// disconnected; the password never appears in a message.
  void Open();
  /// Ends the session (no-op when not connected).
  void Close();
  bool Connected() const { return m_session != nullptr; }
  void SetConnected(bool pBoConnected);

  /// Uses a session opened elsewhere (a network transport, tests), as Open does
  /// with the one it signs in: the user globals are set from it.
  void AttachSession(std::unique_ptr<server::IAppServerSession> pSession);

  /// The companies the signed-in user may use, as (code, name) by code.
  /// Connects first when not connected.
  QList<QPair<int, QString>> Companies();
  /// Makes a company current on the server; throws EDatabaseError for a company
  /// the user may not use. The application object's Tag is the company
  /// selector's business, not changed here.
  void SetCompany(int pInCodEmpr);
  /// The server's current company; 0 when not connected.
  int Company() const;

  /// The late-bound interface of the server.
  TAppServerDispatch AppServer() { return TAppServerDispatch(this); }

  /// The signed-in session; nullptr when not connected.
  server::IAppServerSession *Session() const { return m_session.get(); }

  /// Fetches until the matching EndReadSnapshot read one snapshot of the database (the
  /// session decides how, or whether); calls nest. No-op when not connected: a load that
  /// connects by its first fetch reads without one.
  void BeginReadSnapshot();
  /// No-op when not connected (the session that held the snapshot is gone with it).
  void EndReadSnapshot() noexcept;

  // data::IProviderConnection. Both connect first when not connected.
  data::TDataPacket FetchProvider(const QString &pStProvider, const QString &pStCommandText,
                                  const data::TParams &pParams) override;
  data::TApplyResult ApplyProvider(const QString &pStProvider,
                                   const std::vector<data::TDeltaRow> &pDelta,
                                   int pInMaxErrors) override;

signals:
  void AfterConnect();
  void AfterDisconnect();

private:
  friend class TAppServerDispatch;
  server::IAppServerSession &Required();

  std::unique_ptr<server::IAppServerSession> m_session;
};

} // namespace zplexar::framework
