// Reading templates: the real files of other people, both layouts of the
// format, the repairs real files need and the errors of broken ones.
#include "fixtures/ExpectThrow.h"
#include "fixtures/PlantillasFr3.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace zplexar::report {
namespace {

// Exercises template loading from end to end: XML text goes in through a stream or a file, and the
// tests then read back the objects, options, variables and warnings or compare the exact error
// message. Small inputs are written inline and pass through Load or LoadError, while larger ones
// come from two fixture folders. The tests that read other people's templates begin with a skip
// macro; those using the project's own files run unconditionally. PropData, the hex-encoded binary
// attribute of the older layout, is built with TPropWriter so that its bytes stay legible. Each
// report is local to its test, so the class registry is the only state that outlives one.
const QString kFixtures = ::zplexar::fixtures::OthersTemplates();
const QString kOwn = ::zplexar::fixtures::OwnTemplates();

// Feeds the bytes through an in-memory stream, so the report gets no file name and hence no folder
// in which to look for a parent template. A test that needs one sets TemplateFolder on the report
// before calling this.
void Load(TfrxReport &pReport, const QByteArray &pXml) {
  QBuffer buffer;
  buffer.setData(pXml);
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

// Loads into a fresh report and returns the message of the exception. The default argument is
// evaluated at the call site, so pWhere holds the caller's line rather than a line in this helper.
// Since the report is created here, a test that must prepare it first, for example with
// TemplateFolder, has to catch the exception itself.
QString LoadError(const QByteArray &pXml,
                  std::source_location pWhere = std::source_location::current()) {
  TfrxReport report;
  const auto error = fixtures::Thrown<rtl::Exception>([&] { Load(report, pXml); }, pWhere);
  if (error) {
    EXPECT_TRUE(report.Pages().empty()) << "a failed load leaves the report empty";
  }
  return error.Message();
}

// A Delphi property stream as the designer writes it into PropData.
class TPropWriter {
public:
  // A name is one length byte followed by its characters, with no type byte in front, so it can't
  // exceed 255 bytes. "Data" becomes 04 44 61 74 61. The caller must write exactly one value after
  // it: a string, an integer, a binary block or a whole list.
  void Name(const QByteArray &pName) {
    m_data.append(static_cast<char>(pName.size()));
    m_data.append(pName);
  }
  // Lists carry no count: the reader knows the end only from the zero byte of ListEnd, so every
  // ListBegin needs its matching ListEnd.
  void ListBegin() { m_data.append('\x01'); }
  void ListEnd() { m_data.append('\x00'); }
  // Type byte 06, then a single length byte, so texts over 255 bytes would have their length cut
  // to the low eight bits.
  void String(const QByteArray &pText) {
    m_data.append('\x06');
    m_data.append(static_cast<char>(pText.size()));
    m_data.append(pText);
  }
  void Int(qint32 pValue) {
    m_data.append('\x04');
    // Lowest byte first, whatever the byte order of the machine: 12 is written as 0C 00 00 00.
    for (int i = 0; i < 4; ++i)
      m_data.append(static_cast<char>((pValue >> (8 * i)) & 0xFF));
  }
  // Unlike String, the length takes four bytes, lowest first, which leaves room for whole images.
  void Binary(const QByteArray &pBytes) {
    m_data.append('\x0A');
    const auto size = static_cast<quint32>(pBytes.size());
    for (int i = 0; i < 4; ++i)
      m_data.append(static_cast<char>((size >> (8 * i)) & 0xFF));
    m_data.append(pBytes);
  }
  // Leaves the buffer untouched, so it can be called at any point. The result holds only the
  // characters 0-9 and A-F and can go into an XML attribute without escaping.
  QByteArray Hex() const { return m_data.toHex().toUpper(); }

private:
  QByteArray m_data;
};

// Expected counts for one file. A negative DataSets or Variables means that the count isn't
// checked; Pages is compared for every entry.
struct TFixture {
  const char *File;
  int Pages;     // report and data pages
  int DataSets;  // entries of the dataset list
  int Variables; // variables and categories
};

TEST(ReportLoadTest, EveryFixtureOfOtherPeopleLoads) {
  ZPLEXAR_SKIP_WITHOUT_OTHERS_TEMPLATES();
  constexpr TFixture fixtures[] = {
      {"bogdanpolak/02-CustomerSales-MasterDetail.fr3", 2, 3, 2},
      {"bogdanpolak/05-DrukDoWplatomatu.fr3", 2, 0, -1},
      {"mukadavid/RelBase.fr3", 2, 0, -1},
      {"mukadavid/RelClientesUF.fr3", 2, -1, -1},
      {"slc-delphi/REL_RECEBER.fr3", 2, 2, -1},
      {"slc-delphi/Vendas_Carne.fr3", 2, -1, -1},
  };
  for (const TFixture &f : fixtures) {
    SCOPED_TRACE(f.File);
    TfrxReport report;
    // A failed ASSERT leaves the whole test function, so the files after the first one that throws
    // aren't tried. The counts below use EXPECT and let the loop go on.
    ASSERT_NO_THROW(report.LoadFromFile(kFixtures + QString::fromLatin1(f.File)));
    EXPECT_EQ(static_cast<int>(report.Pages().size()), f.Pages);
    if (f.DataSets >= 0) {
      EXPECT_EQ(static_cast<int>(report.DataSetList().size()), f.DataSets);
    }
    if (f.Variables >= 0) {
      EXPECT_EQ(report.Variables.Count(), f.Variables);
    }
  }
}

TEST(ReportLoadTest, MasterDetailFixtureKeepsBandsViewsAndFormats) {
  ZPLEXAR_SKIP_WITHOUT_OTHERS_TEMPLATES();
  TfrxReport report;
  report.LoadFromFile(kFixtures + QStringLiteral("bogdanpolak/02-CustomerSales-MasterDetail.fr3"));
  // FindObject returns the base component type, so the cast also checks which class the loader
  // built. A wrong class and a missing object both give null, and the ASSERT stops the test before
  // the pointer is used.
  auto *band = dynamic_cast<TfrxMasterData *>(report.FindObject(QStringLiteral("CustomerBand")));
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->DataSetName, QStringLiteral("Customers"));
  EXPECT_EQ(band->Filter, QStringLiteral("<Customers.\"COUNTRY\"> = 'Canada'"));
  EXPECT_TRUE(band->StartNewPage);
  EXPECT_TRUE(band->Stretched);
  EXPECT_EQ(band->ChildName, QStringLiteral("Child1"));
  auto *memo =
      dynamic_cast<TfrxMemoView *>(report.FindObject(QStringLiteral("CustomersCOMPANYNAME")));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->HAlign, THAlign::Center);
  EXPECT_EQ(memo->VAlign, TVAlign::Center);
  EXPECT_TRUE(memo->AllowHTMLTags);
  EXPECT_FALSE(memo->ParentFont);
  EXPECT_DOUBLE_EQ(memo->Font.Height, 15.0);
  EXPECT_EQ(memo->Frame.Lines, fl::All);
  EXPECT_EQ(memo->Frame.Style, TPenStyle::Dot);
  // TColor keeps red in its lowest byte and blue in its third, the reverse of QRgb, so $00CCFFFF
  // has red FF, green FF and blue CC.
  EXPECT_EQ(memo->Color, qRgb(0xFF, 0xFF, 0xCC)); // TColor 13434879 = $00CCFFFF
  EXPECT_DOUBLE_EQ(memo->GapX, 4.0);
  EXPECT_DOUBLE_EQ(memo->Width, 717.29932);
  // The value is kept as expression text, so the quotes of the Pascal string literal are part of
  // it.
  EXPECT_EQ(report.Variables.Lookup(QStringLiteral("UserName")).toString(),
            QStringLiteral("'Nancy Davolio'"));
  EXPECT_EQ(report.ScriptText, (QStringList{QStringLiteral("begin"), QStringLiteral("end.")}));
  EXPECT_EQ(report.PreviewOptions.Buttons, 167935u);
}

TEST(ReportLoadTest, InheritedReportTakesItsParentFromTheSameFolder) {
  TfrxReport report;
  report.LoadFromFile(kOwn + QStringLiteral("EmpleadosPorArea.fr3"));
  auto *page = dynamic_cast<TfrxReportPage *>(report.FindObject(QStringLiteral("Page1")));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Orientation, TfrxOrientation::Landscape);
  EXPECT_DOUBLE_EQ(page->PaperWidth, 279.4);
  EXPECT_DOUBLE_EQ(page->LeftMargin, 10.0); // the parent's, untouched by the child
  // The parent's band and views are there with the child's sizes, next to the child's band.
  EXPECT_DOUBLE_EQ(report.FindObject(QStringLiteral("ReportTitle1"))->Width, 980.15807);
  auto *title = dynamic_cast<TfrxMemoView *>(report.FindObject(QStringLiteral("MemoTitulo")));
  ASSERT_NE(title, nullptr);
  EXPECT_DOUBLE_EQ(title->Width, 980.15807);
  EXPECT_EQ(title->Text, QStringLiteral("[Titulo]"));
  EXPECT_DOUBLE_EQ(report.FindObject(QStringLiteral("MemoPagina"))->Left, 840.15807);
  EXPECT_NE(dynamic_cast<TfrxMasterData *>(report.FindObject(QStringLiteral("MasterArea"))),
            nullptr);
  EXPECT_EQ(report.Variables.Lookup(QStringLiteral("Titulo")).toString(),
            QStringLiteral("'Empleados por área'"));
  EXPECT_EQ(report.ReportOptions.Author, QStringLiteral("Nómina"));
  EXPECT_TRUE(report.EngineOptions.DoublePass);
}

TEST(ReportLoadTest, InheritedTemplateOfOtherPeopleKeepsItsParentsPicture) {
  ZPLEXAR_SKIP_WITHOUT_OTHERS_TEMPLATES();
  TfrxReport report;
  report.LoadFromFile(kFixtures + QStringLiteral("mukadavid/RelClientesUF.fr3"));
  auto *page = dynamic_cast<TfrxReportPage *>(report.FindObject(QStringLiteral("Page1")));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Orientation, TfrxOrientation::Landscape);
  EXPECT_DOUBLE_EQ(page->PaperWidth, 297.0);
  // The parent's embedded PNG picture and title band are there, with the child's width.
  auto *picture = dynamic_cast<TfrxPictureView *>(report.FindObject(QStringLiteral("Picture1")));
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->Picture.isNull());
  EXPECT_DOUBLE_EQ(report.FindObject(QStringLiteral("ReportTitle1"))->Width, 1046.92981);
  EXPECT_TRUE(report.EngineOptions.DoublePass);
  EXPECT_EQ(report.Variables.Lookup(QStringLiteral("Titulo")).toString(),
            QStringLiteral("'Relatório de clientes por UF'"));
}

TEST(ReportLoadTest, InheritedReportWithoutItsParentIsAClearError) {
  // The same file loads by path in the inheritance test above. Here only its bytes are handed
  // over, so there is no folder in which to find the parent and the load has to fail.
  QFile source(kOwn + QStringLiteral("EmpleadosPorArea.fr3"));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  EXPECT_EQ(
      LoadError(source.readAll()),
      QStringLiteral("La plantilla hereda de 'BaseNomina.fr3', que no se encuentra junto a ella."));
}

TEST(ReportLoadTest, ParentNameCannotLeaveTheTemplateFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir(dir.path()).mkdir(QStringLiteral("sub"));
  // The parent is a valid template one level above the folder in use. Following the relative path
  // would therefore find a readable file, and a refusal can't be put down to a missing or broken
  // one.
  QFile parent(dir.path() + QStringLiteral("/Base.fr3"));
  ASSERT_TRUE(parent.open(QIODevice::WriteOnly));
  parent.write(R"(<?xml version="1.0"?><TfrxReport><TfrxReportPage Name="Page1"/></TfrxReport>)");
  // Closing flushes the text to disk before the load could look for it.
  parent.close();
  TfrxReport report;
  report.TemplateFolder = dir.path() + QStringLiteral("/sub");
  // LoadError can't be used because it makes its own report, without this TemplateFolder. The name
  // in the message is the one written in the template, with its single backslash.
  try {
    Load(report, R"(<inherited ParentReport="..\Base.fr3"><inherited Name="Page1"/></inherited>)");
    ADD_FAILURE() << "the parent outside the folder was read";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(
        e.Message(),
        QStringLiteral("La plantilla hereda de '..\\Base.fr3', que no se encuentra junto a ella."));
  }
}

TEST(ReportLoadTest, RepairsAnsiBytesAndIgnoresTextAfterTheRoot) {
  TfrxReport ansi;
  ansi.LoadFromFile(kOwn + QStringLiteral("AnsiQueDiceUtf8.fr3"));
  EXPECT_EQ(ansi.PrintOptions.Printer, QStringLiteral("Impresora de nómina"));
  // The euro sign tells the code pages apart: byte 80 is the euro in Windows-1252 but a control
  // character in Latin-1.
  EXPECT_EQ(ansi.ReportOptions.Author, QStringLiteral("José Muñoz €"));
  auto *title = dynamic_cast<TfrxMemoView *>(ansi.FindObject(QStringLiteral("MemoTitulo")));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Text, QStringLiteral("CERTIFICACIÓN LABORAL"));

  TfrxReport trailing;
  ASSERT_NO_THROW(trailing.LoadFromFile(kOwn + QStringLiteral("TextoTrasLaRaiz.fr3")));
  auto *memo = dynamic_cast<TfrxMemoView *>(trailing.FindObject(QStringLiteral("MemoTitulo")));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Text, QStringLiteral("Constancia"));
  // Text after the root is dropped silently: it yields neither an error nor a warning.
  EXPECT_TRUE(trailing.Warnings().isEmpty());

  TfrxReport small;
  // Both repairs in one input: the header declares UTF-8 while E3 and 80 are single Windows-1252
  // bytes, and the trailing text contains a "<" that would be malformed if it were parsed as XML.
  Load(small,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ReportOptions.Author=\"Jo\xE3o "
       "\x80\"><TfrxReportPage Name=\"P\"/></TfrxReport>\r\n[Form5]\r\nTop=<1>\r\n");
  EXPECT_EQ(small.ReportOptions.Author, QStringLiteral("João €"));
}

TEST(ReportLoadTest, OtherPeoplesTemplatesWithAnsiBytesOrTextAfterTheRootLoad) {
  ZPLEXAR_SKIP_WITHOUT_OTHERS_TEMPLATES();
  TfrxReport report;
  report.LoadFromFile(kFixtures + QStringLiteral("slc-delphi/REL_RECEBER.fr3"));
  EXPECT_EQ(report.PrintOptions.Printer, QStringLiteral("Padrão"));

  TfrxReport trailing;
  ASSERT_NO_THROW(trailing.LoadFromFile(kFixtures + QStringLiteral("slc-delphi/Vendas_Carne.fr3")));
  EXPECT_NE(trailing.FindObject(QStringLiteral("Page1")), nullptr);
}

TEST(ReportLoadTest, BrokenTemplatesNameWhereTheyFailed) {
  struct TCase {
    const char *Xml;
    const char *Expected;
  };
  constexpr TCase cases[] = {
      {"", "La plantilla está vacía."},
      {"<TfrxReport>\n<TfrxReportPage Name=\"P\">\n</TfrxReport>",
       "La plantilla no es válida (línea 3, columna 13): Opening and ending tag mismatch."},
      {"<TfrxReport>\n<TfrxReportPage Name=\"P\">\n<TfrxMemoView",
       "La plantilla no es válida (línea 3, columna 13): Premature end of document."},
      {"<TfrxReport>\n<TfrxReportPage Name=\"P\">",
       "La plantilla no es válida (línea 2, columna 25): Premature end of document."},
      {"<Informe/>", "La plantilla no es un reporte: el elemento raíz es 'Informe'."},
      {"<TfrxReport>\n<TfrxReportPage Name=\"Page1\" PaperWidth=\"ancho\"/></TfrxReport>",
       "Valor 'ancho' no válido para PaperWidth de 'Page1'. (objeto 'Page1', línea 2)"},
      {"<TfrxReport PreviewOptions.Zoom=\"x\"/>",
       "Valor 'x' no válido para PreviewOptions.Zoom del reporte (línea 1)."},
      {"<TfrxReport PropData=\"0G\"/>", "PropData de 'TfrxReport' no es hexadecimal."},
      {"<TfrxReport PropData=\"084461746173657473010C\"/>", "PropData truncado."},
      {"\x1F\x8B\x08\x00", "La plantilla está comprimida; ese formato no se admite."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Xml);
    // QByteArray built from a char pointer stops at the first zero byte, so the compressed case
    // arrives as just 1F 8B 08. Those three bytes are enough for it to be recognised.
    EXPECT_EQ(LoadError(QByteArray(c.Xml)).toStdString(), std::string(c.Expected));
  }
}

// Nesting limits sit far above real templates: just under them a file loads, just over them
// it is refused by name, never by a stack overflow.
TEST(ReportLoadTest, NestingLimitsLoadBelowAndRefuseAbove) {
  auto nestedObjects = [](int pInLevels) {
    // Report and page are two levels; the rest are memos one inside the other.
    const int memos = pInLevels - 2;
    return "<TfrxReport><TfrxReportPage Name=\"P\">" +
           QByteArray("<TfrxMemoView Name=\"M\">").repeated(memos) +
           QByteArray("</TfrxMemoView>").repeated(memos) + "</TfrxReportPage></TfrxReport>";
  };
  {
    TfrxReport report;
    EXPECT_NO_THROW(Load(report, nestedObjects(256)));
  }
  EXPECT_EQ(LoadError(nestedObjects(257)),
            QStringLiteral("La plantilla anida más de 256 objetos unos dentro de otros "
                           "('TfrxMemoView', línea 1)."));

  // The outermost list is the value of Datasets itself and counts as a level, so 63 lists are
  // accepted and 64 are refused.
  auto nestedLists = [](int pInLevels) {
    TPropWriter writer;
    writer.Name("Datasets");
    for (int i = 0; i < pInLevels; ++i)
      writer.ListBegin();
    writer.String(R"( DataSet="frxDBEmple" DataSetName="Emple")");
    for (int i = 0; i < pInLevels; ++i)
      writer.ListEnd();
    return "<TfrxReport PropData=\"" + writer.Hex() + "\"/>";
  };
  TfrxReport report;
  Load(report, nestedLists(63));
  // The entry is still found beneath 63 lists, so the extra levels are read through rather than
  // discarded with their content.
  ASSERT_EQ(report.DataSetList().size(), 1u);
  EXPECT_EQ(LoadError(nestedLists(64)), QStringLiteral("PropData anida demasiadas listas."));
}

// Found by fuzzing: a negative button set was converted straight to an unsigned integer,
// which is undefined (the sanitizer run fails on it); it keeps its 32 bits.
TEST(ReportLoadTest, NegativePreviewButtonsKeepTheirBits) {
  TfrxReport report;
  Load(report, "<TfrxReport PreviewOptions.Buttons=\"-4095\"/>");
  // Two's complement: 2^32 - 4095 = 4294963201, which is FFFFF001.
  EXPECT_EQ(report.PreviewOptions.Buttons, 0xFFFFF001u);
  // 1e300 is a well-formed number but far outside 32 bits, so it must be refused with the same
  // message as text that isn't a number.
  EXPECT_EQ(LoadError("<TfrxReport PreviewOptions.Buttons=\"1e300\"/>"),
            QStringLiteral("Valor '1e300' no válido para PreviewOptions.Buttons del reporte "
                           "(línea 1)."));
}

TEST(ReportLoadTest, UnknownClassesAreWarningsAndKeptByNameAndClass) {
  TfrxReport report;
  Load(report, R"(<TfrxReport><TfrxReportPage Name="Page1"><TfrxMasterData Name="M" Height="20">
      <TfrxChartView Name="Chart1" Left="5" Width="100" Height="50"/>
      <TfrxFancyView Name="Raro" Width="10" Height="10" Extra="1"/>
    </TfrxMasterData></TfrxReportPage><TfrxDialogPage Name="Dialog1"/></TfrxReport>)");
  // One warning for the whole template: the chart and the dialog page load without any.
  ASSERT_EQ(report.Warnings().size(), 1);
  EXPECT_EQ(
      report.Warnings()[0],
      QStringLiteral("Clase desconocida 'TfrxFancyView' (objeto 'Raro', línea 3): se conserva "
                     "sin dibujarla."));
  TfrxComponent *chart = report.FindObject(QStringLiteral("Chart1"));
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->ClassName(), QStringLiteral("TfrxChartView"));
  TfrxComponent *odd = report.FindObject(QStringLiteral("Raro"));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->ClassName(), QStringLiteral("TfrxFancyView"));
  // An attribute that the loader has no property for stays available as text under its own name.
  EXPECT_EQ(odd->Attributes.value(QStringLiteral("Extra")), QStringLiteral("1"));
  EXPECT_EQ(report.Pages().size(), 2u);
  // The template says Dialog1, so finding it as dialog1 shows that object names are matched
  // without regard to case.
  EXPECT_EQ(report.FindObject(QStringLiteral("dialog1"))->ClassName(),
            QStringLiteral("TfrxDialogPage"));
}

TEST(ReportLoadTest, OlderLayoutCarriesDatasetsVariablesParametersAndPicturesInPropData) {
  TPropWriter root;
  root.Name("Datasets");
  root.ListBegin();
  root.String(R"( DataSet="frxDBEmple" DataSetName="Emple")");
  root.ListEnd();
  root.Name("Variables");
  root.ListBegin();
  // The leading space is what makes this entry a category. It stays part of the name, and the
  // variables after it belong to that category.
  root.String(R"( Name=" Grupo")");
  root.String(R"( Name="Titulo" Value="'Listado'")");
  root.ListEnd();
  TPropWriter query;
  query.Name("pLeft");
  query.Int(12);
  query.Name("Parameters");
  query.ListBegin();
  // Hex hides the entities from the XML parser of the template, so they must be decoded when the
  // string is read as attributes. &#60;gSmCodEmpr&#62; then becomes <gSmCodEmpr>.
  query.String(R"( Name="P_COD_EMPR" DataType="ftSmallint" Expression="&#60;gSmCodEmpr&#62;")");
  query.ListEnd();
  // Unequal sides would reveal swapped width and height, and PNG is lossless, so the pixel can be
  // compared exactly later on.
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer pngBuffer(&png);
  pngBuffer.open(QIODevice::WriteOnly);
  image.save(&pngBuffer, "PNG");
  TPropWriter picture;
  picture.Name("Data");
  // The image block starts with its class name, preceded by a length byte: 0A is 10, the length of
  // TPNGObject. The PNG bytes follow directly and run to the end of the block.
  picture.Binary(QByteArray("\x0ATPNGObject") + png);

  const QByteArray xml = "<TfrxReport PropData=\"" + root.Hex() +
                         "\"><TfrxDataPage Name=\"Data\"><TfrxADOQuery Name=\"Q\" UserName=\"Q\" "
                         "CommandTimeout=\"30\" PropData=\"" +
                         query.Hex() +
                         "\"/></TfrxDataPage><TfrxReportPage Name=\"Page1\"><TfrxReportTitle "
                         "Name=\"T\"><TfrxPictureView Name=\"Logo\" Picture.PropData=\"" +
                         picture.Hex() + "\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  TfrxReport report;
  Load(report, xml);
  ASSERT_EQ(report.DataSetList().size(), 1u);
  // The names cross over: the DataSet attribute ends up in DataSetName, and the DataSetName
  // attribute in UserName.
  EXPECT_EQ(report.DataSetList()[0].DataSetName, QStringLiteral("frxDBEmple"));
  EXPECT_EQ(report.DataSetList()[0].UserName, QStringLiteral("Emple"));
  ASSERT_EQ(report.Variables.Count(), 2);
  EXPECT_TRUE(report.Variables.Item(0).IsCategory);
  EXPECT_EQ(report.Variables.Item(1).Category, QStringLiteral(" Grupo"));
  EXPECT_EQ(report.Variables.Lookup(QStringLiteral("Titulo")).toString(),
            QStringLiteral("'Listado'"));
  auto *q = dynamic_cast<TfrxCustomQuery *>(report.FindObject(QStringLiteral("Q")));
  ASSERT_NE(q, nullptr);
  // The position comes from pLeft inside PropData, as the XML element has no Left attribute of its
  // own.
  EXPECT_DOUBLE_EQ(q->Left, 12.0);
  ASSERT_EQ(q->Params.size(), 1u);
  EXPECT_EQ(q->Params[0].Name, QStringLiteral("P_COD_EMPR"));
  EXPECT_EQ(q->Params[0].DataType, data::TFieldType::ftSmallint);
  EXPECT_EQ(q->Params[0].Expression, QStringLiteral("<gSmCodEmpr>"));
  EXPECT_EQ(q->Attributes.value(QStringLiteral("CommandTimeout")), QStringLiteral("30"));
  auto *logo = dynamic_cast<TfrxPictureView *>(report.FindObject(QStringLiteral("Logo")));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->Picture.size(), QSize(4, 3));
  EXPECT_EQ(logo->Picture.pixel(1, 1), qRgb(255, 0, 0));
}

TEST(ReportLoadTest, ClearEmptiesTheReportAndRestoresDefaults) {
  TfrxReport report;
  report.LoadFromFile(kOwn + QStringLiteral("EmpleadosPorArea.fr3"));
  // These preconditions give the checks after Clear their meaning: each value must differ from its
  // cleared state first, or the test would pass even if Clear did nothing.
  ASSERT_FALSE(report.Pages().empty());
  ASSERT_FALSE(report.DataSetList().empty());
  ASSERT_GT(report.Variables.Count(), 0);
  ASSERT_NE(report.PreviewOptions.Buttons, kDefaultPreviewButtons);
  ASSERT_NE(report.FindObject(QStringLiteral("MasterArea")), nullptr);
  report.AddFunction(QStringLiteral("Function F(a: Integer): Integer;"));
  report.Clear();
  EXPECT_TRUE(report.Pages().empty());
  EXPECT_TRUE(report.DataSetList().empty());
  EXPECT_EQ(report.Variables.Count(), 0);
  EXPECT_EQ(report.PreviewOptions.Buttons, kDefaultPreviewButtons);
  EXPECT_EQ(report.FindObject(QStringLiteral("MasterArea")), nullptr);
  // Functions added by code survive Clear, unlike everything that came from the template.
  EXPECT_NE(report.FindFunction(QStringLiteral("F")), nullptr);
}

TEST(ReportLoadTest, RegisteredClassesBuildTheirOwnObjects) {
  class TTestQuery : public TfrxCustomQuery {
  public:
    using TfrxCustomQuery::TfrxCustomQuery;
  };
  // Registration must come before the load, because the class name is looked up while the XML is
  // being read. The factory receives that name and passes it to the constructor inherited from
  // TfrxCustomQuery.
  TfrxClassRegistry::Instance().RegisterClass(
      QStringLiteral("TTestQueryClass"),
      [](const QString &pStClass) { return std::make_unique<TTestQuery>(pStClass); });
  TfrxReport report;
  Load(
      report,
      R"(<TfrxReport><TfrxDataPage Name="Data"><TTestQueryClass Name="Q1"/></TfrxDataPage></TfrxReport>)");
  // The registry is shared by the whole process, so the entry is removed as soon as the load is
  // done and later tests don't see it. The object already built stays in the report.
  TfrxClassRegistry::Instance().UnregisterClass(QStringLiteral("TTestQueryClass"));
  EXPECT_NE(dynamic_cast<TTestQuery *>(report.FindObject(QStringLiteral("Q1"))), nullptr);
  EXPECT_TRUE(report.Warnings().isEmpty());
  EXPECT_FALSE(TfrxClassRegistry::Instance().IsRegistered(QStringLiteral("TTestQueryClass")));
}

} // namespace
} // namespace zplexar::report
