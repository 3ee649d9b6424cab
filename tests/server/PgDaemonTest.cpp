// zplexar-server on PostgreSQL: many clients over TLS to one daemon, two
// daemons on one database, and a killed daemon whose clients retry.
#include "DaemonFixture.h"
#include "PgCluster.h"

#include "server/PgStorage.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>

#include <cstdio>
#include <thread>

namespace zplexar::server::test {
namespace {

// Gives each test a new PostgreSQL database with the fixture's rows and points the daemons at it
// through m_dbSetting, which has to be set before StartDaemon.
class PgDaemonTest : public DaemonFixture {
protected:
  void SetUp() override {
    // Asked before the base set-up, so a machine without PostgreSQL skips at once.
    const QString skip = PgCluster::Require();
    if (!skip.isEmpty())
      GTEST_SKIP() << "PostgreSQL: " << skip.toStdString();
    DaemonFixture::SetUp();
    // A skip inside the base SetUp returns from that function alone; without this check the set-up
    // would carry on here.
    if (IsSkipped())
      return;
    m_pg = PgCluster::CreateDatabase();
    TPgOptions options;
    options.Create = true;
    FillFixtureRows(*PgStorage::Open(m_pg, options), m_password);
    // Quoted because the connection string contains spaces between its parts.
    m_dbSetting = QStringLiteral("pg=\"%1\"").arg(m_pg);
  }

  // Counts the stored generations over a connection of its own, so it sees what is committed,
  // acknowledged or not.
  int Generations() {
    return PgStorage::Open(m_pg)
        ->Query(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE"), {})
        .Rows.front()
        .at(0)
        .toInt();
  }

  QString m_pg;
};

// Loads one daemon, then two on the same database, and compares what clients were told with what
// is stored. Equal totals rule out loss, and distinct ids rule out a number given twice.
TEST_F(PgDaemonTest, ManyClientsOverTlsOnOneAndOnTwoDaemonsLoseAndDuplicateNothing) {
  StartDaemon();
  // Kept because the second StartDaemon overwrites m_port.
  const quint16 first = m_port;
  TLoad one;
  QElapsedTimer timer;
  timer.start();
  Clients(one, first, m_password, 32, 100);
  std::printf("32 clientes x 100 registros por TLS, un servidor en PostgreSQL: %lld ms\n",
              static_cast<long long>(timer.elapsed()));
  EXPECT_TRUE(one.Errors.isEmpty()) << one.Errors.value(0).toStdString();
  EXPECT_EQ(one.Acknowledged.size(), 3200);
  EXPECT_EQ(Generations(), 3200);
  ExpectWhole(*PgStorage::Open(m_pg), one);

  // A second daemon on the same database; the clients share out between both.
  std::unique_ptr<QProcess> firstDaemon = std::move(m_daemon);
  // The first process was moved out of m_daemon and goes on running, so the fixture now holds the
  // second one and the test must end the first itself.
  StartDaemon();
  const quint16 second = m_port;
  TLoad two;
  timer.restart();
  // Both groups number their clients alike, so the prefixes A and B keep their request names
  // apart.
  std::thread a([&] { Clients(two, first, m_password, 16, 100, QStringLiteral("A")); });
  std::thread b([&] {
    // Collected separately and merged under the lock, because the other thread may still be
    // writing to two.
    TLoad other;
    Clients(other, second, m_password, 16, 100, QStringLiteral("B"));
    QMutexLocker lock(&two.Mutex);
    for (auto it = other.Acknowledged.cbegin(); it != other.Acknowledged.cend(); ++it)
      two.Acknowledged.insert(it.key(), it.value());
    two.Errors += other.Errors;
  });
  a.join();
  b.join();
  std::printf(
      "2 servidores x 16 clientes x 100 registros por TLS en una base PostgreSQL: %lld ms\n",
      static_cast<long long>(timer.elapsed()));
  EXPECT_TRUE(two.Errors.isEmpty()) << two.Errors.value(0).toStdString();
  EXPECT_EQ(two.Acknowledged.size(), 3200);
  EXPECT_EQ(Generations(), 6400);
  ExpectWhole(*PgStorage::Open(m_pg), two);
  // 3200 ids from the first round and 3200 from the second stay 6400 in a set only if no id
  // repeats, within a daemon or across both.
  QSet<int> generations;
  for (int g : std::as_const(one.Acknowledged))
    generations.insert(g);
  for (int g : std::as_const(two.Acknowledged))
    generations.insert(g);
  EXPECT_EQ(generations.size(), 6400);
  firstDaemon->kill();
  firstDaemon->waitForFinished();
}

TEST_F(PgDaemonTest, KilledDaemonThenRetryDoesNotRegisterTwice) {
  // A fixed port lets the restarted daemon come back at the same address.
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  StartDaemon(true, {}, port);
  TLoad load;
  // Far more registrations than can finish, so the kill lands while clients are busy; they end
  // when their calls fail.
  std::thread clients([&] { Clients(load, m_port, m_password, 8, 100000); });
  WaitForAcknowledged(load, 50, 30000);
  KillDaemon();
  clients.join();
  // Without an unanswered request the retry below would test nothing.
  ASSERT_FALSE(load.Unanswered.isEmpty());
  ExpectWhole(*PgStorage::Open(m_pg), load);
  StartDaemon(true, {}, port);
  auto remote = RemoteAna();
  for (const QString &request : load.Unanswered) {
    // A request name is a letter, the client, a dash and the index. For c3-41 this gives 3 and 41,
    // and document number 300041: the same document the client sent, under the same request name.
    const int c = request.mid(1, request.indexOf(QLatin1Char('-')) - 1).toInt();
    const int i = request.mid(request.indexOf(QLatin1Char('-')) + 1).toInt();
    const TRegistered r = Register(*remote, Document(c * 100000 + i), request);
    ASSERT_EQ(r.Code, 0) << r.Message.toStdString();
    load.Acknowledged.insert(request, r.Generation);
  }
  ExpectWhole(*PgStorage::Open(m_pg), load);
  // An unanswered request may or may not have been stored before the kill. If a retry had stored
  // it again, there would be more generations than acknowledged requests.
  EXPECT_EQ(Generations(), load.Acknowledged.size());
}

// Here the database goes down and the daemon stays up, so it must report the failures and later
// work again without a restart.
TEST_F(PgDaemonTest, PostgresStoppedUnderLoadKeepsEveryAcknowledgedRegistrationWhole) {
  StartDaemon();
  TLoad load;
  std::thread clients([&] { Clients(load, m_port, m_password, 8, 100000); });
  WaitForAcknowledged(load, 50, 30000);
  ASSERT_TRUE(PgCluster::StopImmediately());
  // The clients are joined while PostgreSQL is still down, so they end on the failure instead of
  // resuming their load after the restart.
  clients.join();
  ASSERT_TRUE(PgCluster::StartAgain());
  ASSERT_FALSE(load.Unanswered.isEmpty());
  // The clients were told, in words, that their registration did not happen.
  for (const QString &error : load.Errors)
    EXPECT_TRUE(error.startsWith(QStringLiteral("No se pudo registrar la generación: ")))
        << error.toStdString();
  ExpectWhole(*PgStorage::Open(m_pg), load);
  // The same daemon serves again; each retried registration is stored once.
  auto remote = RemoteAna();
  for (const QString &request : load.Unanswered) {
    const int c = request.mid(1, request.indexOf(QLatin1Char('-')) - 1).toInt();
    const int i = request.mid(request.indexOf(QLatin1Char('-')) + 1).toInt();
    const TRegistered r = Register(*remote, Document(c * 100000 + i), request);
    ASSERT_EQ(r.Code, 0) << r.Message.toStdString();
    // Sent again although the first retry was answered: the same request name must bring back the
    // same generation.
    const TRegistered twice = Register(*remote, Document(c * 100000 + i), request);
    EXPECT_EQ(twice.Generation, r.Generation);
    load.Acknowledged.insert(request, r.Generation);
  }
  ExpectWhole(*PgStorage::Open(m_pg), load);
  EXPECT_EQ(Generations(), load.Acknowledged.size());
}

} // namespace
} // namespace zplexar::server::test
