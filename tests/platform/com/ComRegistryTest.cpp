#include "platform/com/ComRegistry.h"

#include "FakeServer.h"

#include "fixtures/ExpectThrow.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zplexar::com {
namespace {

using testing::CLASS_Counter;
using testing::ICounter;

const QString kFake = QStringLiteral(FAKE_SERVER_PATH);
const QString kNoFactory = QStringLiteral(NO_FACTORY_PATH);
const QString kOtherClsid = QStringLiteral("{11111111-2222-4333-8444-555555555555}");

class ComRegistryTest : public ::testing::Test {
protected:
  QString Registry() const { return m_dir.filePath(QStringLiteral("etc/com-registry.json")); }
  void Escribir(const QByteArray &pText) {
    QFile file(Registry());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Registry()).absolutePath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pText);
  }
  QTemporaryDir m_dir;
};

TEST_F(ComRegistryTest, RegisterLookupUnregisterRoundTrip) {
  EXPECT_FALSE(Lookup(CLASS_Counter, Registry())) << "a missing file counts as empty";
  Register(QString::fromLatin1(CLASS_Counter).toLower(), kFake, ICounter::IID, Registry());
  Register(kOtherClsid, kNoFactory, {}, Registry());

  const auto entry = Lookup(CLASS_Counter, Registry());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Library, QFileInfo(kFake).absoluteFilePath());
  EXPECT_EQ(entry->Interface, QString::fromLatin1(ICounter::IID));
  EXPECT_TRUE(Lookup(QString::fromLatin1(CLASS_Counter).toLower(), Registry()))
      << "class ids compare ignoring case";

  Register(CLASS_Counter, kNoFactory, {}, Registry());
  EXPECT_EQ(Lookup(CLASS_Counter, Registry())->Library, QFileInfo(kNoFactory).absoluteFilePath())
      << "registering again replaces the entry";

  EXPECT_TRUE(Unregister(CLASS_Counter, Registry()));
  EXPECT_FALSE(Lookup(CLASS_Counter, Registry()));
  EXPECT_FALSE(Unregister(CLASS_Counter, Registry()));
  EXPECT_TRUE(Lookup(kOtherClsid, Registry())) << "other entries survive";
}

TEST_F(ComRegistryTest, RegisterRefusesBadInputAndKeepsTheFile) {
  Register(kOtherClsid, kFake, {}, Registry());
  QFile file(Registry());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  struct TCase {
    const char *Clsid;
    QString Library;
    QString Message;
  };
  const QString missing = m_dir.filePath(QStringLiteral("nada.so"));
  const TCase cases[] = {
      {"6B0D6C2E-33A1-4D7B-9F0E-1C2D3E4F5A6B", kFake,
       QStringLiteral("El identificador de clase \"6B0D6C2E-33A1-4D7B-9F0E-1C2D3E4F5A6B\" no es "
                      "válido; se espera un GUID entre llaves.")},
      {"{no-es-guid}", kFake,
       QStringLiteral("El identificador de clase \"{no-es-guid}\" no es válido; se espera un GUID "
                      "entre llaves.")},
      {CLASS_Counter, missing, QStringLiteral("No existe la biblioteca %1.").arg(missing)},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Clsid);
    const auto error =
        fixtures::Thrown<EOleSysError>([&] { Register(c.Clsid, c.Library, {}, Registry()); });
    EXPECT_EQ(error.Message(), c.Message);
    EXPECT_EQ(error->Code(), E_INVALIDARG);
  }
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

TEST_F(ComRegistryTest, IllFormedRegistryIsReportedNotOverwritten) {
  Escribir(R"({"classes": []})");
  EXPECT_EQ(fixtures::Thrown<EOleSysError>([&] { Lookup(CLASS_Counter, Registry()); }).Message(),
            QStringLiteral("El registro de clases %1 no es válido: se espera un objeto \"classes\"")
                .arg(Registry()));
  Escribir("{ esto no es json");
  const auto error =
      fixtures::Thrown<EOleSysError>([&] { Register(CLASS_Counter, kFake, {}, Registry()); });
  EXPECT_TRUE(error.Message().startsWith(
      QStringLiteral("El registro de clases %1 no es válido: ").arg(Registry())))
      << error->what();
  QFile file(Registry());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("{ esto no es json"));
}

TEST_F(ComRegistryTest, CreatesObjectsThatFreeThemselvesOnLastRelease) {
  Register(CLASS_Counter, kFake, ICounter::IID, Registry());
  std::shared_ptr<ICounter> first = CreateComObject<ICounter>(CLASS_Counter, Registry());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->LiveObjects(), 1);
  {
    std::shared_ptr<ICounter> second = CreateComObject<ICounter>(CLASS_Counter, Registry());
    std::shared_ptr<ICounter> copy = second;
    EXPECT_EQ(first->LiveObjects(), 2);
  }
  EXPECT_EQ(first->LiveObjects(), 1) << "the last copy released the second object";
  first.reset();
  EXPECT_EQ(CreateComObject<ICounter>(CLASS_Counter, Registry())->LiveObjects(), 1)
      << "the library stays loaded and the first object is gone";
}

TEST_F(ComRegistryTest, CreationFailuresNameTheirCause) {
  const QString notALibrary = m_dir.filePath(QStringLiteral("texto.so"));
  {
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no soy una biblioteca");
  }
  const QString clsid = QString::fromLatin1(CLASS_Counter);

  EXPECT_FALSE(QFileInfo::exists(Registry()));
  auto error =
      fixtures::Thrown<EOleSysError>([&] { CoCreateInstance(clsid, ICounter::IID, Registry()); });
  EXPECT_EQ(error->Code(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(error.Message(),
            QStringLiteral("La clase %1 no está registrada en %2.").arg(clsid, Registry()));

  Register(clsid, notALibrary, {}, Registry());
  error =
      fixtures::Thrown<EOleSysError>([&] { CoCreateInstance(clsid, ICounter::IID, Registry()); });
  EXPECT_EQ(error->Code(), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_TRUE(error.Message().startsWith(
      QStringLiteral("No se pudo cargar la biblioteca %1 de la clase %2: ")
          .arg(notALibrary, clsid)))
      << error->what();

  Register(clsid, kNoFactory, {}, Registry());
  error =
      fixtures::Thrown<EOleSysError>([&] { CoCreateInstance(clsid, ICounter::IID, Registry()); });
  EXPECT_EQ(error->Code(), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(error.Message(), QStringLiteral("La biblioteca %1 no exporta la función "
                                            "zplexar_com_create.")
                                 .arg(QFileInfo(kNoFactory).absoluteFilePath()));

  Register(clsid, kFake, {}, Registry());
  const QString otherIid = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
  error = fixtures::Thrown<EOleSysError>([&] { CoCreateInstance(clsid, otherIid, Registry()); });
  EXPECT_EQ(error->Code(), E_NOINTERFACE);
  EXPECT_EQ(error.Message(),
            QStringLiteral("La biblioteca %1 no pudo crear un objeto de la clase %2 (código "
                           "0x80004002).")
                .arg(QFileInfo(kFake).absoluteFilePath(), clsid));

  Register(kOtherClsid, kFake, {}, Registry());
  error = fixtures::Thrown<EOleSysError>(
      [&] { CoCreateInstance(kOtherClsid, ICounter::IID, Registry()); });
  EXPECT_EQ(error->Code(), CLASS_E_CLASSNOTAVAILABLE) << "the library does not serve that class";
}

TEST_F(ComRegistryTest, RegisterServerAsksTheLibraryWhatItServes) {
  EXPECT_EQ(RegisterServer(kFake, Registry()), QString::fromLatin1(CLASS_Counter));
  const auto entry = Lookup(CLASS_Counter, Registry());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Interface, QString::fromLatin1(ICounter::IID));

  const auto error =
      fixtures::Thrown<EOleSysError>([&] { RegisterServer(kNoFactory, Registry()); });
  EXPECT_EQ(error.Message(), QStringLiteral("La biblioteca %1 no exporta la función "
                                            "zplexar_com_server_info.")
                                 .arg(QFileInfo(kNoFactory).absoluteFilePath()));

  const QString notALibrary = m_dir.filePath(QStringLiteral("texto.so"));
  {
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no soy una biblioteca");
  }
  const auto unloadable =
      fixtures::Thrown<EOleSysError>([&] { RegisterServer(notALibrary, Registry()); });
  EXPECT_EQ(unloadable->Code(), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_TRUE(unloadable.Message().startsWith(
      QStringLiteral("No se pudo cargar la biblioteca %1: ").arg(notALibrary)))
      << unloadable->what();
  EXPECT_EQ(Lookup(CLASS_Counter, Registry())->Library, QFileInfo(kFake).absoluteFilePath())
      << "failures leave the registry as it was";
}

TEST_F(ComRegistryTest, RegistryPathFollowsTheSettings) {
  const QByteArray savedRegistry = qgetenv("ZPLEXAR_COM_REGISTRY");
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("ZPLEXAR_COM_REGISTRY", Registry().toLocal8Bit());
  EXPECT_EQ(RegistryPath(), Registry());
  qputenv("ZPLEXAR_COM_REGISTRY", "");
  qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
  const QString besideProgram =
      QCoreApplication::applicationDirPath() + QStringLiteral("/../etc/com-registry.json");
  if (QFileInfo::exists(besideProgram))
    EXPECT_EQ(RegistryPath(), QDir::cleanPath(besideProgram));
  else
    EXPECT_EQ(RegistryPath(), m_dir.filePath(QStringLiteral("zplexar/com-registry.json")));
  qputenv("ZPLEXAR_COM_REGISTRY", savedRegistry);
  qputenv("XDG_CONFIG_HOME", savedConfig);
}

TEST_F(ComRegistryTest, RegsvrRegistersQueriesAndUnregisters) {
  struct TCase {
    QStringList Args;
    int Exit;
    QString Out;
    QString Err;
  };
  const QString clsid = QString::fromLatin1(CLASS_Counter);
  const QString library = QFileInfo(kFake).absoluteFilePath();
  const TCase cases[] = {
      {{kFake}, 0, QStringLiteral("Clase %1 registrada en %2.\n").arg(clsid, Registry()), {}},
      {{QStringLiteral("-q"), clsid}, 0, library + u'\n', {}},
      {{QStringLiteral("-u"), clsid},
       0,
       QStringLiteral("Clase %1 eliminada de %2.\n").arg(clsid, Registry()),
       {}},
      {{QStringLiteral("-u"), clsid},
       1,
       {},
       QStringLiteral("La clase %1 no estaba registrada en %2.\n").arg(clsid, Registry())},
      {{QStringLiteral("-q"), clsid},
       1,
       {},
       QStringLiteral("La clase %1 no está registrada en %2.\n").arg(clsid, Registry())},
      {{kNoFactory},
       1,
       {},
       QStringLiteral("La biblioteca %1 no exporta la función zplexar_com_server_info.\n")
           .arg(QFileInfo(kNoFactory).absoluteFilePath())},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Args.join(u' ').toStdString());
    QProcess process;
    process.start(QStringLiteral(REGSVR_PATH),
                  QStringList{QStringLiteral("--registry"), Registry()} + c.Args);
    ASSERT_TRUE(process.waitForFinished(-1));
    EXPECT_EQ(process.exitCode(), c.Exit);
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()), c.Out);
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()), c.Err);
  }
}

} // namespace
} // namespace zplexar::com
