// scripts/setup's choice of parallel compile jobs: by available memory unless
// the caller says how many.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Exit code and trimmed standard output of one script run, filled by both Tareas and RevisarCapas.
// Standard error is not carried.
struct TResultado {
  int Estado = -1;
  QString Salida;
};

// build_jobs with a made-up /proc/meminfo and processor count.
TResultado Tareas(const QByteArray &pMeminfo, int pInCpus, const QStringList &pEntorno = {}) {
  QTemporaryDir dir;
  EXPECT_TRUE(dir.isValid());
  const QString meminfo = dir.filePath(QStringLiteral("meminfo"));
  QFile file(meminfo);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(pMeminfo);
  // Closed before the script starts, so that the whole content is on disk when it is read.
  file.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Both variables are removed from the inherited environment, since a developer who has set one
  // of them would otherwise get that number in all the memory cases.
  env.remove(QStringLiteral("CMAKE_BUILD_PARALLEL_LEVEL"));
  env.remove(QStringLiteral("JOBS"));
  // Entries have the form NAME=value. The first section is the name and everything after the first
  // equals sign is the value, so a value may itself contain one.
  for (const QString &variable : pEntorno)
    env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
  QProcess bash;
  bash.setProcessEnvironment(env);
  bash.start(QStringLiteral("bash"),
             {QStringLiteral(ZPLEXAR_SOURCE_DIR "/scripts/lib/build-jobs.sh"), meminfo,
              QString::number(pInCpus)});
  // The script must have ended before its exit code and output are read; one minute bounds a
  // script that hangs.
  EXPECT_TRUE(bash.waitForFinished(60000));
  return {bash.exitCode(), QString::fromUtf8(bash.readAllStandardOutput()).trimmed()};
}

// Only MemAvailable varies. The other figures are chosen apart from it: reading MemTotal would
// always allow 31 jobs and reading MemFree none, so a script that looks at the wrong line fails
// the cases.
QByteArray Meminfo(qint64 pInAvailableKb) {
  return "MemTotal:       65843928 kB\nMemFree:         1234567 kB\nMemAvailable:   " +
         QByteArray::number(pInAvailableKb) + " kB\nBuffers:          123456 kB\n";
}

// The rule is available memory divided by 2 GB, rounded down, then held between 1 and the number
// of processors.
TEST(BuildJobs, OneJobPerTwoGigabytesOfAvailableMemoryWithinOneAndTheProcessors) {
  struct TCaso {
    qint64 AvailableKb;
    int Cpus;
    const char *Jobs;
  };
  // The figures in /proc/meminfo are in kB, so one gigabyte is 1,048,576 of them.
  constexpr qint64 kGb = 1024 * 1024;
  // Worked through with 15 processors: 64 GB would give 32 and is cut to 15, 22 GB gives 11, 7 GB
  // gives 3.5 and so 3, and one kB short of 2 GB gives 0, raised to 1.
  const TCaso casos[] = {
      {64 * kGb, 15, "15"},   // plenty of memory: every processor
      {22 * kGb, 15, "11"},   // a busy machine
      {7 * kGb, 15, "3"},     // rounds down
      {2 * kGb - 1, 15, "1"}, // below one job's worth: still one
      {0, 15, "1"},           // nothing free: one
      {64 * kGb, 4, "4"},     // never more than the processors
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.AvailableKb);
    const TResultado r = Tareas(Meminfo(caso.AvailableKb), caso.Cpus);
    EXPECT_EQ(r.Estado, 0);
    EXPECT_EQ(r.Salida, QLatin1String(caso.Jobs));
  }
  // A kernel without MemAvailable: one job rather than a guess.
  const TResultado sinDato = Tareas("MemTotal: 65843928 kB\n", 15);
  // MemTotal alone would have allowed all 15 processors, so the 1 shows that it is not used as a
  // substitute.
  EXPECT_EQ(sinDato.Salida, QStringLiteral("1"));
}

TEST(BuildJobs, TheCallersChoiceWins) {
  constexpr qint64 kGb = 1024 * 1024;
  // One gigabyte would give a single job, so the 6 proves that an explicit number is not limited
  // by memory.
  EXPECT_EQ(Tareas(Meminfo(kGb), 15, {QStringLiteral("CMAKE_BUILD_PARALLEL_LEVEL=6")}).Salida,
            QStringLiteral("6"));
  EXPECT_EQ(Tareas(Meminfo(64 * kGb), 15, {QStringLiteral("JOBS=2")}).Salida, QStringLiteral("2"));
  // With both variables set, CMAKE_BUILD_PARALLEL_LEVEL goes before JOBS.
  EXPECT_EQ(Tareas(Meminfo(64 * kGb), 15,
                   {QStringLiteral("CMAKE_BUILD_PARALLEL_LEVEL=5"), QStringLiteral("JOBS=2")})
                .Salida,
            QStringLiteral("5"));
  // A value that is no number ends with status 2 and prints nothing, so a caller capturing the
  // output gets no number it could mistake for a job count.
  const TResultado malo = Tareas(Meminfo(64 * kGb), 15, {QStringLiteral("JOBS=muchos")});
  EXPECT_EQ(malo.Estado, 2);
  EXPECT_TRUE(malo.Salida.isEmpty());
}

// Reads the text of scripts/setup instead of running it, so changing the spelling of these two
// commands there means changing it here.
TEST(BuildJobs, SetupBuildsWithTheChosenJobs) {
  QFile setup(QStringLiteral(ZPLEXAR_SOURCE_DIR "/scripts/setup"));
  ASSERT_TRUE(setup.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(setup.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("jobs=$(build_jobs)")));
  EXPECT_TRUE(text.contains(QStringLiteral("cmake --build build --parallel \"$jobs\"")));
  // Matches a build command that ends its line right after the directory, that is, one without a
  // job limit.
  EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("cmake --build build\\s*\\n"))));
}

// scripts/check-layers over a made-up src/ tree of one file.
TResultado RevisarCapas(const QString &pStArchivo, const QByteArray &pTexto) {
  QTemporaryDir dir;
  EXPECT_TRUE(dir.isValid());
  const QString path = dir.filePath(pStArchivo);
  // The name carries its folders, such as platform/report, and a file cannot be opened for writing
  // until they exist.
  EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(pTexto);
  file.close();
  QProcess python;
  // The temporary directory stands in for src/, which is why the expected faults begin with src/
  // although the file lies elsewhere.
  python.start(QStringLiteral("python3"),
               {QStringLiteral(ZPLEXAR_SOURCE_DIR "/scripts/check-layers"), dir.path()});
  EXPECT_TRUE(python.waitForFinished(60000));
  return {python.exitCode(), QString::fromUtf8(python.readAllStandardOutput()).trimmed()};
}

TEST(CheckLayers, RefusesWidgetsWhereNoneBelongAndUpwardIncludesNamingTheLine) {
  struct TCaso {
    const char *Archivo;
    const char *Texto;
    const char *Falta; // the start of the fault, empty when the tree is clean
  };
  const TCaso casos[] = {
      {"platform/report/Motor.cpp", "#include <QImage>\n#include <QDialog>\n",
       "src/platform/report/Motor.cpp:2: platform/report must know nothing of Qt Widgets"},
      {"platform/report/Motor.h", "#include <QtWidgets/QLabel>\n",
       "src/platform/report/Motor.h:1: platform/report must know nothing of Qt Widgets"},
      {"words/Letras.cpp", "\n#include <QMessageBox>\n",
       "src/words/Letras.cpp:2: words must know nothing of Qt Widgets"},
      {"platform/ui/Interactor.cpp", "#include <QWidget>\n",
       "src/platform/ui/Interactor.cpp:1: platform/ui must know nothing of Qt Widgets"},
      {"words/Letras.cpp", "#include \"platform/report/Report.h\"\n",
       "src/words/Letras.cpp:1: words (level 2) includes platform/report/Report.h"},
      // Widgets are the preview's and the screen interactor's business.
      {"platform/report-preview/Vista.cpp",
       "#include <QDialog>\n#include \"platform/report/Report.h\"\n", ""},
      {"platform/ui/ScreenInteractor.cpp", "#include <QMessageBox>\n", ""},
      {"platform/report/Motor.cpp", "#include <QPainter>\n#include \"platform/ui/Interactor.h\"\n",
       ""},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Archivo);
    const TResultado r = RevisarCapas(QString::fromLatin1(caso.Archivo), caso.Texto);
    // An empty Falta marks a tree that must pass: status 0, with the script's output printed if it
    // does not.
    if (*caso.Falta == 0) {
      EXPECT_EQ(r.Estado, 0) << qPrintable(r.Salida);
      continue;
    }
    EXPECT_EQ(r.Estado, 1);
    // Only the start is compared, so the script may say more after the part given in the table.
    EXPECT_TRUE(r.Salida.startsWith(QLatin1String(caso.Falta))) << qPrintable(r.Salida);
  }
}

TEST(CheckLayers, TheProjectsOwnTreeIsClean) {
  QProcess python;
  // Started without a directory, unlike in RevisarCapas, so the script checks the project's own
  // sources.
  python.start(QStringLiteral("python3"),
               {QStringLiteral(ZPLEXAR_SOURCE_DIR "/scripts/check-layers")});
  ASSERT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().constData();
}

} // namespace
