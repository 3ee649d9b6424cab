// Application server: the network protocol between a workstation and a daemon.
//
// A connection carries frames: a four-byte big-endian length followed by that
// many bytes of one CBOR map. The daemon speaks first with its greeting
// ({"zplexar": version, "maxframe": bytes}); then every frame of the client is
// one request ({"op": name, ...}) answered by one frame ({"ok": true, ...} or
// {"ok": false, "error": Spanish message}). The first request must be
// "signin"; a refused sign-in ends the connection. The values that cross are
// the ones the embedded server takes and gives (QVariant, TParams,
// TDataPacket, TDeltaRow, TApplyResult), encoded so that their types survive.
// Every decoding failure is rtl::EDatabaseError with a Spanish message.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/data/Provider.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QVariant>

#include <vector>

namespace zplexar::server::protocol {

/// The version the greeting carries; a client refuses any other.
constexpr int kVersion = 1;
/// Default largest frame either side accepts (a generated PDF travels in one).
constexpr qint64 kDefaultMaxFrame = 64LL * 1024 * 1024;
/// Deepest nesting of arrays and maps a value may have.
constexpr int kMaxDepth = 32;

/// The CBOR form of a value. Throws EDatabaseError "Tipo de valor no admitido
/// en la conexión: <type>" for a type the protocol does not carry.
QCborValue ToCbor(const QVariant &pVaValue);
/// The value back; an integer that fits in 32 bits comes back as int. Throws
/// EDatabaseError "Mensaje mal formado en la conexión" for a value no sender
/// makes (nesting deeper than kMaxDepth, a map with a key that is not text,
/// an unknown tag).
QVariant FromCbor(const QCborValue &pValue);

QCborValue ParamsToCbor(const data::TParams &pParams);
data::TParams ParamsFromCbor(const QCborValue &pValue);
QCborValue PacketToCbor(const data::TDataPacket &pPacket);
data::TDataPacket PacketFromCbor(const QCborValue &pValue);
QCborValue DeltaToCbor(const std::vector<data::TDeltaRow> &pDelta);
std::vector<data::TDeltaRow> DeltaFromCbor(const QCborValue &pValue);
QCborValue ApplyResultToCbor(const data::TApplyResult &pResult);
data::TApplyResult ApplyResultFromCbor(const QCborValue &pValue);

/// A frame ready to send: length prefix plus the map's CBOR bytes.
QByteArray EncodeFrame(const QCborMap &pMessage);

/// Cuts frames out of the bytes read from a connection.
class TFrameDecoder {
public:
  explicit TFrameDecoder(qint64 pInMaxFrame = kDefaultMaxFrame) : m_maxFrame(pInMaxFrame) {}
  /// Adds bytes read from the connection.
  void Append(const QByteArray &pBytes) { m_buffer.append(pBytes); }
  /// Takes the next whole frame into pMessage; false while it is incomplete.
  /// Throws EDatabaseError "El mensaje de <n> bytes supera el límite de <max>
  /// bytes" as soon as the length prefix announces too much, and "Mensaje mal
  /// formado en la conexión" when the bytes are not one CBOR map; the decoder is
  /// of no further use after a throw (the connection must be closed).
  bool Next(QCborMap &pMessage);
  /// Bytes received that do not yet make a whole frame.
  qint64 Pending() const { return m_buffer.size(); }

private:
  qint64 m_maxFrame;
  QByteArray m_buffer;
};

} // namespace zplexar::server::protocol
