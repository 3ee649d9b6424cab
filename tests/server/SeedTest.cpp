/*
 * Fills a new database with the demo data and checks what a user of it would meet: companies,
 * sign-ins, grants, templates, document types and employees. Each test starts from its own freshly
 * seeded file, and several seed again, since SembrarDemo has to work on a database that already
 * holds the demo. Most checks read the tables through the storage that was seeded, while those on
 * users sign in through a session on the same file.
 */
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"
#include "seed/DemoSeed.h"

#include <QImage>
#include <QUuid>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;

class SeedTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // A random password for each test, so a successful sign-in shows that the seed stored the one
    // it was given.
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    TSqliteOptions options;
    // The file does not exist yet in the new directory, so opening it has to be allowed to create
    // it.
    options.Create = true;
    m_storage = SqliteStorage::Open(File(), options);
    m_first = SembrarDemo(*m_storage, m_password);
  }
  QString File() const { return m_dir.filePath(QStringLiteral("demo.db")); }
  // Gives the first column of each row in row order, so a query that needs several values joins
  // them into one. An empty result gives an empty list, on which front() must not be called.
  QVariantList Column(const char *pSql) {
    QVariantList values;
    for (const auto &row : m_storage->Query(QLatin1String(pSql), TParams()).Rows)
      values.append(row.at(0));
    return values;
  }

  // Declared before the storage on purpose: members are destroyed in reverse order, so the
  // database is closed before its directory is removed.
  QTemporaryDir m_dir;
  QString m_password;
  std::unique_ptr<SqliteStorage> m_storage;
  TSeedSummary m_first;
};

// Row counts are taken around a second run. That run gets another password, and the sign-in at the
// end still uses the first, so an existing user must keep the password already in place.
TEST_F(SeedTest, SeedingTwiceDuplicatesNothing) {
  const char *tables[] = {"GN_EMPRE", "BI_EMPLE", "GN_APLAD", "GN_PEPLA", "GN_DPLAD",
                          "GN_DETID", "GN_GRPLA", "ZS_USUA",  "ZS_USEM"};
  QVariantList before;
  for (const char *table : tables)
    before.append(
        m_storage
            ->Query(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)), TParams())
            .Rows.front()
            .at(0));
  const TSeedSummary second = SembrarDemo(*m_storage, QStringLiteral("otra"));
  QVariantList after;
  for (const char *table : tables)
    after.append(
        m_storage
            ->Query(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)), TParams())
            .Rows.front()
            .at(0));
  EXPECT_EQ(after, before);
  // The second summary must give the same number of employees although no row was added.
  EXPECT_EQ(second.Employees, m_first.Employees);
  EXPECT_EQ(m_first.Companies, 2);
  EXPECT_EQ(m_first.Users, 2);
  // The second seed did not replace the users' password.
  EXPECT_NO_THROW(Connect(QString(), File(), QString(), QStringLiteral("ADMIN"), m_password));
}

TEST_F(SeedTest, CompaniesCarryTheirWordsAndLogo) {
  const auto rows = m_storage->Query(
      QStringLiteral("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, UNI_DADE, UNI_DADS, CEN_TAVO, "
                     "TER_MINA, FOR_CTVO, BMP_REPO FROM GN_EMPRE ORDER BY COD_EMPR"),
      TParams());
  ASSERT_EQ(rows.Rows.size(), 2u);
  const QVariantList &first = rows.Rows[0];
  // Company 1 leaves its currency words null, while company 2 fills them in and has no logo, so
  // the demo covers both situations. The slice stops before the image column, which is checked by
  // decoding it as PNG instead of comparing bytes.
  EXPECT_EQ(first.mid(0, 8),
            (QVariantList{1, QStringLiteral("EMPRESA DEMO S.A.S."), QStringLiteral("900123456-7"),
                          QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}));
  EXPECT_FALSE(QImage::fromData(first.at(8).toByteArray(), "PNG").isNull());
  const QVariantList &second = rows.Rows[1];
  EXPECT_EQ(second.mid(1, 1), QVariantList{QStringLiteral("COMERCIAL ANDINA LTDA")});
  EXPECT_EQ(second.mid(3, 6), (QVariantList{QStringLiteral("DOLAR"), QStringLiteral("DOLARES"),
                                            QStringLiteral("CENTAVOS"), QStringLiteral("USD"),
                                            QStringLiteral("U/100"), QVariant()}));
}

TEST_F(SeedTest, UsersSeeTheirCompaniesAndGrants) {
  struct Case {
    const char *User;
    QList<int> Companies;
    QVariantList Templates; // granted in company 1
  };
  const Case cases[] = {{"ADMIN", {1, 2}, {101, 102, 201, 202, 203}}, {"CONSULTA", {1}, {101}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.User);
    auto session = Connect(QString(), File(), QString(), QLatin1String(c.User), m_password);
    QList<int> companies;
    for (const auto &company : session->Companies())
      companies.append(company.first);
    EXPECT_EQ(companies, c.Companies);
    session->SetCompany(1);
    QVariantList granted;
    // Asks for the templates one at a time, and a non-empty answer counts as granted. The numbers
    // are tried in ascending order, which is also the order of the expected lists.
    for (const int codPpla : {101, 102, 201, 202, 203}) {
      TParams params;
      params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
      params.Add(QStringLiteral("PIN_COD_PPLA"), TFieldType::ftInteger, codPpla);
      params.Add(QStringLiteral("PST_COD_USUA"), TFieldType::ftString, QLatin1String(c.User));
      if (!session->Fetch(QStringLiteral("DtsPGnPepla"), QString(), params).Rows.empty())
        granted.append(codPpla);
    }
    EXPECT_EQ(granted, c.Templates);
  }
}

// The last column of the query is 1 when the template has a body, so an empty one fails along with
// a wrong setting.
TEST_F(SeedTest, TemplatesCarryTheirSettings) {
  const auto rows = m_storage->Query(
      QStringLiteral("SELECT COD_PPLA, NOM_PPLA, MAN_FLWT, MAN_ONLI, MAN_DGST, MAN_GRAF, MAN_INGD, "
                     "USA_DQBE, KEY_FLDS, COD_TIPO, length(PLA_PPLA) > 0 FROM GN_PEPLA WHERE "
                     "COD_EMPR = 1 AND COD_USUA = 'ADMIN' ORDER BY COD_PPLA"),
      TParams());
  const QVariant none;
  const std::vector<QVariantList> expected{
      {101, QStringLiteral("Listado de empleados"), "N", "N", "N", "N", "N", "N", none, none, 1},
      {102, QStringLiteral("Empleados por selección"), "N", "N", "N", "N", "N", "S", none, none, 1},
      {201, QStringLiteral("Certificado laboral"), "S", "N", "N", "N", "S", "N", "COD_EMPL", 1, 1},
      {202, QStringLiteral("Certificado laboral firmado"), "S", "S", "S", "S", "N", "N", none, 2,
       1},
      {203, QStringLiteral("Constancia firmada"), "S", "S", "S", "N", "N", "N", none, 3, 1}};
  // Stops the test on a different row count, because the loop indexes both lists by the same
  // position.
  ASSERT_EQ(rows.Rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Values are compared as text, so the number 1 matches "1" and a null matches an empty string.
    for (int c = 0; c < expected[i].size(); ++c)
      EXPECT_EQ(rows.Rows[i].at(c).toString(), expected[i].at(c).toString()) << "column " << c;
  }
  EXPECT_EQ(Column("SELECT COUNT(*) FROM GN_DPLAD WHERE COD_PPLA = 102 AND COD_EMPR = 1").front(),
            7);
  EXPECT_EQ(Column("SELECT DISTINCT NOM_TABL FROM GN_DPLAD ORDER BY 1"),
            (QVariantList{QStringLiteral("BI_EMPLE E"), QStringLiteral("BI_EMPLE E, GN_EMPRE G")}));
  // Each IS NOT NULL yields 0 or 1, so S111111 reads as MAN_CONT being S and the six context
  // columns being filled. One missing text would put a 0 in its place.
  EXPECT_EQ(Column("SELECT MAN_CONT || (CON_JUAD IS NOT NULL) || (CON_DOCU IS NOT NULL) || "
                   "(CON_PROC IS NOT NULL) || (CON_PROT IS NOT NULL) || (CON_TECN IS NOT NULL) || "
                   "(CON_ADMO IS NOT NULL) FROM GN_DETID WHERE COD_TIPO = 1"),
            (QVariantList{QStringLiteral("S111111"), QStringLiteral("S111111")}));
  // The signed templates' types give their preview the PDF button (kind "P"),
  // the registered certificate's type does not.
  EXPECT_EQ(Column("SELECT COD_TIPO || TIP_INFO FROM GN_DETID WHERE COD_EMPR = 1 ORDER BY 1"),
            (QVariantList{QStringLiteral("1C"), QStringLiteral("2P"), QStringLiteral("3P")}));
  const QVariantList images = Column("SELECT GRA_DGST FROM GN_GRPLA WHERE COD_PPLA = 202");
  ASSERT_EQ(images.size(), 2);
  EXPECT_FALSE(QImage::fromData(images.front().toByteArray(), "PNG").isNull());
}

TEST_F(SeedTest, SeedingAgainGivesAnEarlierDemoItsDocumentTypes) {
  // A database seeded before the signed templates had their own types: their
  // previews had no export, so a clerk could not sign them.
  m_storage->Execute(QStringLiteral("UPDATE GN_PEPLA SET COD_TIPO = 1 WHERE COD_PPLA >= 202"),
                     TParams());
  // Together with the update above, this leaves templates 202 and 203 on type 1 and removes types
  // 2 and 3. Seeding again has to restore both sides, the types and the links to them: 202 to 2
  // and 203 to 3.
  m_storage->Execute(QStringLiteral("DELETE FROM GN_DETID WHERE COD_TIPO > 1"), TParams());
  SembrarDemo(*m_storage, m_password);
  EXPECT_EQ(Column("SELECT COD_PPLA || ':' || COD_TIPO FROM GN_PEPLA WHERE COD_PPLA >= 202 AND "
                   "COD_EMPR = 1 ORDER BY 1"),
            (QVariantList{QStringLiteral("202:2"), QStringLiteral("203:3")}));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM GN_DETID WHERE TIP_INFO = 'P'").front(), 4);
}

TEST_F(SeedTest, EmployeesAreDeterministic) {
  EXPECT_EQ(Column("SELECT COUNT(*) FROM BI_EMPLE GROUP BY COD_EMPR ORDER BY COD_EMPR"),
            (QVariantList{200, 50}));
  // This check also supports the comparison below: joining with a NULL gives NULL, and
  // group_concat skips NULLs, so an incomplete row would drop out of the text unnoticed.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM BI_EMPLE WHERE NOM_EMPL IS NULL OR APE_EMPL IS NULL OR "
                   "SAL_BASI IS NULL OR FEC_INGR IS NULL OR IND_ACTI IS NULL")
                .front(),
            0);
  QTemporaryDir other;
  TSqliteOptions options;
  options.Create = true;
  // A second database in its own directory, seeded from nothing. Equal text from both shows that
  // names, identity numbers, salaries and dates do not depend on the run.
  auto again = SqliteStorage::Open(other.filePath(QStringLiteral("b.db")), options);
  SembrarDemo(*again, m_password);
  const QString sql = QStringLiteral(
      "SELECT group_concat(COD_EMPR || COD_EMPL || NOM_EMPL || APE_EMPL || NUM_IDEN || SAL_BASI || "
      "FEC_INGR || IND_ACTI, '|') FROM BI_EMPLE");
  EXPECT_EQ(again->Query(sql, TParams()).Rows.front(),
            m_storage->Query(sql, TParams()).Rows.front());
}

} // namespace
} // namespace zplexar::server::test
