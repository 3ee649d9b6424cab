// Application server: a session on a daemon, reached over the network.
//
// The workstation side of Protocol.h. It offers the same calls as the embedded
// server, so SDCOMConnection and everything above it behave the same on both.
// With a CA file the connection is TLS 1.2 or later and the daemon's
// certificate must be issued by that CA for the host name dialled; without
// one only a loopback address is dialled, in clear. A connection that drops is
// opened again once, transparently, for calls that may safely run twice: reads,
// the company change and the registration calls, which the server recognises
// by their request id and answers with the stored result.
#pragma once

#include "server/AppServer.h"

#include <QString>

#include <memory>
#include <optional>

class QSslSocket;

namespace zplexar::server {

/// Where a daemon listens.
struct TRemoteAddress {
  QString Host;
  quint16 Port = 0;
};

/// The daemon named by a connection alias: "zplexar://host:port" or
/// "host:port" (an IPv6 host in brackets); nothing for any other alias (a
/// database file of the embedded server).
std::optional<TRemoteAddress> ParseRemoteAlias(const QString &pStAlias);

struct TRemoteOptions {
  QString CaFile; ///< PEM certificates the daemon's must chain to; empty: no TLS
  int ConnectTimeoutMs = 10000;
  int ReplyTimeoutMs = 120000; ///< how long a call may wait for its answer
  /// The options with the settings of the environment applied:
  /// ZPLEXAR_SERVER_CA, ZPLEXAR_SERVER_CONNECT_TIMEOUT_MS, ZPLEXAR_SERVER_TIMEOUT_MS.
  static TRemoteOptions FromEnvironment();
};

class TRemoteSession final : public IAppServerSession {
public:
  /// Connects and signs in. Throws EDatabaseError "No se pudo conectar con el
  /// servidor <host>:<port>: <reason>", "El certificado del servidor <host>:<port>
  /// no es válido: <reason>", "Sin certificado de la autoridad
  /// (ZPLEXAR_SERVER_CA) solo se puede conectar a una dirección local",
  /// "El servidor <host>:<port> usa la versión <n> del protocolo; esta estación
  /// usa la <m>", or the daemon's own message (a refused sign-in).
  static std::unique_ptr<TRemoteSession> Open(const TRemoteAddress &pAddress,
                                              const TRemoteOptions &pOptions,
                                              const QString &pStUser, const QString &pStPassword);
  ~TRemoteSession() override;

  QString UserCode() const override { return m_user; }
  bool UserAudit() const override { return m_audit; }
  QList<QPair<int, QString>> Companies() override;
  void SetCompany(int pInCompany) override;
  int Company() const override { return m_company; }
  data::TDataPacket Fetch(const QString &pStProvider, const QString &pStCommandText,
                          const data::TParams &pParams) override;
  TApplyResult ApplyUpdates(const QString &pStProvider, const std::vector<TDeltaRow> &pDelta,
                            int pInMaxErrors) override;
  QVariant CallMethod(const QString &pStMethod, QVariantList &pArgs) override;

  /// Drops the connection as a network failure would (tests).
  void DropConnection();

  struct TState;

private:
  TRemoteSession(TRemoteAddress pAddress, TRemoteOptions pOptions, QString pStUser,
                 QString pStPassword);

  std::unique_ptr<TState> m_state;
  QString m_user;
  bool m_audit = false;
  int m_company = 0;
};

} // namespace zplexar::server
