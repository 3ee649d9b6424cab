// zplexar render on the demo database: the demo templates prepared against
// the server and read back from their PDF text and workbook cells.
#include "server/SqliteStorage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

struct TResult {
  int Status = -1;
  QString Out;
  QString Err;
};

class RenderCommand : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir();
    ASSERT_TRUE(s_dir->isValid());
    s_db = s_dir->filePath(QStringLiteral("demo.db"));
    s_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s_passwordFile = s_dir->filePath(QStringLiteral("clave.txt"));
    QFile file(s_passwordFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(s_password.toUtf8() + "\n");
    file.close();
    const TResult seed =
        Run(QStringLiteral(ZPLEXAR_PROGRAM),
            {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), s_db});
    ASSERT_EQ(seed.Status, 0) << seed.Err.toStdString();
    // Eighty employees of the first company (72 active) give listings and
    // certificates of several pages; the other 150 only make the test slow.
    zplexar::server::SqliteStorage::Open(s_db)->Execute(
        QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL > 1080"), {});
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  static TResult Run(const QString &pStProgram, const QStringList &pArgs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s_dir->path());
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), s_password);
    process.setProcessEnvironment(env);
    process.start(pStProgram, pArgs);
    EXPECT_TRUE(process.waitForFinished(-1));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  static TResult Render(const QString &pStTemplate, const QStringList &pOutputs) {
    return Run(QStringLiteral(ZPLEXAR_PROGRAM),
               QStringList{QStringLiteral("render"),
                           QStringLiteral(ZPLEXAR_SOURCE_DIR "/data/templates/") + pStTemplate,
                           QStringLiteral("--db"), s_db, QStringLiteral("--empresa"),
                           QStringLiteral("1"), QStringLiteral("--usuario"),
                           QStringLiteral("ADMIN"), QStringLiteral("--password-file"),
                           s_passwordFile} +
                   pOutputs);
  }

  static QString PdfText(const QString &pStPdf) {
    return Run(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), pStPdf, QStringLiteral("-")})
        .Out;
  }
  static int PdfPages(const QString &pStPdf) {
    const QString info = Run(QStringLiteral("pdfinfo"), {pStPdf}).Out;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral(R"(Pages:\s+(\d+))")).match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  }
  static QString Path(const char *pName) { return s_dir->filePath(QString::fromLatin1(pName)); }

  static QTemporaryDir *s_dir;
  static QString s_db, s_password, s_passwordFile;
};

QTemporaryDir *RenderCommand::s_dir = nullptr;
QString RenderCommand::s_db, RenderCommand::s_password, RenderCommand::s_passwordFile;

TEST_F(RenderCommand, ListingPrintsEveryEmployeeWithPageNumbersAndTotals) {
  const TResult result =
      Render(QStringLiteral("101.fr3"), {QStringLiteral("--pdf"), Path("101.pdf"),
                                         QStringLiteral("--xlsx"), Path("101.xlsx")});
  ASSERT_EQ(result.Status, 0) << result.Err.toStdString();
  const QString text = PdfText(Path("101.pdf"));
  const int pages = PdfPages(Path("101.pdf"));
  ASSERT_GT(pages, 1);
  for (int p = 1; p <= pages; ++p)
    EXPECT_TRUE(text.contains(QStringLiteral("Página: %1 de %2").arg(p).arg(pages))) << p;
  EXPECT_EQ(text.count(QStringLiteral("Listado de empleados activos")), pages);
  EXPECT_EQ(text.count(QStringLiteral("Usuario: ADMIN")), pages);
  // One line per employee: code, names, identification... and the total counts them.
  const QRegularExpression rowPattern(QStringLiteral(R"(^[ ]+\d{4}[ ]+[A-Z])"),
                                      QRegularExpression::MultilineOption);
  const int rows = static_cast<int>(text.count(rowPattern));
  ASSERT_GT(rows, 40);
  EXPECT_TRUE(text.contains(QStringLiteral("Total empleados: %1").arg(rows))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral(".01 "))) << "salaries are whole amounts";

  const TResult sheet = Run(QStringLiteral("unzip"), {QStringLiteral("-p"), Path("101.xlsx"),
                                                      QStringLiteral("xl/worksheets/sheet1.xml")});
  const TResult strings = Run(QStringLiteral("unzip"), {QStringLiteral("-p"), Path("101.xlsx"),
                                                        QStringLiteral("xl/sharedStrings.xml")});
  EXPECT_TRUE(strings.Out.contains(QStringLiteral("Listado de empleados activos")));
  EXPECT_TRUE(strings.Out.contains(QStringLiteral("Salario básico")));
  // Salaries and codes are numeric cells, not texts.
  EXPECT_TRUE(sheet.Out.contains(
      QRegularExpression(QStringLiteral(R"(<c r="[A-Z]+\d+"[^>]*><v>\d{6,7}</v>)"))));
}

TEST_F(RenderCommand, CertificatePerEmployeeWithAmountsInWords) {
  const TResult result =
      Render(QStringLiteral("201.fr3"),
             {QStringLiteral("--pdf"), Path("201.pdf"), QStringLiteral("--png"), Path("png")});
  ASSERT_EQ(result.Status, 0) << result.Err.toStdString();
  const QString text = PdfText(Path("201.pdf"));
  const int pages = PdfPages(Path("201.pdf"));
  ASSERT_GT(pages, 1);
  EXPECT_EQ(text.count(QStringLiteral("CERTIFICACIÓN LABORAL")), pages);
  EXPECT_EQ(text.count(QStringLiteral("Representante Legal")), pages);
  EXPECT_EQ(text.count(QStringLiteral("Valor del salario en letras según el servidor:")), pages);
  EXPECT_TRUE(text.contains(QStringLiteral("PESOS")));
  EXPECT_FALSE(text.contains(QStringLiteral("[")));
  EXPECT_TRUE(QFile::exists(Path("png/201_1.png")));
  EXPECT_TRUE(QFile::exists(Path("png/201_%1.png").arg(pages)));
}

TEST_F(RenderCommand, AScriptedTemplateCountsItsRowsAndSpellsTheTotal) {
  // A template of our own whose script counts the employees row by row and
  // writes the total with a bridge function called from script code.
  const QString script = QStringLiteral(R"(var
  Filas: Integer;
  Total: Double;

procedure FilaOnBeforePrint(Sender: TfrxComponent);
begin
  Filas := Filas + 1;
  Total := Total + <QryEmple."SAL_BASI">;
  Nombre.Text := 'fila ' + IntToStr(Filas) + ': [QryEmple."APE_EMPL"]';
end;

procedure ResumenOnBeforePrint(Sender: TfrxComponent);
begin
  Resumen.Text := 'Empleados contados: ' + IntToStr(Filas) + #13#10 +
    'Total en letras: ' + ValorEscrito(Total);
end;

begin
  Filas := 0;
end.)");
  QString attribute = script.toHtmlEscaped();
  attribute.replace(QLatin1String("\n"), QLatin1String("&#13;&#10;"));
  const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptText.Text="%1">
  <Datasets><item DataSet="QryEmple" DataSetName="QryEmple"/></Datasets>
  <Variables><item Name=" Reporte"/><item Name="gSmCodEmpr"/></Variables>
  <TfrxDataPage Name="Data">
    <TfrxADOQuery Name="QryEmple" UserName="QryEmple" CommandTimeout="30"
      SQL.Text="SELECT APE_EMPL, SAL_BASI FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR ORDER BY APE_EMPL">
      <Parameters><item Name="PSM_COD_EMPR" DataType="ftSmallint" Expression="&#60;gSmCodEmpr&#62;"/></Parameters>
    </TfrxADOQuery>
  </TfrxDataPage>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="Fila" Top="20" Height="18" DataSet="QryEmple" DataSetName="QryEmple"
      OnBeforePrint="FilaOnBeforePrint">
      <TfrxMemoView Name="Nombre" Width="400" Height="18" Text=""/>
    </TfrxMasterData>
    <TfrxReportSummary Name="Suma" Top="60" Height="60" OnBeforePrint="ResumenOnBeforePrint">
      <TfrxMemoView Name="Resumen" Width="700" Height="60" Text=""/>
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>)")
                          .arg(attribute);
  const QString file = Path("guion.fr3");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(xml.toUtf8());
  out.close();
  const TResult result =
      Run(QStringLiteral(ZPLEXAR_PROGRAM),
          {QStringLiteral("render"), file, QStringLiteral("--db"), s_db,
           QStringLiteral("--empresa"), QStringLiteral("1"), QStringLiteral("--usuario"),
           QStringLiteral("ADMIN"), QStringLiteral("--password-file"), s_passwordFile,
           QStringLiteral("--pdf"), Path("guion.pdf")});
  ASSERT_EQ(result.Status, 0) << result.Err.toStdString();
  const QString text = PdfText(Path("guion.pdf"));
  const QRegularExpression rowPattern(QStringLiteral(R"(fila (\d+): [A-Z])"));
  int rows = 0;
  for (auto it = rowPattern.globalMatch(text); it.hasNext();) {
    ++rows;
    EXPECT_EQ(it.next().captured(1).toInt(), rows);
  }
  ASSERT_GT(rows, 10);
  EXPECT_TRUE(text.contains(QStringLiteral("Empleados contados: %1").arg(rows)))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains(QRegularExpression(QStringLiteral("Total en letras: [A-ZÁÉÍÓÚÑ ]{10,}"))))
      << text.toStdString();
}

TEST_F(RenderCommand, BadArgumentsAndTemplatesAreClearErrors) {
  struct TCase {
    QStringList Args;
    const char *Expected;
  };
  const TCase cases[] = {
      {{QStringLiteral("render")}, "zplexar: Falta la plantilla .fr3\n"},
      {{QStringLiteral("render"), QStringLiteral("/no/existe.fr3"), QStringLiteral("--db"), s_db},
       "zplexar: No se puede abrir la plantilla '/no/existe.fr3': No such file or directory\n"},
      {{QStringLiteral("render"), QStringLiteral("x.fr3"), QStringLiteral("--pdf")},
       "zplexar: Falta el valor de la opción --pdf\n"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expected);
    const TResult result = Run(QStringLiteral(ZPLEXAR_PROGRAM), c.Args);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Err.toStdString(), std::string(c.Expected));
  }
}

} // namespace
