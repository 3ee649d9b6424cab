// zplexar-render: the engine alone prepares a template and writes every document,
// and the program links nothing that shows a widget.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Holds what one finished child process left behind. Status starts at -1, which differs from the
// 0, 1 and 2 that the tests expect.
struct TResult {
  int Status = -1;
  QString Out;
  QString Err;
};

// GoogleTest builds a new fixture for each test, so each one works in its own temporary directory
// and cannot pass thanks to a file that another test wrote.
class RenderAlone : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  // Blocks until the child ends and then reads both streams. The checks are non-fatal because an
  // ASSERT cannot be used in a function that returns a value; callers therefore still have to test
  // Status themselves.
  TResult Run(const QString &pStProgram, const QStringList &pArgs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets a Qt GUI program start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt prints a warning on stderr when this variable is unset, and the bad-argument cases
    // compare stderr exactly.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    process.setProcessEnvironment(env);
    process.start(pStProgram, pArgs);
    // With -1 there is no time limit, so a child that hangs also hangs the test. A program that
    // could not be started gives false here.
    EXPECT_TRUE(process.waitForFinished(-1));
    // The exit code means something only after a normal exit, so a crash is caught separately.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }
  // ZPLEXAR_RENDER has to be a macro that expands to a string literal, because QStringLiteral
  // accepts nothing else.
  TResult Render(const QStringList &pArgs) { return Run(QStringLiteral(ZPLEXAR_RENDER), pArgs); }

  // Returns the full path, ready to be passed as an argument. The QFile destructor flushes and
  // closes the file on return, before a child process reads it.
  QString Write(const char *pName, const QByteArray &pText) {
    const QString path = m_dir.filePath(QString::fromLatin1(pName));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pText);
    return path;
  }
  // Only builds the name and creates nothing, so it also serves for outputs still to be written
  // and for files that must not exist.
  QString Path(const char *pName) const { return m_dir.filePath(QString::fromLatin1(pName)); }

  QTemporaryDir m_dir;
};

// A title with one memo; pStDataSets goes inside the report, pStMasterData after the title.
QByteArray Template(const QString &pStMemo, const QString &pStDataSets = {},
                    const QString &pStMasterData = {}) {
  // The memo text is escaped because it lands inside a quoted attribute, while the other two
  // arguments are inserted as raw XML. The three-argument arg() replaces in a single pass, so a
  // "%2" within the memo would stay as it is.
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                        "<TfrxReport Version=\"5.6.1\">\n%2"
                        "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">\n"
                        "<TfrxReportTitle Name=\"Titulo\" Height=\"40\" Width=\"700\">\n"
                        "<TfrxMemoView Name=\"Memo1\" Width=\"600\" Height=\"20\" Text=\"%1\"/>\n"
                        "</TfrxReportTitle>\n%3</TfrxReportPage>\n</TfrxReport>\n")
      .arg(pStMemo.toHtmlEscaped(), pStDataSets, pStMasterData)
      .toUtf8();
}

TEST_F(RenderAlone, WritesEveryDocumentAskedForWhereNamed) {
  // The expression [1+2] must come back as 3 in the PDF and the CSV, which shows that the memo was
  // evaluated and not just copied.
  const QString fr3 = Write("saludo.fr3", Template(QStringLiteral("Hola desde el motor [1+2]")));
  const TResult r = Render({fr3, QStringLiteral("--pdf"), Path("doc"), QStringLiteral("--csv"),
                            Path("tabla.csv"), QStringLiteral("--xlsx"), Path("libro.xlsx"),
                            QStringLiteral("--png"), Path("paginas")});
  ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
  EXPECT_EQ(r.Out, QStringLiteral("1 páginas\n"));

  // Exactly the names given: no "doc.pdf" beside "doc".
  EXPECT_FALSE(QFile::exists(Path("doc.pdf")));
  // A missing pdftotext fails the test instead of skipping it, yet the CSV, workbook and image
  // checks below still run.
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
    ADD_FAILURE() << "pdftotext (poppler-utils) is needed to read the PDF back";
  } else {
    // The "-" sends the extracted text to standard output, where Run collects it.
    const TResult text = Run(QStringLiteral("pdftotext"), {Path("doc"), QStringLiteral("-")});
    EXPECT_TRUE(text.Out.contains(QStringLiteral("Hola desde el motor 3")))
        << text.Out.toStdString();
  }
  QFile csv(Path("tabla.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("Hola desde el motor 3")));
  QFile xlsx(Path("libro.xlsx"));
  ASSERT_TRUE(xlsx.open(QIODevice::ReadOnly));
  EXPECT_TRUE(xlsx.read(2) == "PK"); // a workbook is a zip archive
  // The value of --png is a directory. Each image takes the template's base name plus the page
  // number, so saludo.fr3 with one page gives saludo_1.png.
  EXPECT_EQ(QDir(Path("paginas")).entryList({QStringLiteral("*.png")}),
            QStringList{QStringLiteral("saludo_1.png")});
}

TEST_F(RenderAlone, ADatabaseQueryPrintsEmptyWithAWarning) {
  // The band refers to the query by its UserName, Empleados, and not by its Name, QryEmple; the
  // warning quotes the same UserName.
  const QString fr3 =
      Write("consulta.fr3",
            Template(QStringLiteral("Listado"),
                     QStringLiteral("<TfrxDataPage Name=\"Data\" Height=\"1000\" Width=\"1000\">\n"
                                    "<TfrxADOQuery Name=\"QryEmple\" UserName=\"Empleados\" "
                                    "SQL.Text=\"SELECT 1\"/>\n</TfrxDataPage>\n"),
                     QStringLiteral("<TfrxMasterData Name=\"Detalle\" Top=\"60\" Height=\"20\" "
                                    "Width=\"700\" DataSetName=\"Empleados\">\n"
                                    "<TfrxMemoView Name=\"Fila\" Width=\"600\" Height=\"20\" "
                                    "Text=\"FILA\"/>\n</TfrxMasterData>\n")));
  const TResult r = Render({fr3, QStringLiteral("--csv"), Path("vacio.csv")});
  ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.contains(QStringLiteral("zplexar: El conjunto de datos 'Empleados' "
                                            "(TfrxADOQuery) usa una conexión que este motor no "
                                            "abre; se imprime vacío.")))
      << r.Err.toStdString();
  QFile csv(Path("vacio.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(csv.readAll());
  // The title must be there while the band's text is not, which tells an empty data set from a
  // blank document.
  EXPECT_TRUE(text.contains(QStringLiteral("Listado")));
  EXPECT_FALSE(text.contains(QStringLiteral("FILA")));
}

TEST_F(RenderAlone, BadArgumentsAreClearErrorsThatWriteNothing) {
  const QString fr3 = Write("ok.fr3", Template(QStringLiteral("Hola")));
  // The folder has to exist beforehand, since the last case passes it as the workbook's file name.
  ASSERT_TRUE(QDir().mkpath(Path("carpeta")));
  struct TCase {
    QStringList Args;
    QString Expected;
  };
  const TCase cases[] = {
      {{QStringLiteral("--pdf"), Path("x.pdf")},
       QStringLiteral("zplexar: Falta la plantilla .fr3\n")},
      {{fr3, QStringLiteral("otra.fr3")},
       QStringLiteral("zplexar: Argumento desconocido 'otra.fr3'\n")},
      {{fr3, QStringLiteral("--pdf")},
       QStringLiteral("zplexar: Falta el valor de la opción --pdf\n")},
      {{Path("no-existe.fr3"), QStringLiteral("--pdf"), Path("x.pdf")},
       QStringLiteral("zplexar: No se puede abrir la plantilla '%1': No such file or directory\n")
           .arg(Path("no-existe.fr3"))},
      {{fr3, QStringLiteral("--xlsx"), Path("carpeta")},
       QStringLiteral("zplexar: No se pudo escribir '%1': es una carpeta; indique el nombre del "
                      "archivo\n")
           .arg(Path("carpeta"))},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expected.toStdString());
    const TResult r = Render(c.Args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.Expected);
    EXPECT_TRUE(r.Out.isEmpty());
  }
  // Both the first and the fourth case name x.pdf as their output, so this one check covers the
  // two.
  EXPECT_FALSE(QFile::exists(Path("x.pdf")));
  EXPECT_TRUE(QDir(Path("carpeta")).isEmpty());

  // No arguments at all is a case of its own: exit status 2 and the usage text, against status 1
  // for a wrong argument.
  const TResult usage = Render({});
  EXPECT_EQ(usage.Status, 2);
  EXPECT_TRUE(usage.Err.startsWith(QStringLiteral("Uso: zplexar-render PLANTILLA.fr3")));
}

// The proof that rendering and exporting need the engine alone: the program loads no
// widget library, and no layer above the engine.
TEST_F(RenderAlone, LinksNoWidgetsNorAnythingAboveTheEngine) {
  if (QStandardPaths::findExecutable(QStringLiteral("readelf")).isEmpty())
    GTEST_SKIP() << "readelf (binutils) is not installed: the linked libraries cannot be read";
  // The -d option lists the libraries the program itself names as needed, not those that its
  // libraries load in turn.
  const TResult r =
      Run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(ZPLEXAR_RENDER)});
  ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
  // Without this positive match, the absence checks below would also pass on empty or unexpected
  // output.
  ASSERT_TRUE(r.Out.contains(QStringLiteral("libQt6Gui"))) << r.Out.toStdString();
  for (const char *library :
       {"libQt6Widgets", "libQt6PrintSupport", "libzplexar", "libsqlite3", "libpq", "libssl"}) {
    SCOPED_TRACE(library);
    EXPECT_FALSE(r.Out.contains(QLatin1String(library))) << r.Out.toStdString();
  }
}

} // namespace
