/*
 * Registers a generated document through a session's CallMethod and checks what the database and
 * the later calls then hold. A successful AddGenerationLogToDatabase makes its generation the
 * session's current one, and PrepareDataObject, the key rows and the context rows all build on it,
 * so the tests log a generation before using them. Remote methods report a refusal as a code and a
 * message in the argument list, providers report refused rows in the apply result, and a provider
 * that cannot serve a request at all throws EDatabaseError. The last two blocks reuse the same
 * fixture for amounts written in words and for key rows with longer values. Tables are also read
 * through Inspect, apart from the session under test.
 */
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"
#include "server/DataObject.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>

namespace zplexar::server::test {
namespace {

using data::TDeltaRow;
using data::TFieldType;
using data::TParams;
using rtl::EConvertError;
using rtl::EDatabaseError;
using RegistrationTest = ServerFixture;

const QByteArray kPdf = QByteArrayLiteral("%PDF-1.4\n% documento de prueba\n%%EOF\n");

// The input is positional: six values, and the request id as a seventh when there is one. The
// default argument is a null QString, which leaves the seventh out; an empty but non-null string
// would be appended.
QVariantList LogInput(const QByteArray &pDoc, int pInCodPpla, const QString &pStRequest = {}) {
  QVariantList input{pDoc,
                     7.0,
                     pInCodPpla,
                     QStringLiteral("FECHA=2024|01|05;"),
                     QStringLiteral("Certificado"),
                     QStringLiteral("N")};
  if (!pStRequest.isNull())
    input.append(pStRequest);
  return input;
}

struct TCall {
  int Code;
  QVariantList Output;
  QString Message;
};

// CallMethod takes its arguments as one list that it also writes to: slot 0 carries the input,
// slot 1 receives the output list and slot 2 the message. The return value is the result code, 0
// on success, so all three parts have to be gathered after the call.
TCall Call(IAppServerSession &pSession, const char *pMethod, const QVariantList &pInput) {
  QVariantList args{pInput, QVariantList(), QString()};
  const QVariant code = pSession.CallMethod(QLatin1String(pMethod), args);
  return {code.toInt(), args.at(1).toList(), args.at(2).toString()};
}

// The text becomes one byte per character in Latin-1 before it is encoded, so characters outside
// Latin-1 would not survive. Trailing equals signs are dropped, which means every document sent
// with this helper also exercises decoding without padding.
QString Base64Of(const QString &pStXml) {
  return QString::fromLatin1(
      pStXml.toLatin1().toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

// Two parameters, so a caller has to declare a count of 2. Their names match the placeholders of
// kMasterSql, and the date is written with bars, year first.
const QString kParamsXml = QStringLiteral(
    "<ParamsInfo><ParamNode><DataType>2</DataType><DataName>PSM_COD_EMPR</DataName>"
    "<DataValue>1</DataValue></ParamNode><ParamNode><DataType>9</DataType><DataName>FECHA</"
    "DataName><DataValue>2021|01|01</DataValue></ParamNode></ParamsInfo>");
const QString kMasterSql = QStringLiteral("SELECT COD_EMPL, NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR "
                                          "= :PSM_COD_EMPR AND FEC_INGR >= :FECHA");

TEST_F(RegistrationTest, ServerTimeIsADateTimeNumber) {
  auto session = SignInAna();
  // The clock is read on both sides of the call, so the server's number has to fall between the
  // two readings and no tolerance has to be chosen.
  const double before = data::DateTimeToTDateTime(QDateTime::currentDateTime());
  QVariantList args;
  const QVariant now = session->CallMethod(QStringLiteral("BuscarFechaServidor"), args);
  const double after = data::DateTimeToTDateTime(QDateTime::currentDateTime());
  EXPECT_EQ(now.typeId(), QMetaType::Double);
  EXPECT_GE(now.toDouble(), before);
  EXPECT_LE(now.toDouble(), after);
  EXPECT_EQ(data::TDateTimeToDateTime(now.toDouble()).date(), QDate::currentDate());
}

TEST_F(RegistrationTest, ALoggedGenerationIsStoredWhole) {
  auto session = SignInAna();
  const TCall call = Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201));
  ASSERT_EQ(call.Code, 0) << call.Message.toStdString();
  EXPECT_TRUE(call.Message.isEmpty());
  ASSERT_EQ(call.Output.size(), 3);
  const int id = call.Output.at(0).toInt();
  EXPECT_GT(id, 0);
  const QString digest =
      QString::fromLatin1(QCryptographicHash::hash(kPdf, QCryptographicHash::Sha256).toHex());
  // The code is built from the record number and the digest: the number is padded with zeros to
  // eight digits, then come the first 12 hexadecimal digits in upper case. Record 7 would give
  // ZPX-001-00000007- followed by those 12 digits.
  EXPECT_EQ(call.Output.at(1).toString(), QStringLiteral("ZPX-001-%1-%2")
                                              .arg(id, 8, 10, QLatin1Char('0'))
                                              .arg(digest.left(12).toUpper()));
  // The size is the byte count of the document, and here the digest appears whole and in lower
  // case, unlike the shortened form in the code above.
  EXPECT_EQ(call.Output.at(2).toString(),
            QStringLiteral("Documento de %1 bytes; SHA-256 %2").arg(kPdf.size()).arg(digest));
  TParams key;
  key.Add(QStringLiteral("G"), TFieldType::ftInteger, id);
  const auto row = Inspect()->Query(
      QStringLiteral("SELECT COD_EMPR, COD_PPLA, COD_GENE, PAR_GENE, DOC_GENE, DIG_GENE, COD_USUA, "
                     "TXT_TRAN FROM ZS_GENE WHERE RMT_GENE = :G"),
      key);
  ASSERT_EQ(row.Rows.size(), 1u);
  // Listed in the order of the SELECT. The document must come back byte for byte, and the last
  // column must equal the code already handed to the caller, so the answer and the record cannot
  // drift apart.
  const QVariantList expected{1,
                              201,
                              7.0,
                              QStringLiteral("FECHA=2024|01|05;"),
                              kPdf,
                              digest,
                              QStringLiteral("ANA"),
                              call.Output.at(1)};
  EXPECT_EQ(row.Rows.front(), expected);
}

// Code 2 stands for a request that was understood and refused, code 1 for an argument list of the
// wrong shape. The output list stays empty in both, so a caller cannot pick up a record number
// from a failed call.
TEST_F(RegistrationTest, ARefusedRegistrationLeavesNoRecord) {
  struct Case {
    const char *Name;
    QVariantList Input;
    bool SelectCompany;
    int Code;
    QString Message;
  };
  const Case cases[] = {
      {"empty document", LogInput(QByteArray(), 201), true, 2,
       QStringLiteral("El documento generado está vacío")},
      {"unknown template", LogInput(kPdf, 999), true, 2,
       QStringLiteral(
           "La plantilla 999 no existe o el usuario ANA no puede usarla en la empresa 1")},
      {"no company", LogInput(kPdf, 201), false, 2,
       QStringLiteral("No hay una empresa seleccionada en la sesión")},
      {"short input", QVariantList{kPdf, 7.0, 201}, true, 1,
       QStringLiteral("Argumentos inválidos para AddGenerationLogToDatabase")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // A new session for each case keeps the company chosen in one from reaching the next; the "no
    // company" case depends on a session where SetCompany was not called.
    auto session = Connect(QString(), DbFile(), QString(), QStringLiteral("ANA"), m_password);
    if (c.SelectCompany)
      session->SetCompany(1);
    const TCall call = Call(*session, "AddGenerationLogToDatabase", c.Input);
    EXPECT_EQ(call.Code, c.Code);
    EXPECT_EQ(call.Message, c.Message);
    EXPECT_TRUE(call.Output.isEmpty());
  }
  // Counted once after the loop: a row left behind by any of the cases would make this differ from
  // 0.
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), 0);
}

// The request id makes registration repeatable: the same id with the same content answers with the
// stored record, and the same id with other content is refused. Without it, a client that lost the
// answer and tried again would leave two records for one document.
TEST_F(RegistrationTest, ARetryWithTheSameRequestIdReturnsTheStoredGeneration) {
  const QString request = QStringLiteral("solicitud-1");
  // Declared outside the block because the answers of the second session are compared with it
  // after the first session has gone.
  TCall first;
  {
    auto session = SignInAna();
    first = Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201, request));
    ASSERT_EQ(first.Code, 0);
    const TCall again = Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201, request));
    EXPECT_EQ(again.Code, 0);
    EXPECT_EQ(again.Output, first.Output);
  }
  // A retry after the connection dropped, from a new session.
  auto session = SignInAna();
  const TCall retried = Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201, request));
  EXPECT_EQ(retried.Output, first.Output);
  // One extra byte changes the document under an id already used. Answering with the stored record
  // here would tell the caller that the new document was registered when it was not.
  const TCall changed =
      Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf + "x", 201, request));
  EXPECT_EQ(changed.Code, 2);
  EXPECT_EQ(changed.Message,
            QStringLiteral(
                "El identificador de la solicitud solicitud-1 ya se usó para otra generación"));
  // The document is the original one and only the template differs, 101 instead of 201, so
  // matching on the document alone would wrongly accept this as a retry.
  const TCall otherTemplate =
      Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 101, request));
  EXPECT_EQ(otherTemplate.Code, 2);
  EXPECT_EQ(otherTemplate.Message, changed.Message);
  // Five calls have carried solicitud-1 by now, three answered and two refused, and they left a
  // single row. The new id below adds a second row although its document and template equal the
  // first ones.
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), 1);
  const TCall other = Call(*session, "AddGenerationLogToDatabase",
                           LogInput(kPdf, 201, QStringLiteral("solicitud-2")));
  EXPECT_EQ(other.Code, 0);
  EXPECT_NE(other.Output.at(0), first.Output.at(0));
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), 2);
}

// The scenario receives a function that signs in rather than a session, so it can open sessions
// when it needs them, while the separate connection is there to look at the tables.
TEST_F(RegistrationTest, ABatchRecordWithAWholeGenerationIsNotRegisteredAgain) {
  auto inspect = Inspect();
  ExpectBatchRecordsRegisterOnce([this] { return SignInAna(); }, *inspect);
}

TEST_F(RegistrationTest, TwoBatchesOnTheSameRecordsRegisterEachOnce) {
  auto inspect = Inspect();
  ExpectConcurrentBatchesRegisterOnce([this] { return SignInAna(); }, *inspect);
}

TEST_F(RegistrationTest, SimultaneousBatchesOnTheSameRecordsRegisterEachOnce) {
  auto inspect = Inspect();
  ExpectSimultaneousBatchesRegisterOnce([this] { return SignInAna(); }, *inspect);
}

// The fetch passes no parameters, so the query, the company and the date can only come from what
// PrepareDataObject left in the session. The order matters: the generation is logged first, then
// the object is prepared, then the provider is read.
TEST_F(RegistrationTest, ThePreparedDataObjectFeedsTheDetailProvider) {
  auto session = SignInAna();
  const TCall log = Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201));
  ASSERT_EQ(log.Code, 0);
  const TCall prepared =
      Call(*session, "PrepareDataObject", QVariantList{kMasterSql, Base64Of(kParamsXml), 2});
  ASSERT_EQ(prepared.Code, 0) << prepared.Message.toStdString();
  const auto packet = session->Fetch(QStringLiteral("SPrvdrInfoDetail"), QString(), TParams());
  ASSERT_EQ(packet.Rows.size(), 1u);
  // Company 1 and an entry date from 2021-01-01 on leave one employee. The code is compared as the
  // double 11.0, the type the packet carries.
  EXPECT_EQ(packet.Rows.front(), (QVariantList{11.0, QStringLiteral("JUAN")}));
}

TEST_F(RegistrationTest, ABadDataObjectIsRefused) {
  auto session = SignInAna();
  struct Case {
    const char *Name;
    QVariantList Input;
    int Code;
    QString Message;
  };
  // This is the input that is accepted once a generation exists, so the missing generation is the
  // one thing that can cause the refusal. It has to run before the registration below.
  const Case before[] = {{"no generation yet", QVariantList{kMasterSql, Base64Of(kParamsXml), 2}, 2,
                          QStringLiteral("No hay una generación registrada en esta sesión")}};
  for (const auto &c : before) {
    SCOPED_TRACE(c.Name);
    const TCall call = Call(*session, "PrepareDataObject", c.Input);
    EXPECT_EQ(call.Code, c.Code);
    EXPECT_EQ(call.Message, c.Message);
  }
  ASSERT_EQ(Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201)).Code, 0);
  // Each input breaks one step: the declared count against the two parameters present, the Base64
  // text, the XML, a value (month 13), and the length of the argument list. Failures while reading
  // the object carry the inner reason after a common prefix, which tells a caller which step
  // failed.
  const Case cases[] = {
      {"count differs", QVariantList{kMasterSql, Base64Of(kParamsXml), 3}, 2,
       QStringLiteral("El número de parámetros (3) no coincide con el documento (2)")},
      {"not base64", QVariantList{kMasterSql, QStringLiteral("@@@"), 0}, 2,
       QStringLiteral("El objeto de datos no es válido: El texto Base64 no es válido")},
      {"not xml", QVariantList{kMasterSql, Base64Of(QStringLiteral("<ParamsInfo><ParamNode>")), 0},
       2,
       QStringLiteral(
           "El objeto de datos no es válido: El documento de parámetros no es un XML válido")},
      {"bad date",
       QVariantList{kMasterSql,
                    Base64Of(QStringLiteral("<ParamsInfo><ParamNode><DataType>9</DataType>"
                                            "<DataName>F</DataName><DataValue>2024|13|01"
                                            "</DataValue></ParamNode></ParamsInfo>")),
                    1},
       2,
       QStringLiteral(
           "El objeto de datos no es válido: El valor '2024|13|01' del parámetro F no es válido")},
      {"short input", QVariantList{kMasterSql}, 1,
       QStringLiteral("Argumentos inválidos para PrepareDataObject")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TCall call = Call(*session, "PrepareDataObject", c.Input);
    EXPECT_EQ(call.Code, c.Code);
    EXPECT_EQ(call.Message, c.Message);
  }
  // None of the refused objects may leave a row, and the session must not keep one in memory
  // either: the fetch below has to throw, although a generation is registered by now.
  EXPECT_EQ(Count(QStringLiteral("ZS_DOBJ")), 0);
  try {
    session->Fetch(QStringLiteral("SPrvdrInfoDetail"), QString(), TParams());
    ADD_FAILURE();
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("No hay un objeto de datos preparado para la generación actual"));
  }
}

// Four characters hold three bytes, three hold two and two hold one: "YWI" is 18 bits, which gives
// "ab" with two bits left over. Padding is accepted but not required, and empty text decodes to no
// bytes.
TEST(DataObjectBase64, DecodesWithOrWithoutPadding) {
  struct Case {
    const char *Text;
    const char *Bytes;
  };
  constexpr Case cases[] = {{"YWJj", "abc"}, {"YWI", "ab"}, {"YQ", "a"}, {"YQ==", "a"}, {"", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(DecodeBase64(QLatin1String(c.Text)), QByteArray(c.Bytes));
  }
  // A lone character has 6 bits, too few for a byte; the second text has a character outside the
  // alphabet; the third continues with data after its padding. All three must throw rather than
  // return a partial result.
  for (const char *bad : {"Y", "YW*j", "YQ=a"}) {
    SCOPED_TRACE(bad);
    try {
      DecodeBase64(QLatin1String(bad));
      ADD_FAILURE();
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("El texto Base64 no es válido"));
    }
  }
}

// The type code decides how the text is converted. A type 11 value with just a date becomes
// midnight of that day, and "1234,5" becomes 1234.5, so the comma is read as the decimal mark. The
// ñ travels as a single Latin-1 byte, and decoding it with another charset would spoil the name.
TEST(DataObjectParams, TypedValuesFromTheParamsDocument) {
  const TParams params = ParseParamsInfo(Base64Of(QStringLiteral(
      "<ParamsInfo><ParamNode><DataType>11</DataType><DataName>HORA</DataName><DataValue>2024|01|05"
      "</DataValue></ParamNode><ParamNode><DataType>6</DataType><DataName>MONTO</DataName>"
      "<DataValue>1234,5</DataValue></ParamNode><ParamNode><DataType>1</DataType><DataName>NOMBRE"
      "</DataName><DataValue>Peña</DataValue></ParamNode></ParamsInfo>")));
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params[0].DataType, TFieldType::ftDateTime);
  EXPECT_EQ(params[0].Value, QVariant(QDate(2024, 1, 5).startOfDay()));
  EXPECT_EQ(params[1].Value, QVariant(1234.5));
  EXPECT_EQ(params[2].Value, QVariant(QStringLiteral("Peña")));
}

// A GN_DGPLA row as the data module inserts it.
TDeltaRow KeyRow(int pInGeneration, const char *pUser, const char *pValue) {
  TDeltaRow row;
  row.Kind = TDeltaRow::TKind::Insert;
  // Generation, user and value vary by argument because the tests break them one at a time. The
  // time is 10:30 rather than midnight so that losing the time of day in storage would show, and
  // CAS_CONT is null to take an empty column through the insert.
  row.Values = {{QStringLiteral("ACT_USUA"), QLatin1String(pUser)},
                {QStringLiteral("ACT_HORA"), QDateTime(QDate(2024, 1, 5), QTime(10, 30))},
                {QStringLiteral("ACT_ESTA"), QStringLiteral("A")},
                {QStringLiteral("COD_EMPR"), 1},
                {QStringLiteral("RMT_GENE"), pInGeneration},
                {QStringLiteral("CAS_CONT"), QVariant()},
                {QStringLiteral("NOM_KEYS"), QStringLiteral("COD_EMPL")},
                {QStringLiteral("TIP_KEYS"), QStringLiteral("6")},
                {QStringLiteral("KEY_VALU"), QLatin1String(pValue)}};
  return row;
}

// Good rows and refused rows go together in one delta. The error limit decides whether the good
// ones are kept, and the indexes let the caller find the refused ones.
TEST_F(RegistrationTest, KeyRowsApplyInOneTransactionWithinTheErrorLimit) {
  auto session = SignInAna();
  const TCall log = Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201));
  ASSERT_EQ(log.Code, 0);
  const int id = log.Output.at(0).toInt();
  TDeltaRow missing = KeyRow(id, "ANA", "12");
  missing.Values.remove(QStringLiteral("KEY_VALU"));
  // No values are needed: the kind alone is enough for the refusal.
  TDeltaRow deletion;
  deletion.Kind = TDeltaRow::TKind::Delete;
  // Indexes 0 and 5 are good, and 1 to 4 fail for user, generation, missing value and deletion in
  // turn. A good row at the end proves that work goes on after the failures when no limit applies.
  const std::vector<TDeltaRow> delta{KeyRow(id, "ANA", "10"),
                                     KeyRow(id, "LUIS", "11"),
                                     KeyRow(id + 50, "ANA", "11"),
                                     missing,
                                     deletion,
                                     KeyRow(id, "ANA", "11")};
  const QStringList errors{
      QStringLiteral("El registro debe llevar el usuario de la sesión en ACT_USUA"),
      QStringLiteral("La generación %1 no existe en la empresa 1").arg(id + 50),
      QStringLiteral("Falta el valor de KEY_VALU en GN_DGPLA"),
      QStringLiteral("No se permite borrar registros de GN_DGPLA")};

  // Four errors exceed the limit of 3, so the good rows are undone as well and the table stays
  // empty. That leaves the same delta free to be sent again.
  const TApplyResult limited = session->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), delta, 3);
  EXPECT_EQ(limited.ErrorCount, 4);
  EXPECT_EQ(limited.Errors, errors);
  EXPECT_EQ(Count(QStringLiteral("GN_DGPLA")), 0);

  // A limit of -1 means no limit: the same four errors are reported, but the rows at indexes 0 and
  // 5 are stored.
  const TApplyResult result = session->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), delta, -1);
  EXPECT_EQ(result.ErrorCount, 4);
  EXPECT_EQ(result.Errors, errors);
  EXPECT_EQ(result.FailedIndexes, (std::vector<int>{1, 2, 3, 4}));
  const auto rows = session->Fetch(QStringLiteral("SPrvdrGnDgpla"), QString(), TParams());
  ASSERT_EQ(rows.Rows.size(), 2u);
  // Another session sees the rows of its own generation only, whatever it passes.
  auto other = SignInAna();
  // These name the company and the generation that hold the two rows. The second session belongs
  // to the same user but has logged no generation, so the restriction goes by session and not by
  // user.
  TParams forged;
  forged.Add(QStringLiteral("ZS_EMPR"), TFieldType::ftSmallint, 1);
  forged.Add(QStringLiteral("ZS_GENE"), TFieldType::ftInteger, id);
  EXPECT_TRUE(other->Fetch(QStringLiteral("SPrvdrGnDgpla"), QString(), forged).Rows.empty());
  // Column 8 is KEY_VALU and column 1 is ACT_HORA; the rows come back in the order of the delta.
  EXPECT_EQ(rows.Rows[0].at(8), QVariant(QStringLiteral("10")));
  EXPECT_EQ(rows.Rows[1].at(8), QVariant(QStringLiteral("11")));
  EXPECT_EQ(rows.Rows[0].at(1), QVariant(QDateTime(QDate(2024, 1, 5), QTime(10, 30))));
}

// A context row goes through four guards here: one row per generation, the generation's own user,
// the session that inserted it, and a provider that takes changes at all.
TEST_F(RegistrationTest, OnlyTheContextThisSessionInsertedMayBeEdited) {
  auto session = SignInAna();
  const TCall log = Call(*session, "AddGenerationLogToDatabase", LogInput(kPdf, 201));
  ASSERT_EQ(log.Code, 0);
  const int id = log.Output.at(0).toInt();
  // Starts from a key row for the shared columns, then swaps the three key columns for CON_TECN,
  // the one edited below.
  TDeltaRow insert = KeyRow(id, "ANA", "");
  for (const char *column : {"NOM_KEYS", "TIP_KEYS", "KEY_VALU"})
    insert.Values.remove(QLatin1String(column));
  insert.Values.insert(QStringLiteral("CON_TECN"), QStringLiteral("PDF/A"));
  ASSERT_EQ(session->ApplyUpdates(QStringLiteral("SPrvdrGnDcpla"), {insert}, 0).ErrorCount, 0);

  // A change carries the row as it was inserted in OldValues and just the altered column in
  // Values.
  TDeltaRow edit;
  edit.Kind = TDeltaRow::TKind::Modify;
  edit.OldValues = insert.Values;
  edit.Values = {{QStringLiteral("CON_TECN"), QStringLiteral("PDF/A-1b")}};
  EXPECT_EQ(session->ApplyUpdates(QStringLiteral("SPrvdrGnDcpla"), {edit}, 0).ErrorCount, 0);
  const auto rows = session->Fetch(QStringLiteral("SPrvdrGnDcpla"), QString(), TParams());
  ASSERT_EQ(rows.Rows.size(), 1u);
  EXPECT_EQ(rows.Rows.front().at(10), QVariant(QStringLiteral("PDF/A-1b")));

  EXPECT_EQ(
      session->ApplyUpdates(QStringLiteral("SPrvdrGnDcpla"), {insert}, 0).Errors,
      QStringList{QStringLiteral("La generación %1 ya tiene su contexto registrado").arg(id)});
  auto luis = Connect(QString(), DbFile(), QString(), QStringLiteral("LUIS"), m_password);
  // ACT_USUA is changed to LUIS so that the row passes the check on the session's user and reaches
  // the one on who owns the generation.
  TDeltaRow foreign = insert;
  foreign.Values[QStringLiteral("ACT_USUA")] = QStringLiteral("LUIS");
  EXPECT_EQ(luis->ApplyUpdates(QStringLiteral("SPrvdrGnDcpla"), {foreign}, 0).Errors,
            QStringList{QStringLiteral("La generación %1 no es del usuario LUIS").arg(id)});

  // Same user, new session: having written the row in an earlier session does not give the right
  // to edit it.
  auto other = SignInAna();
  edit.Values = {{QStringLiteral("CON_TECN"), QStringLiteral("otro")}};
  const TApplyResult refused = other->ApplyUpdates(QStringLiteral("SPrvdrGnDcpla"), {edit}, 0);
  EXPECT_EQ(refused.Errors, QStringList{QStringLiteral(
                                "Solo se puede modificar el contexto registrado en esta sesión")});
  // A provider that takes no changes throws for the whole call instead of returning an error for
  // each row.
  try {
    session->ApplyUpdates(QStringLiteral("DtsPGnAplad"), {insert}, 0);
    ADD_FAILURE();
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El proveedor DtsPGnAplad no admite cambios"));
  }
  // The value is the one from the accepted edit, so none of the refused calls reached the table.
  EXPECT_EQ(Inspect()
                ->Query(QStringLiteral("SELECT CON_TECN FROM GN_DCPLA"), TParams())
                .Rows.front()
                .at(0),
            QVariant(QStringLiteral("PDF/A-1b")));
}

} // namespace
} // namespace zplexar::server::test

namespace zplexar::server::test {
namespace {

using MontoEscritoTest = ServerFixture;

// The words for the currency come from the row of the company selected at the time of the call.
// Switching company within one session must change them, so words kept from the first call would
// fail here.
TEST_F(MontoEscritoTest, TheAmountIsWrittenWithTheCurrentCompanysWords) {
  Inspect()->Execute(QStringLiteral("UPDATE GN_EMPRE SET UNI_DADE = 'DOLAR', UNI_DADS = 'DOLARES', "
                                    "TER_MINA = 'USD' WHERE COD_EMPR = 2"),
                     TParams());
  auto luis = Connect(QString(), DbFile(), QString(), QStringLiteral("LUIS"), m_password);
  luis->SetCompany(1);
  QVariantList args{2500000.50};
  EXPECT_EQ(luis->CallMethod(QStringLiteral("GenerarMontoEscrito"), args),
            QVariant(QVariantList{QStringLiteral(
                "DOS MILLONES QUINIENTOS MIL PESOS CON CINCUENTA CENTAVOS  MCTE *****")}));
  luis->SetCompany(2);
  // The second call goes through ExecRemoteFunction, with the function's name first and its
  // arguments after it. The same amount now has to come out in DOLARES and USD, which shows that
  // both routes use the selected company.
  QVariantList wrapped{QStringLiteral("GenerarMontoEscrito"),
                       QVariantList{QVariantList{2500000.50}}};
  const QString dollars =
      luis->CallMethod(QStringLiteral("ExecRemoteFunction"), wrapped).toList().value(0).toString();
  EXPECT_TRUE(dollars.startsWith(QStringLiteral("DOS MILLONES QUINIENTOS MIL DOLARES ")));
  EXPECT_TRUE(dollars.contains(QStringLiteral(" USD ")));
  // Text that is not a number is refused with an exception, unlike the registration methods, which
  // answer with a code and a message.
  QVariantList text{QStringLiteral("mil")};
  try {
    luis->CallMethod(QStringLiteral("GenerarMontoEscrito"), text);
    ADD_FAILURE();
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("GenerarMontoEscrito: el monto no es un número"));
  }
}

} // namespace
} // namespace zplexar::server::test

namespace zplexar::server::test {
namespace {

using KeyRowsTest = ServerFixture;

// FEC_INGRESO has 11 characters against the 8 of COD_EMPL, and the type code has two digits
// instead of one, so a limit sized for the shorter values would cut or refuse them.
TEST_F(KeyRowsTest, LongKeyNamesAndTwoDigitTypeCodesAreStoredWhole) {
  auto session = SignInAna();
  QVariantList args{LogInput(kPdf, 201), QVariantList(), QString()};
  ASSERT_EQ(session->CallMethod(QStringLiteral("AddGenerationLogToDatabase"), args).toInt(), 0);
  const int id = args.at(1).toList().at(0).toInt();
  TDeltaRow row = KeyRow(id, "ANA", "2024-01-05");
  row.Values[QStringLiteral("NOM_KEYS")] = QStringLiteral("FEC_INGRESO");
  row.Values[QStringLiteral("TIP_KEYS")] = QStringLiteral("11");
  ASSERT_EQ(session->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), {row}, 0).ErrorCount, 0);
  const auto stored = session->Fetch(QStringLiteral("SPrvdrGnDgpla"), QString(), TParams());
  ASSERT_EQ(stored.Rows.size(), 1u);
  // Two columns starting at index 6: NOM_KEYS and TIP_KEYS.
  EXPECT_EQ(stored.Rows.front().mid(6, 2),
            (QVariantList{QStringLiteral("FEC_INGRESO"), QStringLiteral("11")}));
}

} // namespace
} // namespace zplexar::server::test
