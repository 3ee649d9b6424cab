// A temporary database per test with the fewest rows the server tests need:
// companies 1 and 2, user ANA (company 1) and user LUIS (companies 1 and 2),
// each with a password generated for the run, one folder and two templates.
#pragma once

#include "server/AppServerSession.h"
#include "server/SqliteStorage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable failure output for Qt strings.
inline void PrintTo(const QString &pStText, std::ostream *pOut) {
  *pOut << pStText.toStdString();
}

namespace zplexar::server::test {

/// The fixture's rows, on any storage.
void FillFixtureRows(IStorage &pStorage, const QString &pStPassword);

/// A batch's records registered through sessions of pSignIn on any storage:
/// each whole generation of a record is registered once, and a retry gets it
/// back; pStorage looks at what was stored.
void ExpectBatchRecordsRegisterOnce(
    const std::function<std::unique_ptr<IAppServerSession>()> &pSignIn, IStorage &pStorage);

/// A second batch that reaches a record while a first one registers it is
/// refused, and then finds the first one's whole generation.
void ExpectConcurrentBatchesRegisterOnce(
    const std::function<std::unique_ptr<IAppServerSession>()> &pSignIn, IStorage &pStorage);

/// Batches on the same records at once, each on its own thread and session:
/// each record is registered by exactly one of them.
void ExpectSimultaneousBatchesRegisterOnce(
    const std::function<std::unique_ptr<IAppServerSession>()> &pSignIn, IStorage &pStorage);

class ServerFixture : public ::testing::Test {
protected:
  void SetUp() override;

  QString DbFile() const { return m_dir.filePath(QStringLiteral("zplexar.db")); }
  /// A second, independent handle on the same file, to look at what the server wrote.
  std::unique_ptr<SqliteStorage> Inspect() const;
  /// A session of ANA on company 1.
  std::unique_ptr<IAppServerSession> SignInAna();
  int Count(const QString &pStTable) const;

  QTemporaryDir m_dir;
  QString m_password; // generated per run
};

} // namespace zplexar::server::test
