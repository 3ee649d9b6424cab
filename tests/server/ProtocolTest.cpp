/*
 * Checks the messages exchanged over the connection: what is written as CBOR must read back the
 * same, and what cannot be read must be refused. A frame is a four-byte big-endian length followed
 * by a CBOR map. EncodeFrame builds one; TFrameDecoder collects bytes through Append and hands out
 * messages through Next, which returns false while a frame is incomplete. Refusals arrive as
 * EDatabaseError, whether from the length, the CBOR or the reading of a value. The tests work in
 * memory and share no state.
 */
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"
#include "server/Protocol.h"

#include <QCborArray>
#include <QDate>
#include <QDateTime>
#include <QPointF>
#include <QRandomGenerator>
#include <QtEndian>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using rtl::EDatabaseError;
using namespace protocol;

TEST(ProtocolTest, ValuesKeepTheirTypeAcrossTheWire) {
  // The 250 milliseconds are there to show a format that keeps whole seconds only.
  const QDateTime moment(QDate(2024, 1, 5), QTime(13, 45, 7, 250));
  // Type is listed beside the value because QVariant compares numbers across types: 7.0 coming
  // back as the integer 7 would still be equal. The large case, 2 to the power of 40, does not fit
  // in 32 bits. The bytes are given with their length, 6, since the zero among them would
  // otherwise end the text early.
  const struct {
    const char *Name;
    QVariant Value;
    QMetaType::Type Type;
  } cases[] = {
      {"null", QVariant(), QMetaType::UnknownType},
      {"bool", QVariant(true), QMetaType::Bool},
      {"int", QVariant(-42), QMetaType::Int},
      {"large", QVariant(qlonglong(1) << 40), QMetaType::LongLong},
      {"double", QVariant(1500000.5), QMetaType::Double},
      {"whole double", QVariant(7.0), QMetaType::Double},
      {"text", QVariant(QStringLiteral("Año ñandú \"x\"")), QMetaType::QString},
      {"empty text", QVariant(QString()), QMetaType::QString},
      {"bytes", QVariant(QByteArray("%PDF\0\xff", 6)), QMetaType::QByteArray},
      {"date", QVariant(QDate(2024, 1, 5)), QMetaType::QDate},
      {"date-time", QVariant(moment), QMetaType::QDateTime},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Goes through the encoded bytes and not just the QCborValue, so a type lost in the encoding
    // itself shows too.
    const QVariant back = FromCbor(QCborValue::fromCbor(ToCbor(c.Value).toCbor()));
    EXPECT_EQ(back.typeId(), static_cast<int>(c.Type));
    // The null case has no value to compare; its type alone says that it stayed null.
    if (c.Value.isValid()) {
      EXPECT_EQ(back, c.Value);
    }
  }
  const QVariant nested = QVariantList{1, QVariantList{QStringLiteral("a"), QByteArray("b")},
                                       QVariantMap{{QStringLiteral("K"), 2.5}}};
  EXPECT_EQ(FromCbor(ToCbor(nested)), nested);
}

TEST(ProtocolTest, UnknownTypeIsRefusedByName) {
  try {
    // A type without a form on the wire must throw when it is written, and the message names the
    // Qt type so that the sender can be found.
    ToCbor(QVariant::fromValue(QPointF(1, 2)));
    FAIL() << "no exception";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Tipo de valor no admitido en la conexión: QPointF"));
  }
}

TEST(ProtocolTest, PacketParamsDeltaAndResultRoundTrip) {
  data::TDataPacket packet;
  // Required is set on one field and FixedChar on the other, so exchanging the two flags would
  // show.
  packet.FieldDefs = {{QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 0, true, false},
                      {QStringLiteral("NOM_APLA"), TFieldType::ftString, 128, false, true}};
  // The null in the second row must come back as null and not as an empty text.
  packet.Rows = {{1, QStringLiteral("Carpeta")}, {2, QVariant()}};
  const data::TDataPacket back = PacketFromCbor(PacketToCbor(packet));
  ASSERT_EQ(back.FieldDefs.size(), 2u);
  EXPECT_EQ(back.FieldDefs[1].Name, QStringLiteral("NOM_APLA"));
  EXPECT_EQ(back.FieldDefs[1].DataType, TFieldType::ftString);
  EXPECT_EQ(back.FieldDefs[1].Size, 128);
  EXPECT_TRUE(back.FieldDefs[0].Required);
  EXPECT_TRUE(back.FieldDefs[1].FixedChar);
  ASSERT_EQ(back.Rows.size(), 2u);
  EXPECT_EQ(back.Rows[0], packet.Rows[0]);
  EXPECT_FALSE(back.Rows[1].at(1).isValid());

  data::TParams params;
  params.Add(QStringLiteral("FECHA"), TFieldType::ftDate, QDate(2021, 1, 1));
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  const data::TParams paramsBack = ParamsFromCbor(ParamsToCbor(params));
  ASSERT_EQ(paramsBack.Count(), 2);
  EXPECT_EQ(paramsBack[0].DataType, TFieldType::ftDate);
  EXPECT_EQ(paramsBack[0].Value, QVariant(QDate(2021, 1, 1)));
  EXPECT_EQ(paramsBack[1].Name, QStringLiteral("PSM_COD_EMPR"));

  // A Modify row carries both maps. They hold different fields here, so reading one in place of
  // the other would fail.
  data::TDeltaRow row;
  row.Kind = data::TDeltaRow::TKind::Modify;
  row.Values = {{QStringLiteral("CON_DOCU"), QStringLiteral("nuevo")}};
  row.OldValues = {{QStringLiteral("RMT_GENE"), 5}};
  const auto delta = DeltaFromCbor(DeltaToCbor({row}));
  ASSERT_EQ(delta.size(), 1u);
  EXPECT_EQ(delta[0].Kind, data::TDeltaRow::TKind::Modify);
  EXPECT_EQ(delta[0].Values, row.Values);
  EXPECT_EQ(delta[0].OldValues, row.OldValues);

  data::TApplyResult result;
  result.ErrorCount = 1;
  result.Errors = {QStringLiteral("Falta el valor de ACT_USUA en GN_DGPLA")};
  // The index differs from the error count, so the two cannot be mistaken for each other
  // unnoticed.
  result.FailedIndexes = {3};
  const data::TApplyResult resultBack = ApplyResultFromCbor(ApplyResultToCbor(result));
  EXPECT_EQ(resultBack.ErrorCount, 1);
  EXPECT_EQ(resultBack.Errors, result.Errors);
  EXPECT_EQ(resultBack.FailedIndexes, result.FailedIndexes);
}

TEST(ProtocolTest, DecoderCutsFramesArrivingInPieces) {
  const QByteArray stream = EncodeFrame(QCborMap{{QStringLiteral("op"), QStringLiteral("a")}}) +
                            EncodeFrame(QCborMap{{QStringLiteral("op"), QStringLiteral("b")}});
  TFrameDecoder decoder;
  QStringList ops;
  // One byte at a time is the worst case of a stream: Next is asked after every byte and must wait
  // through the length and the body. The inner loop takes whatever is complete, as a caller must
  // when one Append brings several frames.
  for (char byte : stream) {
    decoder.Append(QByteArray(1, byte));
    QCborMap message;
    while (decoder.Next(message))
      ops << message.value(QStringLiteral("op")).toString();
  }
  EXPECT_EQ(ops, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
  // Nothing may be left over, or the next frame would be cut at the wrong place.
  EXPECT_EQ(decoder.Pending(), 0);
}

TEST(ProtocolTest, DecoderRefusesOversizedAndMalformedFrames) {
  {
    TFrameDecoder decoder(100);
    QByteArray prefix(4, '\0');
    // Announces 101 bytes against a limit of 100 and sends none of them: the length alone must be
    // enough to refuse.
    qToBigEndian<quint32>(101, prefix.data());
    decoder.Append(prefix); // refused before the body arrives
    QCborMap message;
    try {
      decoder.Next(message);
      FAIL() << "no exception";
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("El mensaje de 101 bytes supera el límite de 100 bytes"));
    }
  }
  const QByteArray notAMap = QCborValue(QCborArray{1, 2}).toCbor();
  // Skips the four-byte length and keeps 3 of the 5 bytes of the body, so the CBOR ends in the
  // middle of the key.
  const QByteArray truncated = EncodeFrame(QCborMap{{QStringLiteral("op"), 1}}).mid(4, 3);
  for (const QByteArray &body : {notAMap, truncated, QByteArray("\xff\xff\xff", 3)}) {
    QByteArray frame(4, '\0');
    // Each body gets its correct length, so the frame is complete and the refusal can only come
    // from its content. The array is valid CBOR but not a map.
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    TFrameDecoder decoder;
    decoder.Append(frame + body);
    QCborMap message;
    EXPECT_THROW(decoder.Next(message), EDatabaseError);
  }
  // A value nested deeper than any sender makes.
  QCborValue deep(1);
  // Two levels over the limit, so the value is too deep whichever end the counting starts from.
  for (int i = 0; i < kMaxDepth + 2; ++i)
    deep = QCborArray{deep};
  EXPECT_THROW(FromCbor(deep), EDatabaseError);
}

// The decoder's fuzz loop: mutated and random frames either decode or throw
// EDatabaseError; nothing else escapes (run under sanitizers to catch the rest).
TEST(ProtocolTest, MutatedFramesNeverEscapeTheDecoder) {
  data::TDataPacket packet;
  packet.FieldDefs = {{QStringLiteral("A"), TFieldType::ftString, 10, false, false}};
  packet.Rows = {{QStringLiteral("x")}, {QVariant()}};
  const QByteArray seed = EncodeFrame(QCborMap{{QStringLiteral("op"), QStringLiteral("fetch")},
                                               {QStringLiteral("params"), ParamsToCbor({})},
                                               {QStringLiteral("result"), PacketToCbor(packet)}});
  // A fixed seed repeats the same frames in every run, so a failing round can be reproduced.
  QRandomGenerator random(20241225);
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    QByteArray frame = seed;
    // Between 1 and 4 bytes are overwritten, the length included. A damaged length may exceed the
    // 4096 allowed below and be refused, or ask for more than was sent, and then Next returns
    // false.
    const int flips = 1 + random.bounded(4);
    for (int i = 0; i < flips; ++i)
      frame[random.bounded(static_cast<int>(frame.size()))] =
          static_cast<char>(random.bounded(256));
    TFrameDecoder decoder(4096);
    decoder.Append(frame);
    try {
      QCborMap message;
      if (decoder.Next(message)) {
        // Counted before the readers run, so a frame that decodes and is then refused by one of
        // them still counts.
        ++decoded;
        PacketFromCbor(message.value(QStringLiteral("result")));
        ParamsFromCbor(message.value(QStringLiteral("params")));
        FromCbor(QCborValue(message));
      }
    } catch (const EDatabaseError &) {
      // Refused: the one outcome besides decoding.
    }
  }
  EXPECT_GT(decoded, 0); // some mutations keep a frame whole: the decode paths ran
}

} // namespace
} // namespace zplexar::server::test
