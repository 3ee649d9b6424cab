/*
 * Checks what a session accepts and refuses: sign-in, the count of failed attempts, companies,
 * grants, and unknown names, together with the login delay and password hash functions on their
 * own. The session tests run on ServerFixture: they act through Connect or SignInAna and then read
 * the stored counters through a separate handle from Inspect. Refusals are compared by their full
 * message, and the ADD_FAILURE after each such call catches the case where nothing was thrown. The
 * delay and hash tests need no database.
 */
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"
#include "server/Password.h"

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;
using SessionTest = ServerFixture;

const QString kRefused = QStringLiteral("Usuario o contraseña incorrectos");

// The user must exist and be given in the stored upper-case form, because front() has no row to
// return otherwise. Failures of unknown codes are kept in ZS_FALL, not here.
int Failures(SqliteStorage &pStorage, const char *pUser) {
  TParams params;
  params.Add(QStringLiteral("U"), TFieldType::ftString, QLatin1String(pUser));
  return pStorage.Query(QStringLiteral("SELECT NUM_FALL FROM ZS_USUA WHERE COD_USUA = :U"), params)
      .Rows.front()
      .at(0)
      .toInt();
}

TEST_F(SessionTest, SignInRefusalsShareOneMessageWithoutThePassword) {
  struct Case {
    const char *User;
    bool RightPassword;
  };
  // A known user with a wrong password and an unknown one with a valid password must look alike,
  // or the message would reveal which codes exist. The code with a trailing space also gets a
  // wrong password, so it is refused whether or not the space is dropped.
  constexpr Case cases[] = {{"ANA", false}, {"NADIE", true}, {"", true}, {"ANA ", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.User);
    const QString password = c.RightPassword ? m_password : m_password + QStringLiteral("x");
    try {
      Connect(QString(), DbFile(), QString(), QLatin1String(c.User), password);
      ADD_FAILURE() << "signed in";
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message(), kRefused);
      // This check means something because the password is not empty here: contains() is true for
      // an empty text.
      EXPECT_FALSE(e.Message().contains(password));
    }
  }
}

TEST_F(SessionTest, FailuresAreCountedAndASuccessClearsThem) {
  // Three refusals make ANA's counter 3 while LUIS stays at 0, so the count is kept per user.
  for (int i = 0; i < 3; ++i)
    EXPECT_THROW(
        Connect(QString(), DbFile(), QString(), QStringLiteral("ANA"), QStringLiteral("no")),
        EDatabaseError);
  EXPECT_EQ(Failures(*Inspect(), "ANA"), 3);
  EXPECT_EQ(Failures(*Inspect(), "LUIS"), 0);
  // Signing in with the code in lower case must reach the same user, and so the same counter,
  // which goes back to 0.
  auto session = Connect(QString(), DbFile(), QString(), QStringLiteral("ana"), m_password);
  EXPECT_EQ(session->UserCode(), QStringLiteral("ANA"));
  EXPECT_TRUE(session->UserAudit());
  EXPECT_EQ(Failures(*Inspect(), "ANA"), 0);
}

// An unknown code is counted in the database as a real one is: its slowdown survives the
// process, and the codes tried are not kept in the clear.
TEST_F(SessionTest, FailuresOfUnknownUsersAreKeptInTheDatabaseToo) {
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(
        Connect(QString(), DbFile(), QString(), QStringLiteral("nadie"), QStringLiteral("no")),
        EDatabaseError);
  EXPECT_THROW(
      Connect(QString(), DbFile(), QString(), QStringLiteral("OTRO"), QStringLiteral("no")),
      EDatabaseError);
  // The order makes the rows predictable without knowing the hashes: OTRO failed once and comes
  // first, nadie failed twice and comes second.
  const auto rows =
      Inspect()
          ->Query(QStringLiteral("SELECT COD_HASH, NUM_FALL FROM ZS_FALL ORDER BY NUM_FALL"), {})
          .Rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(0).at(1).toInt(), 1);
  EXPECT_EQ(rows.at(1).at(1).toInt(), 2); // "nadie" and "NADIE" are one code
  for (const auto &row : rows) {
    EXPECT_EQ(row.at(0).toString().size(), 64);
    EXPECT_FALSE(row.at(0).toString().contains(QStringLiteral("NADIE"), Qt::CaseInsensitive));
  }
  // Attempts on unknown codes must not be charged to a real user.
  EXPECT_EQ(Failures(*Inspect(), "ANA"), 0);
}

TEST(LoginDelay, GrowsPerFailureAndStaysBounded) {
  struct Case {
    int Failures;
    int Expected;
  };
  // The delay doubles from the base with each failure: the third gives 250 * 4 = 1000 and the
  // sixth 250 * 32 = 8000, exactly the maximum. At 40 failures plain doubling would be far past
  // the range of an int, so the bound must also hold there.
  constexpr Case cases[] = {{0, 0},    {1, 250},  {2, 500},  {3, 1000},
                            {5, 4000}, {6, 8000}, {40, 8000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Failures);
    EXPECT_EQ(LoginDelayMs(c.Failures, 250, 8000), c.Expected);
  }
  // A base of 0 turns the delay off, however many failures there are.
  EXPECT_EQ(LoginDelayMs(4, 0, 8000), 0);
}

TEST(PasswordHash, SaltedAndCheckedWholly) {
  const QString secret = QStringLiteral("clave-ñandú");
  // The same secret is hashed twice with the same cost, so the salt is what makes the two results
  // differ.
  const TPasswordHash first = HashPassword(secret, 1000);
  const TPasswordHash second = HashPassword(secret, 1000);
  EXPECT_EQ(first.Salt.size(), 16);
  EXPECT_EQ(first.Hash.size(), 32);
  EXPECT_NE(first.Salt, second.Salt);
  EXPECT_NE(first.Hash, second.Hash);
  struct Case {
    QString Candidate;
    bool Accepted;
  };
  // The candidate without accents would pass if the text were reduced to plain letters before
  // hashing, and the one with a trailing space would pass if it were trimmed.
  const Case cases[] = {{secret, true},
                        {QStringLiteral("clave-nandu"), false},
                        {secret + QStringLiteral(" "), false},
                        {QString(), false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Candidate.toStdString());
    EXPECT_EQ(VerifyPassword(c.Candidate, first), c.Accepted);
  }
  TPasswordHash fewer = first;
  // The iteration count is part of the stored hash: with the same salt, 999 rounds instead of 1000
  // give another result, so even the right secret fails.
  fewer.Iterations = 999;
  EXPECT_FALSE(VerifyPassword(secret, fewer));
  // A hash record that was never filled must match no password.
  EXPECT_FALSE(VerifyPassword(secret, TPasswordHash{}));
}

TEST_F(SessionTest, CompaniesAreThoseGrantedAndOthersAreRefused) {
  auto luis = Connect(QString(), DbFile(), QString(), QStringLiteral("LUIS"), m_password);
  const QList<QPair<int, QString>> expected{{1, QStringLiteral("EMPRESA UNO")},
                                            {2, QStringLiteral("EMPRESA DOS")}};
  EXPECT_EQ(luis->Companies(), expected);
  auto ana = SignInAna();
  EXPECT_EQ(ana->Company(), 1);
  // The refused change must leave the session on the company it had, which the check after the
  // catch confirms.
  try {
    ana->SetCompany(2);
    ADD_FAILURE() << "company 2 accepted";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El usuario ANA no tiene acceso a la empresa 2"));
  }
  EXPECT_EQ(ana->Company(), 1);
  // A company can also be named in a parameter, without SetCompany. Both ways of reading, a
  // provider and free SQL, must check it against the user's grants.
  for (const char *provider : {"DtsPGnAplad", "SQL"}) {
    SCOPED_TRACE(provider);
    TParams params;
    params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 2);
    try {
      ana->Fetch(
          QLatin1String(provider),
          QLatin1String(provider) == QLatin1String("SQL")
              ? QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = :PSM_COD_EMPR")
              : QString(),
          params);
      ADD_FAILURE() << "company 2 read";
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("El usuario ANA no tiene acceso a la empresa 2"));
    }
  }
}

TEST_F(SessionTest, CompanyZeroBeforeAnyChoiceReadsNothing) {
  auto session = Connect(QString(), DbFile(), QString(), QStringLiteral("ANA"), m_password);
  TParams params;
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 0);
  // No company has been chosen and no company 0 exists yet, so the answer is an empty packet and
  // not an error.
  EXPECT_TRUE(session->Fetch(QStringLiteral("DtsPGnAplad"), QString(), params).Rows.empty());
  // Written through another handle while the session is open: the same fetch must now be refused,
  // so the session has to notice a company added after it signed in.
  Inspect()->Execute(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (0, 'CERO')"),
                     TParams());
  try {
    session->Fetch(QStringLiteral("DtsPGnAplad"), QString(), params);
    ADD_FAILURE() << "company 0 read";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El usuario ANA no tiene acceso a la empresa 0"));
  }
}

TEST_F(SessionTest, TheTreeComesInNodeOrder) {
  auto session = SignInAna();
  TParams params;
  params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  const auto packet = session->Fetch(QStringLiteral("DtsPGnAplad"), QString(), params);
  QStringList nodes;
  // Each row becomes "parent>node type name", so that one comparison covers the structure and the
  // order. Columns 0, 1, 3 and 4 are used.
  for (const auto &row : packet.Rows)
    nodes.append(QStringLiteral("%1>%2 %3 %4")
                     .arg(row.at(0).toInt())
                     .arg(row.at(1).toInt())
                     .arg(row.at(3).toString(), row.at(4).toString()));
  // The order follows the node number, 1, 2, 3, not the parent nor the insertion order 3, 1, 2.
  // The node of company 2 must not appear.
  EXPECT_EQ(nodes, QStringList({QStringLiteral("0>1 N Carpeta"), QStringLiteral("1>2 P Listado"),
                                QStringLiteral("0>3 P Certificado")}));
}

TEST_F(SessionTest, AGrantIsReadOnlyForTheSignedInUser) {
  auto session = SignInAna();
  struct Case {
    const char *User;
    int Template;
    int Rows;
  };
  // A template without a grant gives no rows instead of an error, and the user's own code is
  // accepted in either case.
  constexpr Case allowed[] = {{"ANA", 201, 1}, {"ANA", 999, 0}, {"ana", 101, 1}};
  for (const auto &c : allowed) {
    SCOPED_TRACE(std::string(c.User) + " " + std::to_string(c.Template));
    TParams params;
    params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
    params.Add(QStringLiteral("PIN_COD_PPLA"), TFieldType::ftInteger, c.Template);
    params.Add(QStringLiteral("PST_COD_USUA"), TFieldType::ftString, QLatin1String(c.User));
    const auto packet = session->Fetch(QStringLiteral("DtsPGnPepla"), QString(), params);
    ASSERT_EQ(static_cast<int>(packet.Rows.size()), c.Rows);
    if (c.Rows > 0) {
      EXPECT_EQ(packet.Rows.front().at(1).toInt(), c.Template);
    }
  }
  // LUIS does hold a grant on 101 in company 1, so the refusal comes from asking for another user
  // and not from a missing row.
  TParams other;
  other.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  other.Add(QStringLiteral("PIN_COD_PPLA"), TFieldType::ftInteger, 101);
  other.Add(QStringLiteral("PST_COD_USUA"), TFieldType::ftString, QStringLiteral("LUIS"));
  try {
    session->Fetch(QStringLiteral("DtsPGnPepla"), QString(), other);
    ADD_FAILURE() << "another user's grant read";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No se permite consultar los permisos de otro usuario"));
  }
}

TEST_F(SessionTest, UnknownProvidersAndMethodsAreNamed) {
  auto session = SignInAna();
  try {
    session->Fetch(QStringLiteral("DtsPNada"), QString(), TParams());
    ADD_FAILURE();
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Proveedor desconocido: DtsPNada"));
  }
  // CallMethod writes its results back into its arguments, so it is given a variable even when
  // there is nothing to pass.
  QVariantList args;
  try {
    session->CallMethod(QStringLiteral("BorrarTodo"), args);
    ADD_FAILURE();
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Método remoto desconocido: BorrarTodo"));
  }
}

} // namespace
} // namespace zplexar::server::test
