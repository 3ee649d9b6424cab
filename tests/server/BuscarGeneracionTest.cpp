// Looking a generation up by its document's digest: what it answers, for whom,
// and what it refuses.
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"

#include <QCryptographicHash>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;
using BuscarGeneracionTest = ServerFixture;

// SHA-256 as 64 lowercase hexadecimal digits, the same form in which the digest is stored and
// given back.
QString Sha(const QByteArray &pBytes) {
  return QString::fromLatin1(QCryptographicHash::hash(pBytes, QCryptographicHash::Sha256).toHex());
}

// Takes one digest or a list of them; either travels as the single argument of the call. The
// result is one flat row, empty when nothing was found.
QVariantList Buscar(IAppServerSession &pSession, const QVariant &pDigests) {
  QVariantList args{pDigests};
  return pSession.CallMethod(QStringLiteral("BuscarGeneracionPorDigesto"), args).toList();
}

// The enumeration's value is the position in the row. For a row that is too short, value() returns
// an invalid QVariant instead of failing, so the check on the field reports it.
QVariant Campo(const QVariantList &pRow, TCampoGeneracion pCampo) {
  return pRow.value(static_cast<int>(pCampo));
}

TEST_F(BuscarGeneracionTest, AnswersTheRegisteredGenerationOfTheUsersCompaniesOnly) {
  const QByteArray uno = QByteArrayLiteral("%PDF-1.4\n% de la empresa uno\n%%EOF\n");
  const QByteArray dos = QByteArrayLiteral("%PDF-1.4\n% de la empresa dos\n%%EOF\n");
  auto ana = SignInAna();
  // The first element holds the inputs. The other two are filled in by the call: a list with the
  // new id and the transaction text, and the error message, which is printed if the result is not
  // 0.
  QVariantList args{QVariantList{uno, 7.0, 201, QStringLiteral("FECHA=2024|01|05;"),
                                 QStringLiteral("Certificado"), QStringLiteral("N")},
                    QVariantList(), QString()};
  ASSERT_EQ(ana->CallMethod(QStringLiteral("AddGenerationLogToDatabase"), args).toInt(), 0)
      << args.at(2).toString().toStdString();
  const int id = args.at(1).toList().at(0).toInt();
  const QString tran = args.at(1).toList().at(1).toString();
  // A generation of company 2, which ANA may not use.
  TParams row;
  row.Add(QStringLiteral("D"), TFieldType::ftBlob, dos);
  row.Add(QStringLiteral("H"), TFieldType::ftString, Sha(dos));
  Inspect()->Execute(
      QStringLiteral("INSERT INTO ZS_GENE (COD_EMPR, COD_PPLA, COD_GENE, PAR_GENE, IND_INFO, "
                     "DOC_GENE, DIG_GENE, COD_USUA, FEC_GENE, TXT_TRAN, TXT_ADVE) VALUES (2, 201, "
                     "7, '', 'N', :D, :H, 'LUIS', '2026-01-01T00:00:00', 'ZPX-2', '')"),
      row);

  // Asked for in upper case although stored in lower case, so the lookup must not depend on the
  // case; the digest that comes back below is the lowercase one.
  const QVariantList found = Buscar(*ana, Sha(uno).toUpper());
  // Compared with the enumeration's Count, so a field added on one side only is noticed before any
  // is read.
  ASSERT_EQ(found.size(), static_cast<int>(TCampoGeneracion::Count));
  EXPECT_EQ(Campo(found, TCampoGeneracion::RmtGene).toInt(), id);
  EXPECT_EQ(Campo(found, TCampoGeneracion::CodEmpr).toInt(), 1);
  EXPECT_EQ(Campo(found, TCampoGeneracion::NomEmpr).toString(), QStringLiteral("EMPRESA UNO"));
  EXPECT_EQ(Campo(found, TCampoGeneracion::CodPpla).toInt(), 201);
  EXPECT_EQ(Campo(found, TCampoGeneracion::NomPpla).toString(), QStringLiteral("Certificado"));
  EXPECT_EQ(Campo(found, TCampoGeneracion::CodUsua).toString(), QStringLiteral("ANA"));
  // Only checked for being there, since the moment of registration differs from run to run.
  EXPECT_FALSE(Campo(found, TCampoGeneracion::FecGene).toString().isEmpty());
  EXPECT_EQ(Campo(found, TCampoGeneracion::TxtTran).toString(), tran);
  EXPECT_EQ(Campo(found, TCampoGeneracion::ParGene).toString(),
            QStringLiteral("FECHA=2024|01|05;"));
  EXPECT_EQ(Campo(found, TCampoGeneracion::DigGene).toString(), Sha(uno));
  EXPECT_EQ(Campo(found, TCampoGeneracion::DocGene).toByteArray(), uno);

  // Any of several digests finds it; the other company's stays unknown to ANA.
  EXPECT_EQ(
      Campo(Buscar(*ana, QVariantList{Sha("otro"), Sha(uno)}), TCampoGeneracion::RmtGene).toInt(),
      id);
  // A digest of another company and one never registered get the same empty answer, so ANA cannot
  // tell that the document exists.
  EXPECT_TRUE(Buscar(*ana, Sha(dos)).isEmpty());
  EXPECT_TRUE(Buscar(*ana, Sha("nunca registrado")).isEmpty());
  // LUIS may use company 2 and finds the row, which shows that ANA's empty answer came from her
  // companies and not from a faulty insert.
  auto luis = Connect(QString(), DbFile(), QString(), QStringLiteral("LUIS"), m_password);
  EXPECT_EQ(Campo(Buscar(*luis, Sha(dos)), TCampoGeneracion::CodEmpr).toInt(), 2);
  // One row from the registration and one from the direct insert.
  EXPECT_EQ(Count(QStringLiteral("ZS_GENE")), 2) << "a lookup writes nothing";
}

TEST_F(BuscarGeneracionTest, RefusesWhatIsNoListOfDigests) {
  auto ana = SignInAna();
  // All nine are well-formed digests, so the refusal can come only from their number, one above
  // the limit of 8.
  QVariantList nine;
  for (int i = 0; i < 9; ++i)
    nine << Sha(QByteArray::number(i));
  // The messages are fragments looked for inside the exception's text, which is why the last one
  // can leave out the rejected value.
  const struct {
    const char *Name;
    QVariant Digests;
    const char *Message;
  } cases[] = {
      {"vacía", QVariantList(), "se esperan entre 1 y 8 resúmenes SHA-256"},
      {"nueve", nine, "se esperan entre 1 y 8 resúmenes SHA-256"},
      {"corto", QStringLiteral("abc"), "'abc' no es un resumen SHA-256 en hexadecimal"},
      {"inyección", QStringLiteral("' OR 1=1 --"), "no es un resumen SHA-256"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      Buscar(*ana, c.Digests);
      // Reached only if the call did not throw. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "no exception";
    } catch (const EDatabaseError &e) {
      EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Message))) << e.what();
    }
  }
}

} // namespace
} // namespace zplexar::server::test
