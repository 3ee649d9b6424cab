// zplexar run killed with SIGKILL at random moments (seeded, so a failure can be
// repeated): afterwards every generation in the database is whole or marked
// incomplete, no reader shows an incomplete one as whole, and the temporary PDFs
// the killed runs left are removed by a later run.
#include "server/AppServerSession.h"
#include "server/SqliteStorage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace {

using zplexar::data::TFieldType;
using zplexar::data::TParams;

constexpr int kKills = 30;
constexpr unsigned kSeed = 20261225;

class KillRun : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_temp = m_dir.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(m_temp));
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("ZPLEXAR_LOGIN_DELAY_MS"), QStringLiteral("0"));
    m_env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), password);
    m_env.insert(QStringLiteral("TEMP"), m_temp);
    // A run killed here is dead at once: the next start may mark its generation.
    m_env.insert(QStringLiteral("ZPLEXAR_GENERACION_ABANDONO_S"), QStringLiteral("0"));
    QProcess seed;
    seed.setProcessEnvironment(m_env);
    seed.start(QStringLiteral(ZPLEXAR_PROGRAM),
               {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), Db()});
    ASSERT_TRUE(seed.waitForFinished(-1));
    ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    QFile clave(Clave());
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write(password.toUtf8() + "\n");
    m_password = password;
  }

  QString Db() const { return m_dir.filePath(QStringLiteral("demo.db")); }
  QString Clave() const { return m_dir.filePath(QStringLiteral("clave")); }

  void Start(QProcess &pProceso) {
    pProceso.setProcessEnvironment(m_env);
    pProceso.start(QStringLiteral(ZPLEXAR_PROGRAM),
                   {QStringLiteral("run"), QStringLiteral("--db"), Db(),
                    QStringLiteral("--empresa"), QStringLiteral("1"), QStringLiteral("--usuario"),
                    QStringLiteral("ADMIN"), QStringLiteral("--password-file"), Clave(),
                    QStringLiteral("--plantilla"), QStringLiteral("201")});
    ASSERT_TRUE(pProceso.waitForStarted(-1));
  }

  int Number(zplexar::server::IStorage &pDb, const char *pSql, int pInGeneration = 0) {
    TParams p;
    p.Add(QStringLiteral("G"), TFieldType::ftInteger, pInGeneration);
    return pDb.Query(QLatin1String(pSql), p).Rows.front().at(0).toInt();
  }

  QStringList Leftovers() const {
    return QDir(m_temp).entryList({QStringLiteral("ZPlexar-*.pdf")}, QDir::Files);
  }

  QTemporaryDir m_dir;
  QString m_temp;
  QString m_password;
  QProcessEnvironment m_env;
};

TEST_F(KillRun, EveryGenerationIsWholeOrMarkedAndNoReaderShowsAHalfOneAsWhole) {
  auto db = zplexar::server::SqliteStorage::Open(Db());
  const char *kLast = "SELECT COALESCE(MAX(RMT_GENE), 0) + 0 * :G FROM ZS_GENE";

  // One run left alone: how long a run takes, how long its registration takes, and
  // what a whole generation of this template holds.
  QElapsedTimer reloj;
  QProcess calibration;
  reloj.start();
  Start(calibration);
  qint64 logged = -1;
  while (!calibration.waitForFinished(1))
    if (logged < 0 && Number(*db, kLast) > 0)
      logged = reloj.elapsed();
  const qint64 runMs = reloj.elapsed();
  ASSERT_EQ(calibration.exitCode(), 0) << calibration.readAllStandardError().toStdString();
  const int first = Number(*db, kLast);
  ASSERT_EQ(first, 1);
  const int keys = Number(*db, "SELECT COUNT(*) FROM GN_DGPLA WHERE RMT_GENE = :G", first);
  const int contexts = Number(*db, "SELECT COUNT(*) FROM GN_DCPLA WHERE RMT_GENE = :G", first);
  ASSERT_GT(keys, 0);
  ASSERT_EQ(contexts, 1);
  const qint64 registrationMs = std::max<qint64>(runMs - std::max<qint64>(logged, 0), 20);

  // Half the kills anywhere in a run, half once its log is stored (the registration,
  // the short part of a run where a kill leaves half a generation).
  std::mt19937 random(kSeed);
  int kills = 0;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE(i);
    QProcess run;
    const int before = Number(*db, kLast);
    Start(run);
    bool ended = false;
    if (i % 2 == 0) {
      ended = run.waitForFinished(
          std::uniform_int_distribution<int>(0, static_cast<int>(runMs * 11 / 10))(random));
    } else {
      while (!(ended = run.waitForFinished(1)) && Number(*db, kLast) == before) {
      }
      if (!ended)
        ended = run.waitForFinished(
            std::uniform_int_distribution<int>(0, static_cast<int>(registrationMs))(random));
    }
    if (!ended) {
      run.kill(); // SIGKILL
      ASSERT_TRUE(run.waitForFinished(-1));
      ++kills;
    }
  }
  const QStringList leftovers = Leftovers();

  // A later run: its start marks what the killed runs left pending, and it removes their
  // temporary PDFs once they are old enough to belong to no live run.
  for (const QString &name : leftovers) {
    QFile file(QDir(m_temp).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
  }
  QProcess last;
  Start(last);
  ASSERT_TRUE(last.waitForFinished(-1));
  ASSERT_EQ(last.exitCode(), 0) << last.readAllStandardError().toStdString();
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();

  // What client text can list: the generations whose key rows it sees.
  auto session =
      zplexar::server::Connect(QString(), Db(), QString(), QStringLiteral("ADMIN"), m_password);
  session->SetCompany(1);
  QSet<int> listed;
  for (const QVariantList &row :
       session
           ->Fetch(QStringLiteral("SQL"), QStringLiteral("SELECT DISTINCT RMT_GENE FROM GN_DGPLA"),
                   TParams())
           .Rows)
    listed.insert(row.at(0).toInt());

  int whole = 0;
  int marked = 0;
  int halfShownAsWhole = 0;
  for (const QVariantList &g :
       db->Query(QStringLiteral("SELECT RMT_GENE, EST_GENE, DIG_GENE, DOC_GENE FROM ZS_GENE"), {})
           .Rows) {
    const int id = g.at(0).toInt();
    const QString state = g.at(1).toString();
    const bool isWhole =
        QCryptographicHash::hash(g.at(3).toByteArray(), QCryptographicHash::Sha256).toHex() ==
            g.at(2).toString().toLatin1() &&
        Number(*db, "SELECT COUNT(*) FROM ZS_DOBJ WHERE RMT_GENE = :G", id) == 1 &&
        Number(*db, "SELECT COUNT(*) FROM GN_DGPLA WHERE RMT_GENE = :G", id) == keys &&
        Number(*db, "SELECT COUNT(*) FROM GN_DCPLA WHERE RMT_GENE = :G", id) == contexts;
    SCOPED_TRACE(id);
    // Nothing stays pending once a later start has looked.
    EXPECT_TRUE(state == QLatin1String("C") || state == QLatin1String("A")) << state.toStdString();
    if (state == QLatin1String("C"))
      ++whole;
    else
      ++marked;
    if (!isWhole && (state == QLatin1String("C") || listed.contains(id)))
      ++halfShownAsWhole;
  }
  EXPECT_EQ(halfShownAsWhole, 0);
  EXPECT_GE(kills, kKills / 3);
  std::cout << "kills " << kills << ", generations whole " << whole << ", marked incomplete "
            << marked << ", half generations shown as whole " << halfShownAsWhole
            << ", temporary PDFs left by the kills " << leftovers.size()
            << " (removed by the next run)" << std::endl;
}

} // namespace
