#include "ServerFixture.h"

#include "server/Users.h"

#include <QByteArray>
#include <QUuid>

namespace zplexar::server::test {

namespace {

// The server tests sign in many times: a cheap hash and a one-millisecond
// slowdown keep them fast; the slowdown's growth is tested as a function.
class TEntornoRapido : public ::testing::Environment {
public:
  void SetUp() override {
    qputenv("ZPLEXAR_PBKDF2_ITERATIONS", QByteArray("1000"));
    qputenv("ZPLEXAR_LOGIN_DELAY_MS", QByteArray("1"));
    qputenv("ZPLEXAR_LOGIN_DELAY_MAX_MS", QByteArray("4"));
  }
};

[[maybe_unused]] const ::testing::Environment *const kEntornoRapido =
    ::testing::AddGlobalTestEnvironment(new TEntornoRapido);

} // namespace

using data::TFieldType;
using data::TParams;

void ServerFixture::SetUp() {
  ASSERT_TRUE(m_dir.isValid());
  m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  TSqliteOptions options;
  options.Create = true;
  FillFixtureRows(*SqliteStorage::Open(DbFile(), options), m_password);
}

void FillFixtureRows(IStorage &pStorage, const QString &pStPassword) {
  IStorage *storage = &pStorage;
  storage->Execute(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES "
                                  "(1, 'EMPRESA UNO', '900-1'), (2, 'EMPRESA DOS', '900-2')"),
                   {});
  storage->Execute(
      QStringLiteral("INSERT INTO GN_APLAD (COD_EMPR, RMT_ANTE, RMT_APLA, COD_PPLA, TIP_APLA, "
                     "NOM_APLA) VALUES (1, 0, 3, 201, 'P', 'Certificado'), "
                     "(1, 0, 1, 0, 'N', 'Carpeta'), (1, 1, 2, 101, 'P', 'Listado'), "
                     "(2, 0, 1, 0, 'N', 'Otra')"),
      {});
  storage->Execute(
      QStringLiteral("INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, MAN_FLWT, NOM_PPLA, "
                     "USA_DQBE, KEY_FLDS) VALUES (1, 'ANA', 101, 'N', 'Listado', 'N', NULL), "
                     "(1, 'ANA', 201, 'S', 'Certificado', 'N', 'COD_EMPL'), "
                     "(1, 'LUIS', 101, 'N', 'Listado', 'N', NULL)"),
      {});
  storage->Execute(
      QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, SAL_BASI, "
                     "FEC_INGR, IND_ACTI) VALUES (1, 10, 'ANA', 'RUIZ', 1500000.5, '2020-02-01', "
                     "'A'), (1, 11, 'JUAN', 'PEREZ', 2000000, '2021-03-15', 'A'), "
                     "(2, 20, 'LUZ', 'GOMEZ', 900000, '2019-07-30', 'I')"),
      {});
  SaveUser(*storage, QStringLiteral("ana"), QStringLiteral("Ana"), pStPassword, true, {1});
  SaveUser(*storage, QStringLiteral("LUIS"), QStringLiteral("Luis"), pStPassword, false, {1, 2});
}

std::unique_ptr<SqliteStorage> ServerFixture::Inspect() const {
  return SqliteStorage::Open(DbFile());
}

std::unique_ptr<IAppServerSession> ServerFixture::SignInAna() {
  auto session = Connect(QString(), DbFile(), QString(), QStringLiteral("ANA"), m_password);
  session->SetCompany(1);
  return session;
}

int ServerFixture::Count(const QString &pStTable) const {
  return Inspect()
      ->Query(QStringLiteral("SELECT COUNT(*) FROM %1").arg(pStTable), TParams())
      .Rows.front()
      .at(0)
      .toInt();
}

} // namespace zplexar::server::test
