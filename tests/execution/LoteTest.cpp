// The batch run ("Generar por registro") of the demo templates on a freshly
// seeded demo database cut down to a few employees: one whole generation per
// record, failures that spare the other records, cancel, retry without a
// second registration, and the online branch signing each record.
#include "execution/LotePlantilla.h"

#include "catalogue/DPlexar.h"
#include "execution/UPlexar.h"
#include "execution/UVerificarDocumento.h"
#include "platform/com/ComRegistry.h"
#include "platform/data/SClientDataSet.h"
#include "platform/framework/SDCOMConnection.h"
#include "platform/framework/SessionGlobals.h"
#include "platform/framework/TZNotas.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"
#include "seed/DemoSeed.h"
#include "server/SqliteStorage.h"
#include "signer/CertificadoFirma.h"
#include "support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zplexar::execution {
namespace {

using E = TResultadoLote::TEstado;

struct TDemo {
  QTemporaryDir Dir;
  QString Db, P12, CaPem, Registry;
  QByteArray CertPassword;
  QString UserPassword;
};
TDemo *g_demo = nullptr;

// The active employees of company 1 the batch covers.
const QStringList kClaves{QStringLiteral("1001"), QStringLiteral("1002"), QStringLiteral("1003"),
                          QStringLiteral("1004")};

class Lote : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    g_demo = new TDemo;
    ASSERT_TRUE(g_demo->Dir.isValid());
    qputenv("ZPLEXAR_PBKDF2_ITERATIONS", "1000");
    g_demo->UserPassword = QUuid::createUuid().toString(QUuid::WithoutBraces);
    g_demo->Db = g_demo->Dir.filePath(QStringLiteral("demo.db"));
    {
      server::TSqliteOptions options;
      options.Create = true;
      auto storage = server::SqliteStorage::Open(g_demo->Db, options);
      server::SembrarDemo(*storage, g_demo->UserPassword);
      // Four records are enough to tell each one's generation from the others'.
      storage->Execute(
          QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL > 1004"), {});
    }
    g_demo->CertPassword = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    g_demo->P12 = g_demo->Dir.filePath(QStringLiteral("firma.p12"));
    g_demo->CaPem = g_demo->Dir.filePath(QStringLiteral("ca.pem"));
    signer::CrearCertificadoDemo(g_demo->P12, g_demo->CertPassword, g_demo->CaPem);
    g_demo->Registry = g_demo->Dir.filePath(QStringLiteral("com-registry.json"));
    com::RegisterServer(QStringLiteral(SIGNER_LIBRARY_PATH), g_demo->Registry);
  }
  static void TearDownTestSuite() {
    delete g_demo;
    g_demo = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_db = m_dir.filePath(QStringLiteral("zplexar.db"));
    ASSERT_TRUE(QFile::copy(g_demo->Db, m_db));
    m_temp = m_dir.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(m_temp));
    for (const char *name : {"TEMP", "ZPLEXAR_COM_REGISTRY", "ZPLEXAR_FIRMA_P12",
                             "ZPLEXAR_FIRMA_PASSWORD", "ZPLEXAR_FIRMA_PASSWORD_FILE"})
      m_savedEnv.emplace_back(name, qEnvironmentVariableIsSet(name)
                                        ? std::optional<QByteArray>(qgetenv(name))
                                        : std::nullopt);
    qputenv("TEMP", m_temp.toLocal8Bit());
    qputenv("ZPLEXAR_COM_REGISTRY", g_demo->Registry.toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_P12", g_demo->P12.toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_PASSWORD", g_demo->CertPassword);
    qunsetenv("ZPLEXAR_FIRMA_PASSWORD_FILE");

    auto interactor = std::make_unique<ui::TScriptedInteractor>();
    m_interactor = interactor.get();
    ui::SetInteractor(std::move(interactor));
    m_interactor->ProgressAnswer = [this](const QString &pStCaption, const QString &pStText) {
      if (pStCaption == QLatin1String("Generar por registro"))
        m_progreso << pStText;
      return !CancelarEn || m_progreso.size() < *CancelarEn;
    };
    m_storage = server::SqliteStorage::Open(m_db, {});

    framework::ResetSessionGlobals();
    framework::gStProtocolo = QStringLiteral("embedded");
    framework::gStAliasCnx = m_db;
    framework::gStParUsu = QStringLiteral("ADMIN");
    framework::gStParPas = g_demo->UserPassword;
    framework::gStParEmp = QStringLiteral("1");
    m_dtm = std::make_unique<catalogue::TDtmPlexar>();
    m_dtm->DataModuleCreate();
    m_form.reset(TFrmPlexar::Crear(m_dtm.get()));
  }

  void TearDown() override {
    m_form.reset();
    m_dtm.reset();
    m_storage.reset();
    ui::SetInteractor(nullptr);
    framework::ResetSessionGlobals();
    for (const auto &[name, value] : m_savedEnv)
      value ? qputenv(name, *value) : qunsetenv(name);
  }

  void Elegir(int pInCodPpla) {
    tree::VirtualStringTree &arbol = *m_form->VirtualStringTree;
    for (tree::PVirtualNode n = arbol.GetFirstInitialized(true); n;
         n = arbol.GetNextInitialized(n, true)) {
      const auto *datos = arbol.GetNodeData<catalogue::TDatosNodo>(n);
      if (datos->TipApla == QLatin1String("P") && datos->CodPpla == pInCodPpla) {
        arbol.SetFocusedNode(n);
        m_form->VirtualStringTreeClick();
        ASSERT_TRUE(m_form->BitBtnAcepta->isEnabled());
        return;
      }
    }
    FAIL() << "template " << pInCodPpla << " not in the tree";
  }

  TResumenLote Generar(int pInCodPpla, const QString &pStCarpeta = QString()) {
    Elegir(pInCodPpla);
    m_progreso.clear();
    m_aceptaDurante.clear();
    return m_form->GenerarPorRegistro(pStCarpeta, [this](const TResultadoLote &) {
      m_aceptaDurante.push_back(m_form->BitBtnAcepta->isEnabled() || m_form->BtnLote->isEnabled());
    });
  }

  QList<QVariantList> Filas(const QString &pStSql) {
    const data::TDataPacket paquete = m_storage->Query(pStSql, {});
    return QList<QVariantList>(paquete.Rows.begin(), paquete.Rows.end());
  }
  QVariant Valor(const QString &pStSql) { return Filas(pStSql).value(0).value(0); }
  void Ejecutar(const QString &pStSql) { m_storage->Execute(pStSql, {}); }
  // Whole generations per record key, from the parameter string each carries.
  int Completas(const QString &pStClave) {
    return Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C' AND PAR_GENE "
                                "LIKE '%;ZP_LOTE_CLAVE=%1;'")
                     .arg(pStClave))
        .toInt();
  }

  // The form is ready for the next run, as after "Aceptar".
  void ExpectLista(int pInCodPpla) {
    EXPECT_TRUE(m_form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(m_form->BtnLote->isEnabled());
    ASSERT_TRUE(m_dtm->QryGnPepla->Active());
    EXPECT_EQ(m_dtm->QryGnPepla->FieldByName(QStringLiteral("COD_PPLA"))->AsInteger(), pInCodPpla);
  }

  // The clerk's locale writes numbers with a comma: a batch run under one
  // locale and retried under the other must read as the same records.
  // pStClave1001 is what the parameter string carries for employee 1001.
  void ReintentoEnOtroLocale(const QString &pStColumna, const QString &pStClave1001) {
    rtl::TFormatSettings &ajustes = rtl::FormatSettings();
    const rtl::TFormatSettings antes = ajustes;
    const auto restaurar = qScopeGuard([&] { ajustes = antes; });
    Ejecutar(QStringLiteral("UPDATE BI_EMPLE SET SAL_BASI = COD_EMPL + 0.25, FEC_INGR = "
                            "DATE('2010-01-04', '+' || (COD_EMPL - 1001) || ' days')"));
    Ejecutar(
        QStringLiteral("UPDATE GN_PEPLA SET KEY_FLDS = '%1' WHERE COD_PPLA = 201").arg(pStColumna));

    ajustes.DecimalSeparator = QLatin1Char('.');
    ajustes.ThousandSeparator = QLatin1Char(',');
    const TResumenLote primero = Generar(201);
    ASSERT_EQ(primero.Cuenta(E::Generado), 4) << primero.Texto().toStdString();
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE PAR_GENE = "
                                   "'P_COD_EMPR=1;P_IND_ACTI=A;ZP_LOTE_CLAVE=%1;'")
                        .arg(pStClave1001))
                  .toInt(),
              1)
        << Valor(QStringLiteral("SELECT GROUP_CONCAT(PAR_GENE, ' / ') FROM ZS_GENE"))
               .toString()
               .toStdString();

    ajustes.DecimalSeparator = QLatin1Char(',');
    ajustes.ThousandSeparator = QLatin1Char('.');
    const TResumenLote reintento = Generar(201);
    EXPECT_EQ(reintento.Cuenta(E::YaRegistrado), 4) << reintento.Texto().toStdString();
    EXPECT_EQ(reintento.Cuenta(E::Generado), 0);
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 4);
    EXPECT_EQ(
        Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE PAR_GENE LIKE '%,%'")).toInt(), 0);
  }

  QTemporaryDir m_dir;
  QString m_db, m_temp;
  std::vector<std::pair<const char *, std::optional<QByteArray>>> m_savedEnv;
  ui::TScriptedInteractor *m_interactor = nullptr;
  std::unique_ptr<server::SqliteStorage> m_storage;
  std::unique_ptr<catalogue::TDtmPlexar> m_dtm;
  std::unique_ptr<TFrmPlexar> m_form;
  QStringList m_progreso;
  std::vector<bool> m_aceptaDurante;   // whether a run could start, as each record ended
  std::optional<qsizetype> CancelarEn; // the progress step whose answer is Cancel
};

TEST_F(Lote, ServerBranchRegistersOneWholeVerifiableGenerationPerRecord) {
  const TResumenLote resumen = Generar(201);

  ASSERT_EQ(resumen.Total, kClaves.size());
  ASSERT_EQ(resumen.Registros.size(), static_cast<size_t>(kClaves.size()));
  EXPECT_EQ(resumen.Cuenta(E::Generado), kClaves.size());
  EXPECT_FALSE(resumen.Cancelado);
  EXPECT_EQ(m_progreso, (QStringList{QStringLiteral("Generando documento 1 de 4"),
                                     QStringLiteral("Generando documento 2 de 4"),
                                     QStringLiteral("Generando documento 3 de 4"),
                                     QStringLiteral("Generando documento 4 de 4")}));
  EXPECT_TRUE(resumen.Texto().startsWith(QStringLiteral("4 generados, 0 fallidos")));
  // No other run can start while the batch goes on.
  EXPECT_EQ(m_aceptaDurante, std::vector<bool>(4, false));

  QSet<int> generaciones;
  for (qsizetype i = 0; i < kClaves.size(); ++i) {
    const QString &clave = kClaves[i];
    SCOPED_TRACE(clave.toStdString());
    const TResultadoLote &r = resumen.Registros[static_cast<size_t>(i)];
    EXPECT_EQ(r.Registro, QStringLiteral("COD_EMPL=") + clave);
    ASSERT_EQ(r.Estado, E::Generado) << r.Motivo.toStdString();
    generaciones.insert(r.Generacion);
    const QString id = QString::number(r.Generacion);
    const QList<QVariantList> gene =
        Filas(QStringLiteral(
                  "SELECT PAR_GENE, EST_GENE, TXT_TRAN, DOC_GENE FROM ZS_GENE WHERE RMT_GENE = ") +
              id);
    ASSERT_EQ(gene.size(), 1);
    EXPECT_EQ(gene[0].at(0).toString(),
              QStringLiteral("P_COD_EMPR=1;P_IND_ACTI=A;ZP_LOTE_CLAVE=%1;").arg(clave));
    EXPECT_EQ(gene[0].at(1).toString(), QStringLiteral("C"));
    EXPECT_EQ(gene[0].at(2).toString(), r.Transaccion);
    // Its own key row, and only its own.
    const QList<QVariantList> claves =
        Filas(QStringLiteral("SELECT KEY_VALU FROM GN_DGPLA WHERE RMT_GENE = ") + id);
    ASSERT_EQ(claves.size(), 1);
    EXPECT_EQ(claves[0].at(0).toString().toDouble(), clave.toDouble());
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DCPLA WHERE RMT_GENE = ") + id).toInt(),
              1);
    // The document is the record's certificate and `verify` finds its generation.
    const QString pdf = m_dir.filePath(clave + QStringLiteral(".pdf"));
    support::WriteFileBytes(gene[0].at(3).toByteArray(), pdf);
    const TVerificacionDocumento v = VerificarDocumento(*m_form->DCOMCnction, pdf, QString());
    EXPECT_TRUE(v.Valido) << v.Texto().toStdString();
    EXPECT_TRUE(v.Texto().contains(QStringLiteral("Generación: ") + id)) << v.Texto().toStdString();
    QProcess texto;
    texto.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(texto.waitForFinished(60000));
    const QString nombre =
        Valor(QStringLiteral("SELECT NUM_IDEN FROM BI_EMPLE WHERE COD_EMPL = ") + clave).toString();
    const QString otro =
        Valor(QStringLiteral("SELECT NUM_IDEN FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL <> %1")
                  .arg(clave))
            .toString();
    const QString leido = QString::fromUtf8(texto.readAllStandardOutput());
    EXPECT_TRUE(leido.contains(nombre)) << leido.toStdString();
    EXPECT_FALSE(leido.contains(otro)) << leido.toStdString();
  }
  EXPECT_EQ(generaciones.size(), kClaves.size());
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), kClaves.size());
  // No dialog waited for anybody, and no temporary PDF stayed behind.
  EXPECT_TRUE(m_interactor->Shown().empty()) << m_interactor->Shown().front().Caption.toStdString();
  EXPECT_TRUE(QDir(m_temp).entryList(QDir::Files).isEmpty());
  ExpectLista(201);
}

TEST_F(Lote, AFailedRecordIsToldTheOthersAreDoneAndARetryRegistersOnlyIt) {
  struct TCaso {
    const char *Nombre;
    const char *Trigger;
    const char *Motivo; // what the failed record's reason says
    int FilasTrasFallo; // generations stored by the first batch
  };
  const TCaso casos[] = {
      // The server refuses the log of 1003: nothing of it is stored.
      {"log",
       "CREATE TRIGGER rechazo BEFORE INSERT ON ZS_GENE WHEN NEW.PAR_GENE LIKE "
       "'%=1003;' BEGIN SELECT RAISE(ABORT, 'registro rechazado'); END",
       "registro rechazado", 3},
      // Its context is refused: the generation stays visibly incomplete.
      {"contexto",
       "CREATE TRIGGER rechazo BEFORE INSERT ON GN_DCPLA WHEN (SELECT PAR_GENE FROM ZS_GENE WHERE "
       "RMT_GENE = NEW.RMT_GENE) LIKE '%=1003;' BEGIN SELECT RAISE(ABORT, 'contexto rechazado'); "
       "END",
       "quedó registrada como incompleta", 4},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    Ejecutar(QStringLiteral("DELETE FROM GN_DGPLA"));
    Ejecutar(QStringLiteral("DELETE FROM GN_DCPLA"));
    Ejecutar(QStringLiteral("DELETE FROM ZS_DOBJ"));
    Ejecutar(QStringLiteral("DELETE FROM ZS_GENE"));
    Ejecutar(QString::fromUtf8(caso.Trigger));

    const TResumenLote primero = Generar(201);
    ASSERT_EQ(primero.Registros.size(), 4u);
    EXPECT_EQ(primero.Cuenta(E::Generado), 3);
    EXPECT_EQ(primero.Cuenta(E::Fallido), 1);
    const TResultadoLote &fallido = primero.Registros[2];
    EXPECT_EQ(fallido.Registro, QStringLiteral("COD_EMPL=1003"));
    EXPECT_EQ(fallido.Estado, E::Fallido);
    EXPECT_TRUE(fallido.Motivo.contains(QString::fromUtf8(caso.Motivo)))
        << fallido.Motivo.toStdString();
    EXPECT_TRUE(primero.Texto().contains(QStringLiteral("COD_EMPL=1003: ")));
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), caso.FilasTrasFallo);
    EXPECT_EQ(Completas(QStringLiteral("1003")), 0);
    ExpectLista(201);

    Ejecutar(QStringLiteral("DROP TRIGGER rechazo"));
    const TResumenLote reintento = Generar(201);
    EXPECT_EQ(reintento.Cuenta(E::YaRegistrado), 3);
    EXPECT_EQ(reintento.Cuenta(E::Generado), 1);
    EXPECT_EQ(reintento.Registros[2].Estado, E::Generado)
        << reintento.Registros[2].Motivo.toStdString();
    for (const TResultadoLote &r : reintento.Registros)
      if (r.Estado == E::YaRegistrado) {
        const auto &antes =
            *std::find_if(primero.Registros.begin(), primero.Registros.end(),
                          [&](const TResultadoLote &p) { return p.Registro == r.Registro; });
        EXPECT_EQ(r.Generacion, antes.Generacion) << r.Registro.toStdString();
      }
    // One new generation, and every record whole exactly once.
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(),
              caso.FilasTrasFallo + 1);
    for (const QString &clave : kClaves)
      EXPECT_EQ(Completas(clave), 1) << clave.toStdString();
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM GN_DGPLA D JOIN ZS_GENE G ON "
                                   "G.RMT_GENE = D.RMT_GENE WHERE G.EST_GENE = 'C'"))
                  .toInt(),
              4);
  }
}

TEST_F(Lote, AKeyRowTheServerRefusesIsToldWithTheRecordThatStands) {
  Ejecutar(QStringLiteral("CREATE TRIGGER rechazo BEFORE INSERT ON GN_DGPLA WHEN "
                          "CAST(NEW.KEY_VALU AS INTEGER) = 1002 BEGIN SELECT RAISE(ABORT, "
                          "'clave rechazada'); END"));
  const TResumenLote resumen = Generar(201);
  ASSERT_EQ(resumen.Cuenta(E::Generado), 4);
  for (const TResultadoLote &r : resumen.Registros) {
    SCOPED_TRACE(r.Registro.toStdString());
    const bool rechazada = r.Registro == QLatin1String("COD_EMPL=1002");
    EXPECT_EQ(r.Advertencias.join(u' ').contains(QStringLiteral("clave rechazada")), rechazada)
        << r.Advertencias.join(u' ').toStdString();
  }
}

TEST_F(Lote, CancelAfterTwoRecordsLeavesExactlyTwoWholeGenerations) {
  CancelarEn = 3; // the clerk presses Cancelar while the second record runs
  const TResumenLote resumen = Generar(201);
  EXPECT_TRUE(resumen.Cancelado);
  ASSERT_EQ(resumen.Registros.size(), 2u);
  EXPECT_EQ(resumen.Cuenta(E::Generado), 2);
  EXPECT_TRUE(
      resumen.Texto().contains(QStringLiteral("Cancelado: 2 registros quedaron sin generar")))
      << resumen.Texto().toStdString();
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 2);
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C'")).toInt(), 2);
  EXPECT_EQ(Completas(QStringLiteral("1001")), 1);
  EXPECT_EQ(Completas(QStringLiteral("1002")), 1);
  ExpectLista(201);

  // Going on where it stopped.
  CancelarEn.reset();
  const TResumenLote resto = Generar(201);
  EXPECT_EQ(resto.Cuenta(E::YaRegistrado), 2);
  EXPECT_EQ(resto.Cuenta(E::Generado), 2);
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C'")).toInt(), 4);
}

TEST_F(Lote, ARetryDoesNotPrepareTheRecordsAlreadyWhole) {
  // Each preparation of the certificate writes its amounts in words.
  int llamadas = 0;
  report::TfrxReport &rpt = m_dtm->frxRptDesign;
  const auto original = rpt.OnUserFunction;
  rpt.OnUserFunction = [&](const QString &pStNombre, QVariantList &pVaParams) {
    ++llamadas;
    return original(pStNombre, pVaParams);
  };
  CancelarEn = 3;
  const TResumenLote primero = Generar(201);
  ASSERT_EQ(primero.Cuenta(E::Generado), 2);
  const int porDos = llamadas;
  ASSERT_GT(porDos, 0);

  CancelarEn.reset();
  llamadas = 0;
  const TResumenLote resto = Generar(201);
  ASSERT_EQ(resto.Registros.size(), 4u);
  EXPECT_EQ(resto.Cuenta(E::Generado), 2);
  EXPECT_EQ(llamadas, porDos); // the two records left, and only them
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(resto.Registros[i].Estado, E::YaRegistrado);
    EXPECT_EQ(resto.Registros[i].Generacion, primero.Registros[i].Generacion);
    EXPECT_EQ(resto.Registros[i].Transaccion, primero.Registros[i].Transaccion);
  }

  llamadas = 0;
  const TResumenLote otraVez = Generar(201);
  EXPECT_EQ(otraVez.Cuenta(E::YaRegistrado), 4);
  EXPECT_EQ(llamadas, 0);
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 4);
  EXPECT_TRUE(QDir(m_temp).entryList(QDir::Files).isEmpty());
}

TEST_F(Lote, ARetryUnderAnotherLocaleFindsTheSameDecimalKeys) {
  ReintentoEnOtroLocale(QStringLiteral("SAL_BASI"), QStringLiteral("1001.25"));
}

TEST_F(Lote, ARetryUnderAnotherLocaleFindsTheSameDateKeys) {
  ReintentoEnOtroLocale(QStringLiteral("FEC_INGR"), QStringLiteral("2010|01|04"));
}

TEST_F(Lote, AQbeTemplateCoversOnlyTheSelectedRecords) {
  Ejecutar(QStringLiteral("UPDATE GN_PEPLA SET USA_DQBE = 'S' WHERE COD_PPLA = 201"));
  Ejecutar(
      QStringLiteral("INSERT INTO GN_DPLAD (COD_EMPR, COD_PPLA, COD_OPCI, NOM_OPCI, TIP_OPCI, "
                     "NOM_TABL, NOM_CAMP, NOM_RELA, COD_ANTE, TIP_RELA, NOM_REL1) SELECT "
                     "COD_EMPR, 201, COD_OPCI, NOM_OPCI, TIP_OPCI, NOM_TABL, NOM_CAMP, "
                     "NOM_RELA, COD_ANTE, TIP_RELA, NOM_REL1 FROM GN_DPLAD WHERE COD_PPLA = 102"));
  m_interactor->OnDialog(QStringLiteral("ZQbeDialog"),
                         framework::RespuestaSeleccionQbe(QStringLiteral("2,4")));
  Elegir(201);
  ASSERT_TRUE(m_form->ZSDBDQbe->Ejecutar());
  QStringList elegidos;
  data::SClientDataSet &dqbe = *m_dtm->QryDQBE;
  for (dqbe.First(); !dqbe.Eof(); dqbe.Next())
    elegidos << QString::number(dqbe.FieldByName(QStringLiteral("COD_EMPL"))->AsInteger());
  ASSERT_EQ(elegidos.size(), 2);

  const TResumenLote resumen = m_form->GenerarPorRegistro(QString(), {});
  QStringList generados;
  for (const TResultadoLote &r : resumen.Registros) {
    EXPECT_EQ(r.Estado, E::Generado) << r.Motivo.toStdString();
    generados << r.Registro.section(QLatin1Char('='), 1);
  }
  elegidos.sort();
  generados.sort();
  EXPECT_EQ(generados, elegidos);
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C'")).toInt(), 2);
}

TEST_F(Lote, OnlineBranchSignsEachRecordIntoTheFolder) {
  const QString carpeta = m_dir.filePath(QStringLiteral("firmados"));
  const TResumenLote resumen = Generar(203, carpeta);
  ASSERT_EQ(resumen.Cuenta(E::Generado), kClaves.size()) << resumen.Texto().toStdString();
  for (qsizetype i = 0; i < kClaves.size(); ++i) {
    SCOPED_TRACE(kClaves[i].toStdString());
    const QString pdf = QDir(carpeta).filePath(QStringLiteral("203-%1.pdf").arg(kClaves[i]));
    EXPECT_EQ(resumen.Registros[static_cast<size_t>(i)].Archivo, pdf + QStringLiteral(".p7z"));
    const QString contenido = m_dir.filePath(QStringLiteral("contenido"));
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
             QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
             pdf + QStringLiteral(".p7z"), QStringLiteral("-CAfile"), g_demo->CaPem,
             QStringLiteral("-out"), contenido});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // What was signed is the record's own document, stamped.
    EXPECT_TRUE(support::ReadFileBytes(contenido).startsWith("%PDF-"));
    QProcess texto;
    texto.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(texto.waitForFinished(60000));
    EXPECT_TRUE(
        QString::fromUtf8(texto.readAllStandardOutput())
            .contains(Valor(QStringLiteral("SELECT NUM_IDEN FROM BI_EMPLE WHERE COD_EMPL = ") +
                            kClaves[i])
                          .toString()));
    EXPECT_TRUE(QFile::exists(PdfFirmadoDentro(pdf)));
  }
  // Signed, not registered: that is the online branch.
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
  ExpectLista(203);
}

TEST_F(Lote, ABatchThatCannotStartSaysWhyAndRunsNothing) {
  struct TCaso {
    int CodPpla;
    const char *Preparar; // SQL on the demo before the batch; may be empty
    const char *Mensaje;
  };
  const TCaso casos[] = {
      {101, "",
       "La plantilla 101 no registra ni firma sus documentos: la generación por registro es para "
       "plantillas de ejecución gestionada"},
      {201, "UPDATE GN_PEPLA SET KEY_FLDS = 'COD_OTRO' WHERE COD_PPLA = 201",
       "La columna clave 'COD_OTRO' no está en la consulta de MASTERDATA_PRINCIPAL"},
      {203, "",
       "La plantilla 203 entrega cada documento firmado en un archivo: indique la carpeta donde "
       "dejarlos"},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.CodPpla);
    if (*caso.Preparar)
      Ejecutar(QString::fromUtf8(caso.Preparar));
    try {
      Generar(caso.CodPpla);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(caso.Mensaje));
    }
    EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE")).toInt(), 0);
    ExpectLista(caso.CodPpla);
  }
}

TEST_F(Lote, TheWindowsButtonFollowsAceptarAndShowsTheSummary) {
  // Beside "Aceptar", covering none of its neighbours.
  m_form->show();
  const QRect lote = m_form->BtnLote->geometry();
  EXPECT_TRUE(m_form->rect().contains(lote));
  for (const QWidget *otro :
       {static_cast<QWidget *>(m_form->BtnVerificar), static_cast<QWidget *>(m_form->BtnRevisar),
        static_cast<QWidget *>(m_form->PnlOkCancel), static_cast<QWidget *>(m_form->NotasZelmar),
        static_cast<QWidget *>(m_form->GroupBox1)})
    EXPECT_FALSE(lote.intersects(otro->geometry())) << otro->objectName().toStdString();
  EXPECT_FALSE(m_form->BtnLote->isEnabled());
  Elegir(201);
  EXPECT_TRUE(m_form->BtnLote->isEnabled());
  m_form->BtnLote->click();
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  const ui::TShownStep &resumen = m_interactor->Shown().front();
  EXPECT_EQ(resumen.Kind, QStringLiteral("message"));
  EXPECT_EQ(resumen.Caption, QStringLiteral("Generar por registro"));
  EXPECT_EQ(resumen.Texts.value(0), QStringLiteral("4 generados, 0 fallidos"));
  EXPECT_EQ(Valor(QStringLiteral("SELECT COUNT(*) FROM ZS_GENE WHERE EST_GENE = 'C'")).toInt(), 4);
  ExpectLista(201);

  // A signing template asks for the folder first; no folder, no batch.
  m_interactor->ClearShown();
  m_progreso.clear();
  Elegir(203);
  m_form->BtnLote->click();
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_EQ(m_interactor->Shown().front().Kind, QStringLiteral("folder"));
  EXPECT_TRUE(m_progreso.isEmpty());
  // With a folder, each record is signed into it and the summary follows.
  m_interactor->ClearShown();
  const QString carpeta = m_dir.filePath(QStringLiteral("ventana"));
  m_interactor->DirectoryAnswer = carpeta;
  Elegir(203);
  m_form->BtnLote->click();
  ASSERT_EQ(m_interactor->Shown().size(), 2u);
  EXPECT_EQ(m_interactor->Shown().back().Texts.value(0), QStringLiteral("4 generados, 0 fallidos"));
  EXPECT_EQ(QDir(carpeta).entryList({QStringLiteral("*.p7z")}, QDir::Files).size(), 4);
  m_interactor->DirectoryAnswer.clear();

  // A batch that cannot start is told, and the form stays usable.
  m_interactor->ClearShown();
  Elegir(101);
  m_form->BtnLote->click();
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_TRUE(m_interactor->Shown().front().Texts.value(0).startsWith(
      QStringLiteral("La plantilla 101 no registra ni firma")));
  ExpectLista(101);
}

TEST(NombreDeRegistro, KeepsOnlySafeCharactersOfTheKey) {
  const struct {
    const char *Clave;
    const char *Nombre;
  } casos[] = {
      {"1001", "201-1001"},
      {"../../etc/passwd", "201-______etc_passwd"},
      {"A B\\C:D", "201-A_B_C_D"},
      {"ÑANDÚ-1_2", "201-_AND_-1_2"},
      {"", "201-"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.Clave);
    EXPECT_EQ(NombreDeRegistro(201, QString::fromUtf8(c.Clave)), QString::fromUtf8(c.Nombre));
  }
  EXPECT_EQ(NombreDeRegistro(201, QString(200, QLatin1Char('9'))).size(), 80);
}

} // namespace
} // namespace zplexar::execution
