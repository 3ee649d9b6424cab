/*
 * Fills a database with demo companies, users, report catalogue and employees, and then reports
 * how many rows the tables hold. SembrarDemo drives it: companies and users first, then the
 * catalogue and the employees of each company, all in one transaction. The rows come from the
 * constant tables below and from arithmetic on a running index, so another run produces the same
 * catalogue and employees. Inserts skip rows that already exist, except that stored template
 * definitions are refreshed from the compiled-in resources.
 */
#include "seed/DemoSeed.h"

#include "platform/rtl/Exception.h"
#include "server/Users.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

// Stands outside the namespace because Q_INIT_RESOURCE declares an external function: expanded
// inside zplexar::server, it would refer to a namespaced symbol that the resource compiler does
// not generate.
static void InitDemoTemplates() {
  Q_INIT_RESOURCE(templates);
}

namespace zplexar::server {

using data::TFieldType;
using data::TParams;

namespace {

// Audit values of the rows the seed writes: fixed, so two seeds write the same data.
const QString kSeedUser = QStringLiteral("ADMIN");
const QString kSeedTime = QStringLiteral("2024-01-02T08:00:00.000");

// The buffer writes straight into bytes, so the array holds the encoded file once save returns.
QByteArray Png(const QImage &pImage) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  pImage.save(&buffer, "PNG");
  return bytes;
}

// Shapes only: text would need the fonts of a GUI application.
QByteArray Logo() {
  QImage image(160, 100, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x4e, 0x79));
  painter.drawRoundedRect(QRectF(8, 8, 144, 84), 12, 12);
  painter.setBrush(QColor(0xf2, 0xa9, 0x00));
  painter.drawEllipse(QRectF(24, 22, 56, 56));
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(92, 30, 48, 10));
  painter.drawRect(QRectF(92, 46, 36, 10));
  painter.drawRect(QRectF(92, 62, 44, 10));
  // The painter has to let go of the image before it is encoded.
  painter.end();
  return Png(image);
}

// Draws three joined curves, each starting where the last one ended, from (12, 56) to (228, 28),
// with a straight line beneath at y = 70. The background is transparent, so only the strokes cover
// what lies under the picture.
QByteArray Signature() {
  QImage image(240, 80, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x10, 0x2a, 0x6b), 3, Qt::SolidLine, Qt::RoundCap));
  QPainterPath path(QPointF(12, 56));
  path.cubicTo(QPointF(40, 8), QPointF(60, 76), QPointF(88, 30));
  path.cubicTo(QPointF(110, 4), QPointF(120, 70), QPointF(150, 40));
  path.cubicTo(QPointF(170, 22), QPointF(200, 60), QPointF(228, 28));
  painter.drawPath(path);
  painter.drawLine(QPointF(12, 70), QPointF(228, 70));
  painter.end();
  return Png(image);
}

// One template row, filled by position in kTemplates: moving a field here shifts the meaning of
// each row there. The "S" and "N" texts go unchanged into the columns of GN_PEPLA.
struct TTemplate {
  int CodPpla;
  const char *Nombre;
  const char *ManFlwt;
  const char *ManOnli;
  const char *ManDgst;
  const char *ManGraf;
  const char *ManIngd;
  const char *UsaDqbe;
  const char *KeyFlds; // nullptr: no key column
  int CodTipo;         // 0: no document type
};

// The codes are used in several places that have to agree: kTree refers to them, DemoTemplate
// builds the resource name from them, the options in SeedCatalogue belong to 102 and the signature
// image to 202. The last column refers to CodTipo in kDocumentTypes.
constexpr TTemplate kTemplates[] = {
    {101, "Listado de empleados", "N", "N", "N", "N", "N", "N", nullptr, 0},
    {102, "Empleados por selección", "N", "N", "N", "N", "N", "S", nullptr, 0},
    {201, "Certificado laboral", "S", "N", "N", "N", "S", "N", "COD_EMPL", 1},
    {202, "Certificado laboral firmado", "S", "S", "S", "S", "N", "N", nullptr, 2},
    {203, "Constancia firmada", "S", "S", "S", "N", "N", "N", nullptr, 3},
};

struct TDocumentType {
  int CodTipo;
  const char *Nombre;
  // "P": the managed run's preview offers the PDF button, the only export a
  // signed template's clerk has; any other kind leaves the preview without one.
  const char *TipInfo;
  const char *ConDocu;
};

constexpr TDocumentType kDocumentTypes[] = {
    {1, "Certificado laboral", "C", "Certificado laboral expedido a solicitud del empleado"},
    {2, "Certificado laboral firmado", "P",
     "Certificado laboral firmado digitalmente, exportado por el funcionario"},
    {3, "Constancia laboral firmada", "P",
     "Constancia laboral firmada digitalmente, exportada por el funcionario"},
};

// RmtAnte is the RmtApla of the parent folder, 0 at the top. A folder has type "N" and template 0.
// For example {6, 7, 202, "P"} puts template 202 in folder 6, which itself lies in folder 2.
struct TNode {
  int RmtAnte;
  int RmtApla;
  int CodPpla;
  const char *TipApla;
  const char *Nombre;
};

// Folders are numbered before their children: the tree provider returns RMT_APLA order.
constexpr TNode kTree[] = {
    {0, 1, 0, "N", "Reportes de personal"},          {0, 2, 0, "N", "Certificados"},
    {1, 3, 101, "P", "Listado de empleados"},        {1, 4, 102, "P", "Empleados por selección"},
    {2, 5, 201, "P", "Certificado laboral"},         {2, 6, 0, "N", "Certificados firmados"},
    {6, 7, 202, "P", "Certificado laboral firmado"}, {6, 8, 203, "P", "Constancia firmada"},
};

// One selectable field of the employee query. Tablas declares the aliases that Campo and Relacion
// use, so the three change together: option 7 reads G.NOM_EMPR and therefore needs both tables and
// the join between them.
struct TOption {
  int CodOpci;
  const char *Caption;
  const char *Tipo;
  const char *Tablas;
  const char *Campo;
  const char *Relacion; // nullptr: none
};

constexpr TOption kQbeOptions[] = {
    {1, "Código", "N", "BI_EMPLE E", "E.COD_EMPL", nullptr},
    {2, "Nombre", "C", "BI_EMPLE E", "E.NOM_EMPL", nullptr},
    {3, "Apellido", "C", "BI_EMPLE E", "E.APE_EMPL", nullptr},
    {4, "Cargo", "C", "BI_EMPLE E", "E.CAR_EMPL", nullptr},
    {5, "Salario básico", "N", "BI_EMPLE E", "E.SAL_BASI", nullptr},
    {6, "Fecha de ingreso", "F", "BI_EMPLE E", "E.FEC_INGR", nullptr},
    {7, "Empresa", "C", "BI_EMPLE E, GN_EMPRE G", "G.NOM_EMPR", "E.COD_EMPR = G.COD_EMPR"},
};

// The length of these lists takes part in the choice of each value, so adding or removing an entry
// changes which employee gets which name, surname or post. The multipliers in SeedEmployees share
// no factor with the lengths 20, 20 and 8, so consecutive employees run through a whole list
// before repeating.
constexpr const char *kNombres[] = {"ANDRES",  "BEATRIZ", "CARLOS", "DIANA",   "EDUARDO",
                                    "FABIOLA", "GERMAN",  "HELENA", "IVAN",    "JULIANA",
                                    "KEVIN",   "LAURA",   "MANUEL", "NATALIA", "OSCAR",
                                    "PAOLA",   "RAFAEL",  "SANDRA", "TOMAS",   "VALENTINA"};
constexpr const char *kApellidos[] = {"GOMEZ",   "RODRIGUEZ", "MARTINEZ", "LOPEZ",  "GARCIA",
                                      "PEREZ",   "SANCHEZ",   "RAMIREZ",  "TORRES", "DIAZ",
                                      "VARGAS",  "MORENO",    "CASTRO",   "ROJAS",  "ORTIZ",
                                      "JIMENEZ", "MUÑOZ",     "HERRERA",  "MEDINA", "AGUILAR"};
constexpr const char *kCargos[] = {
    "AUXILIAR ADMINISTRATIVO",    "ANALISTA DE NOMINA", "CONTADOR", "ASISTENTE DE GESTION HUMANA",
    "COORDINADOR DE OPERACIONES", "TECNICO DE SOPORTE", "VENDEDOR", "GERENTE DE AREA"};

// Wraps the index round the length of the array: index 24 in a list of 20 gives element 4.
template <typename T, size_t N> const T &Pick(const T (&pItems)[N], int pInIndex) {
  return pItems[static_cast<size_t>(pInIndex) % N];
}

// A null pointer becomes an invalid QVariant, which keeps "no value" apart from an empty text. The
// literals hold accented letters, hence the UTF-8 decoding.
QVariant Text(const char *pText) {
  return pText == nullptr ? QVariant() : QVariant(QString::fromUtf8(pText));
}

// Company 1 is stored with a logo and without currency words, company 2 with currency words and
// without a logo, so the demo covers both cases. A company that already exists keeps its data.
void SeedCompanies(IStorage &pStorage) {
  TParams first;
  first.Add(QStringLiteral("LOGO"), TFieldType::ftBlob, Logo());
  pStorage.Execute(
      QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, BMP_REPO) "
                     "VALUES (1, 'EMPRESA DEMO S.A.S.', '900123456-7', 'COLOMBIA', :LOGO) "
                     "ON CONFLICT (COD_EMPR) DO NOTHING"),
      first);
  pStorage.Execute(
      QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, UNI_DADE, "
                     "UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO) VALUES (2, 'COMERCIAL ANDINA "
                     "LTDA', '800456789-1', 'COLOMBIA', 'DOLAR', 'DOLARES', 'CENTAVOS', 'USD', "
                     "'U/100') ON CONFLICT (COD_EMPR) DO NOTHING"),
      {});
}

void SeedUsers(IStorage &pStorage, const QString &pStPassword) {
  struct TUser {
    const char *Code;
    const char *Name;
    bool Audit;
    QList<int> Companies;
  };
  const TUser users[] = {{"ADMIN", "Administrador de la demostración", true, {1, 2}},
                         {"CONSULTA", "Usuario de consulta", false, {1}}};
  for (const auto &user : users) {
    TParams key;
    key.Add(QStringLiteral("U"), TFieldType::ftString, QLatin1String(user.Code));
    // An existing user is left untouched: seeding again with another password changes neither the
    // password nor the companies of that user.
    if (!pStorage.Query(QStringLiteral("SELECT 1 FROM ZS_USUA WHERE COD_USUA = :U"), key)
             .Rows.empty())
      continue;
    SaveUser(pStorage, QLatin1String(user.Code), QString::fromUtf8(user.Name), pStPassword,
             user.Audit, user.Companies);
  }
}

// Writes what one company needs to run the templates: folder tree, grants with their definitions,
// query options, document types and the signature. The rows carry the company code, so the method
// runs once for each company.
void SeedCatalogue(IStorage &pStorage, int pInCompany) {
  for (const auto &node : kTree) {
    TParams p;
    p.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
    p.Add(QStringLiteral("A"), TFieldType::ftInteger, node.RmtAnte);
    p.Add(QStringLiteral("R"), TFieldType::ftInteger, node.RmtApla);
    p.Add(QStringLiteral("P"), TFieldType::ftInteger, node.CodPpla);
    p.Add(QStringLiteral("T"), TFieldType::ftString, Text(node.TipApla));
    p.Add(QStringLiteral("N"), TFieldType::ftString, Text(node.Nombre));
    pStorage.Execute(QStringLiteral("INSERT INTO GN_APLAD (COD_EMPR, RMT_ANTE, RMT_APLA, "
                                    "COD_PPLA, TIP_APLA, NOM_APLA) VALUES (:E, :A, :R, :P, :T, "
                                    ":N) ON CONFLICT DO NOTHING"),
                     p);
  }
  // ADMIN may run every template; CONSULTA only 101 of company 1.
  for (const auto &t : kTemplates) {
    // Each grant is a row of its own with its own copy of the definition. Company 1 gets five rows
    // for ADMIN and one for CONSULTA, company 2 gets five, which makes 11 on an empty database.
    QStringList users{QStringLiteral("ADMIN")};
    if (pInCompany == 1 && t.CodPpla == 101)
      users.append(QStringLiteral("CONSULTA"));
    for (const QString &user : users) {
      TParams p;
      p.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
      p.Add(QStringLiteral("U"), TFieldType::ftString, user);
      p.Add(QStringLiteral("P"), TFieldType::ftInteger, t.CodPpla);
      p.Add(QStringLiteral("PLA"), TFieldType::ftBlob, DemoTemplate(t.CodPpla));
      p.Add(QStringLiteral("GENE"), TFieldType::ftFloat, static_cast<double>(t.CodPpla));
      p.Add(QStringLiteral("DGST"), TFieldType::ftString, Text(t.ManDgst));
      p.Add(QStringLiteral("INGD"), TFieldType::ftString, Text(t.ManIngd));
      p.Add(QStringLiteral("ONLI"), TFieldType::ftString, Text(t.ManOnli));
      p.Add(QStringLiteral("KEYS"), TFieldType::ftString, Text(t.KeyFlds));
      p.Add(QStringLiteral("FLWT"), TFieldType::ftString, Text(t.ManFlwt));
      // Code 0 in the table means no document type and is stored as a null.
      p.Add(QStringLiteral("TIPO"), TFieldType::ftSmallint,
            t.CodTipo == 0 ? QVariant() : QVariant(t.CodTipo));
      p.Add(QStringLiteral("NOM"), TFieldType::ftString, Text(t.Nombre));
      p.Add(QStringLiteral("GRAF"), TFieldType::ftString, Text(t.ManGraf));
      p.Add(QStringLiteral("DQBE"), TFieldType::ftString, Text(t.UsaDqbe));
      // On a conflict just the definition and the document type are replaced. A flag, key column
      // or name changed in kTemplates does not reach a database that already holds the grant.
      pStorage.Execute(
          QStringLiteral(
              "INSERT INTO GN_PEPLA (COD_EMPR, COD_USUA, COD_PPLA, PLA_PPLA, COD_GENE, MAN_DGST, "
              "EMA_NOTI, MAN_INGD, MAN_PAKC, MAN_ONLI, KEY_FLDS, MAN_FLWT, COD_TIPO, NOM_PPLA, "
              "MAN_GRAF, USA_DQBE, MAN_FLAD) VALUES (:E, :U, :P, :PLA, :GENE, :DGST, 'N', :INGD, "
              "'N', :ONLI, :KEYS, :FLWT, :TIPO, :NOM, :GRAF, :DQBE, 'N') ON CONFLICT (COD_EMPR, "
              "COD_USUA, COD_PPLA) DO UPDATE "
              "SET PLA_PPLA = excluded.PLA_PPLA, COD_TIPO = excluded.COD_TIPO"),
          p);
    }
  }
  // Each company's selection offers its own employees only.
  const QString propios = QStringLiteral("E.COD_EMPR = %1").arg(pInCompany);
  for (const auto &o : kQbeOptions) {
    TParams p;
    p.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
    p.Add(QStringLiteral("O"), TFieldType::ftInteger, o.CodOpci);
    p.Add(QStringLiteral("N"), TFieldType::ftString, Text(o.Caption));
    p.Add(QStringLiteral("T"), TFieldType::ftString, Text(o.Tipo));
    p.Add(QStringLiteral("TA"), TFieldType::ftString, Text(o.Tablas));
    p.Add(QStringLiteral("C"), TFieldType::ftString, Text(o.Campo));
    // Option 1 needs no join, so its relation column carries the company condition, for example
    // "E.COD_EMPR = 2". A Relacion given to option 1 in kQbeOptions would be ignored here.
    p.Add(QStringLiteral("R"), TFieldType::ftString,
          o.CodOpci == 1 ? QVariant(propios) : Text(o.Relacion));
    pStorage.Execute(QStringLiteral("INSERT INTO GN_DPLAD (COD_EMPR, COD_PPLA, COD_OPCI, NOM_OPCI, "
                                    "TIP_OPCI, NOM_TABL, NOM_CAMP, NOM_RELA, COD_ANTE, TIP_RELA, "
                                    "NOM_REL1) VALUES (:E, 102, :O, :N, :T, :TA, :C, :R, 0, NULL, "
                                    "NULL) ON CONFLICT DO NOTHING"),
                     p);
  }
  for (const auto &t : kDocumentTypes) {
    TParams type;
    type.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
    type.Add(QStringLiteral("U"), TFieldType::ftString, kSeedUser);
    type.Add(QStringLiteral("H"), TFieldType::ftString, kSeedTime);
    type.Add(QStringLiteral("T"), TFieldType::ftSmallint, t.CodTipo);
    type.Add(QStringLiteral("N"), TFieldType::ftString, Text(t.Nombre));
    type.Add(QStringLiteral("I"), TFieldType::ftString, Text(t.TipInfo));
    type.Add(QStringLiteral("D"), TFieldType::ftString, Text(t.ConDocu));
    pStorage.Execute(
        QStringLiteral(
            "INSERT INTO GN_DETID (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_TIPO, NOM_TIPO, "
            "CAL_TIPO, SOP_TIPO, TIP_INFO, MAN_CONT, IND_ACTI, CON_JUAD, CON_DOCU, CON_PROC, "
            "CON_PROT, CON_TECN, CON_ADMO) VALUES (:U, :H, 'A', :E, :T, :N, 'P', 'E', :I, 'S', "
            "'S', 'Ley 594 de 2000, Ley General de Archivos', :D, 'Gestión humana: "
            "certificaciones laborales', 'Expedición de certificados con registro de "
            "generación', 'Documento PDF/A firmado digitalmente', 'Dirección de gestión humana') "
            "ON CONFLICT DO NOTHING"),
        type);
  }
  // Just template 202 gets a signature image, in line with its ManGraf being "S" while the other
  // templates have "N".
  TParams image;
  image.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
  image.Add(QStringLiteral("U"), TFieldType::ftString, kSeedUser);
  image.Add(QStringLiteral("H"), TFieldType::ftString, kSeedTime);
  image.Add(QStringLiteral("G"), TFieldType::ftBlob, Signature());
  pStorage.Execute(QStringLiteral("INSERT INTO GN_GRPLA (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                                  "CAS_CONT, COD_PPLA, GRA_DGST) VALUES (:U, :H, 'A', :E, NULL, "
                                  "202, :G) ON CONFLICT DO NOTHING"),
                   image);
}

// Derives each employee from the index alone, without random numbers. Codes start at company *
// 1000 + 1: 1001 to 1200 for company 1 and 2001 to 2050 for company 2. More than 1000 employees
// would carry company 1 into the codes of company 2.
void SeedEmployees(IStorage &pStorage, int pInCompany, int pInCount) {
  const QDate start(2010, 1, 4);
  for (int i = 0; i < pInCount; ++i) {
    // The first employee of company 1 has n = 0: name 3 (DIANA), surnames 0 and 5 (GOMEZ PEREZ).
    // The first of company 2 has n = 7: name 52 % 20 = 12 (MANUEL), surnames 7 and 26 % 20 = 6
    // (RAMIREZ SANCHEZ).
    const int n = i + (pInCompany - 1) * 7; // companies differ in who works where
    TParams p;
    p.Add(QStringLiteral("E"), TFieldType::ftSmallint, pInCompany);
    p.Add(QStringLiteral("C"), TFieldType::ftFloat, static_cast<double>(pInCompany * 1000 + i + 1));
    p.Add(QStringLiteral("N"), TFieldType::ftString, Text(Pick(kNombres, n * 7 + 3)));
    p.Add(QStringLiteral("A"), TFieldType::ftString,
          QStringLiteral("%1 %2").arg(QString::fromUtf8(Pick(kApellidos, n)),
                                      QString::fromUtf8(Pick(kApellidos, n * 3 + 5))));
    // Gives nine digits that begin with the company: n = 0 in company 1 is 110000000, n = 7 in
    // company 2 is 210055433. With the counts seeded here the remainder never wraps, so the
    // numbers stay distinct.
    p.Add(QStringLiteral("I"), TFieldType::ftString,
          QString::number(10000000 + (n * 7919) % 89999999 + pInCompany * 100000000LL));
    p.Add(QStringLiteral("G"), TFieldType::ftString, Text(Pick(kCargos, n * 5 + 1)));
    // Spreads salaries over 48 steps of 125000, from 1300000 to 7175000; n = 7 gives step 259 % 48
    // = 19, which is 3675000.
    p.Add(QStringLiteral("S"), TFieldType::ftFloat, 1300000.0 + ((n * 37) % 48) * 125000.0);
    // At most 4999 days after the start, so no later than 2023-09-12 and before the audit time
    // kSeedTime.
    p.Add(QStringLiteral("F"), TFieldType::ftDate, start.addDays((n * 97) % 5000));
    // One in ten is inactive: indexes 9, 19 and so on, which makes 20 of 200 and 5 of 50.
    p.Add(QStringLiteral("X"), TFieldType::ftString,
          i % 10 == 9 ? QStringLiteral("I") : QStringLiteral("A"));
    pStorage.Execute(QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, "
                                    "NUM_IDEN, CAR_EMPL, SAL_BASI, FEC_INGR, IND_ACTI) VALUES (:E, "
                                    ":C, :N, :A, :I, :G, :S, :F, :X) ON CONFLICT DO NOTHING"),
                     p);
  }
}

// Reads the first row unchecked, so the statement has to return one even for an empty table, as
// COUNT(*) does.
int CountOf(IStorage &pStorage, const char *pSql) {
  return pStorage.Query(QLatin1String(pSql), {}).Rows.front().at(0).toInt();
}

} // namespace

// A variable that is set but empty counts as not set, so the demo users do not end up with an
// empty password from here.
QString DemoPassword() {
  const QString value = qEnvironmentVariable("ZPLEXAR_DEMO_PASSWORD");
  return value.isEmpty() ? QStringLiteral("zplexar-demo") : value;
}

// Registers the compiled-in resources before opening the path, since resources linked from a
// static library are not registered on their own. Template 101 is read from
// ":/plantillas/101.fr3".
QByteArray DemoTemplate(int pInCodPpla) {
  InitDemoTemplates();
  QFile file(QStringLiteral(":/plantillas/%1.fr3").arg(pInCodPpla));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll();
}

// Companies come first because the grants and employees refer to their codes. An exception on the
// way skips Commit, so no half-filled demo is committed.
TSeedSummary SembrarDemo(IStorage &pStorage, const QString &pStPassword) {
  TTransaction transaction(pStorage);
  SeedCompanies(pStorage);
  SeedUsers(pStorage, pStPassword);
  for (const int company : {1, 2}) {
    SeedCatalogue(pStorage, company);
    SeedEmployees(pStorage, company, company == 1 ? 200 : 50);
  }
  transaction.Commit();
  TSeedSummary summary;
  // These totals cover whole tables, including rows that were there before. Starting from an empty
  // database they are 2 companies, 2 users, 11 templates and 250 employees.
  summary.Companies = CountOf(pStorage, "SELECT COUNT(*) FROM GN_EMPRE");
  summary.Users = CountOf(pStorage, "SELECT COUNT(*) FROM ZS_USUA");
  summary.Templates = CountOf(pStorage, "SELECT COUNT(*) FROM GN_PEPLA");
  summary.Employees = CountOf(pStorage, "SELECT COUNT(*) FROM BI_EMPLE");
  return summary;
}

} // namespace zplexar::server
