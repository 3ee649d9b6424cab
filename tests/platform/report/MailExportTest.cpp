// The e-mail filter against a local SMTP sink (aiosmtpd, started by the test
// on 127.0.0.1): STARTTLS with a certificate the test makes, authentication,
// the message's headers and text, and the attachment byte for byte.
#include "platform/report/ExportFilters.h"

#include "ReportOutputFixtures.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace zplexar::report {
namespace {

const char *kSink = R"py(
import json, os, socket, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
import email, email.policy

out, mode = sys.argv[1], sys.argv[2]
user, secret = os.environ["SINK_USER"], os.environ["SINK_PASSWORD"]

class Handler:
    count = 0
    async def handle_DATA(self, server, session, envelope):
        base = os.path.join(out, "m%d" % Handler.count)
        Handler.count += 1
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        info = {"from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
                "subject": str(msg["subject"]), "to": str(msg["to"]),
                "authenticated": bool(session.authenticated),
                "tls": session.ssl is not None, "attachments": []}
        body = msg.get_body(("plain",))
        info["text"] = body.get_content() if body else ""
        for part in msg.iter_attachments():
            name = part.get_filename()
            with open(base + "-" + name, "wb") as f:
                f.write(part.get_payload(decode=True))
            info["attachments"].append(name)
        with open(base + ".tmp", "w") as f:
            json.dump(info, f)
        os.rename(base + ".tmp", base + ".json")
        return "250 OK"

def authenticate(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login.decode() == user \
        and data.password.decode() == secret
    return AuthResult(success=ok, handled=False)

s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
options = dict(hostname="127.0.0.1", port=port, authenticator=authenticate,
               auth_require_tls=(mode == "starttls"))
if mode == "starttls":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    options.update(tls_context=context, require_starttls=True)
controller = Controller(Handler(), **options)
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
)py";

// The same interpreter is probed for aiosmtpd and later runs the sink, so what the probe finds
// holds for the sink too.
const QString kPython = QStringLiteral("/usr/bin/python3");

// SetUp prepares the interactor, the certificate and the script but starts no process. A test
// calls StartSink, hands the port to Configure, exports, and then looks at what the sink wrote
// with Received.
class MailExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // A skip returns from SetUp here, before the interactor is replaced. TearDown still runs, so
    // it has to cope with a sink that was not started.
    if (fixtures::Run(kPython, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")})
            .ExitCode != 0) {
      GTEST_SKIP() << "python3-aiosmtpd no está instalado (scripts/setup lo instala)";
    }
    auto scripted = std::make_unique<ui::TScriptedInteractor>();
    // The raw pointer has to be taken before the move, which leaves scripted empty.
    m_interactor = scripted.get();
    ui::SetInteractor(std::move(scripted));
    m_inbox = m_dir.filePath(QStringLiteral("buzon"));
    ASSERT_TRUE(QDir().mkpath(m_inbox));
    m_user = QStringLiteral("nomina@demo.test");
    // A new random password for each test, so finding it in an error text cannot be a coincidence.
    m_secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A certificate for 127.0.0.1 that the test vouches for itself.
    const fixtures::TToolResult cert = fixtures::Run(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
         QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
         QStringLiteral("-keyout"), Path("clave.pem"), QStringLiteral("-out"), Path("cert.pem")});
    ASSERT_EQ(cert.ExitCode, 0) << cert.Err.toStdString();
    QFile script(Path("sumidero.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The file is flushed and closed when script goes out of scope at the end of SetUp, before
    // Python reads it.
    script.write(kSink);
  }
  void TearDown() override {
    // Closing the write channel gives the script's stdin.read() its end of input. It then stops
    // the controller and exits, and the wait has no time limit.
    if (m_sink.state() != QProcess::NotRunning) {
      m_sink.closeWriteChannel();
      m_sink.waitForFinished(-1);
    }
    ui::SetInteractor(nullptr);
  }
  QString Path(const char *pName) const { return m_dir.filePath(QLatin1String(pName)); }

  // Starts the sink; returns its port.
  int StartSink(const QString &pStMode) {
    // A copy of the system environment plus the two variables the script reads at start-up.
    // Without them its os.environ lookups would raise an error and no port would be printed.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SINK_USER"), m_user);
    env.insert(QStringLiteral("SINK_PASSWORD"), m_secret);
    m_sink.setProcessEnvironment(env);
    // The order must match sys.argv in the script: 1 is the inbox, 2 the mode, 3 the certificate
    // and 4 the key.
    m_sink.start(kPython,
                 {Path("sumidero.py"), m_inbox, pStMode, Path("cert.pem"), Path("clave.pem")});
    // Waits for a complete line, not just some bytes. If Python fails to start or dies early the
    // loop ends as well, readLine gives nothing and toInt returns 0, which the tests reject with
    // ASSERT_GT(port, 0).
    while (m_sink.state() != QProcess::NotRunning && !m_sink.canReadLine()) {
      m_sink.waitForReadyRead(-1);
    }
    return QString::fromLatin1(m_sink.readLine()).trimmed().toInt();
  }

  // The n-th message the sink received (the sink writes it before it answers).
  QJsonObject Received(int pInNumber) const {
    // Numbers start at 0 and count the messages of one sink process. A message that did not arrive
    // gives an empty object, so callers check isEmpty or the size of a field first.
    QFile file(m_inbox + QStringLiteral("/m%1.json").arg(pInNumber));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
  }

  // Gives the filter a complete, working setup except for the recipient. The refusal cases start
  // from it and spoil one thing at a time.
  void Configure(TfrxMailExport &pMail, int pInPort) {
    pMail.UseIniFile = false;
    pMail.SmtpHost = QStringLiteral("127.0.0.1");
    pMail.SmtpPort = pInPort;
    pMail.Security = TSmtpSecurity::StartTls;
    pMail.CaFile = Path("cert.pem");
    pMail.FromAddress = m_user;
    pMail.Login = m_user;
    QFile secret(Path("clave-correo.txt"));
    EXPECT_TRUE(secret.open(QIODevice::WriteOnly));
    // The line end is not part of the password. The sink compares the strings exactly, so the
    // login works only if the filter drops it.
    secret.write(m_secret.toUtf8() + "\n");
    secret.close();
    pMail.PasswordFile = secret.fileName();
    // Pointers to the fixture's own filters, which outlive the mail filter of a test. The order
    // matters: index 0 is PDF and index 1 is CSV in the dialog's format list.
    pMail.Formats = {&m_pdf, &m_csv};
  }

  // Holds the script, certificate, key, password file and inbox. As the first of these members it
  // is destroyed last, after the process that uses its files.
  QTemporaryDir m_dir;
  QProcess m_sink;
  QString m_inbox, m_user, m_secret;
  ui::TScriptedInteractor *m_interactor = nullptr; // Not owned.
  TfrxPDFExport m_pdf;
  TfrxCSVExport m_csv;
};

TEST_F(MailExportTest, TheChosenFormatArrivesAttachedOverStartTls) {
  const int port = StartSink(QStringLiteral("starttls"));
  ASSERT_GT(port, 0);
  const TfrxPreparedPages doc = fixtures::Listing({.Rows = 40, .RowsPerPage = 30});
  TfrxMailExport mail;
  Configure(mail, port);
  // Plays the user when the dialog with this object name is shown. The widgets are also looked up
  // by object name, and findChild gives null for an unknown one, so renaming a widget in the
  // dialog breaks this handler.
  m_interactor->OnDialog(QStringLiteral("frxMailExportDialog"), [](QDialog &pDialog) {
    pDialog.findChild<QLineEdit *>(QStringLiteral("EdtPara"))
        ->setText(QStringLiteral("gerencia@demo.test; talento@demo.test"));
    pDialog.findChild<QLineEdit *>(QStringLiteral("EdtAsunto"))
        ->setText(QStringLiteral("Listado de empleados – diciembre"));
    pDialog.findChild<QPlainTextEdit *>(QStringLiteral("MemoMensaje"))
        ->setPlainText(QStringLiteral("Adjunto el listado.\nSaludos."));
    // Index 1 of Formats, the CSV filter.
    pDialog.findChild<QComboBox *>(QStringLiteral("CmbFormato"))->setCurrentIndex(1);
    pDialog.accept();
    return static_cast<int>(QDialog::Accepted);
  });
  ASSERT_TRUE(mail.Export(doc));
  // Exactly one dialog: the chosen format's own dialog must not appear as well.
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_EQ(m_interactor->Shown()[0].Caption, QStringLiteral("Enviar por correo electrónico"));

  const QJsonObject got = Received(0);
  ASSERT_FALSE(got.isEmpty());
  EXPECT_TRUE(got[QStringLiteral("tls")].toBool());
  // The sink insists on STARTTLS but its options do not demand a login, so this flag is what shows
  // that the filter authenticated.
  EXPECT_TRUE(got[QStringLiteral("authenticated")].toBool());
  EXPECT_EQ(got[QStringLiteral("from")].toString(), m_user);
  // The single field "a; b" has become two envelope recipients, without the space after the
  // semicolon.
  EXPECT_EQ(
      got[QStringLiteral("rcpt")].toArray(),
      (QJsonArray{QStringLiteral("gerencia@demo.test"), QStringLiteral("talento@demo.test")}));
  EXPECT_EQ(got[QStringLiteral("subject")].toString(),
            QStringLiteral("Listado de empleados – diciembre"));
  EXPECT_EQ(got[QStringLiteral("text")].toString().trimmed(),
            QStringLiteral("Adjunto el listado.\nSaludos."));
  const QJsonArray attachments = got[QStringLiteral("attachments")].toArray();
  ASSERT_EQ(attachments.size(), 1);
  const QString name = attachments[0].toString();
  EXPECT_TRUE(name.endsWith(QStringLiteral(".csv"))) << name.toStdString();
  // The attachment is the file the CSV filter writes, byte for byte.
  QFile sent(m_inbox + QStringLiteral("/m0-") + name);
  ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
  // A separate filter with its dialog off writes the reference file from the same document.
  TfrxCSVExport csv;
  csv.ShowDialog = false;
  csv.FileName = Path("propio.csv");
  ASSERT_TRUE(csv.Export(doc));
  QFile own(csv.FileName);
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  EXPECT_EQ(sent.readAll(), own.readAll());
  // The CSV filter is left as it was.
  EXPECT_TRUE(m_csv.ShowDialog);
  // The mail filter works with m_csv itself through Formats, so whatever it sets there for the
  // attachment has to be undone after sending.
  EXPECT_TRUE(m_csv.FileName.isEmpty());

  // The PDF format without the dialog: a PDF with the listing.
  mail.ShowExportDialog = false;
  // No address is set here, so this second send relies on the one typed in the dialog having
  // stayed in mail.
  mail.Format = &m_pdf;
  mail.Subject = QStringLiteral("PDF");
  ASSERT_TRUE(mail.Export(doc));
  const QJsonObject pdf = Received(1);
  ASSERT_EQ(pdf[QStringLiteral("attachments")].toArray().size(), 1);
  const QString pdfFile =
      m_inbox + QStringLiteral("/m1-") + pdf[QStringLiteral("attachments")][0].toString();
  // Row 40 is the last of the listing and lies beyond the first 30-row page, so the attachment
  // holds more than the first page.
  EXPECT_TRUE(fixtures::PdfText(pdfFile).contains(fixtures::RowName(40)));
}

TEST_F(MailExportTest, RefusalsAreClearAndSendNothing) {
  const int port = StartSink(QStringLiteral("starttls"));
  ASSERT_GT(port, 0);
  const TfrxPreparedPages doc = fixtures::Listing({.Rows = 3});
  struct TCase {
    const char *Name;
    std::function<void(TfrxMailExport &)> Change;
    QString Message;
  };
  // Message is compared as a prefix, because the text after the port in the last case comes from
  // the failed attempt. In the address case the list is split at the comma and the second entry is
  // refused; its CR and LF each show up as a space, hence the two spaces in 'nadie  Bcc: x'.
  const TCase cases[] = {
      {"sin servidor", [](TfrxMailExport &m) { m.SmtpHost.clear(); },
       QStringLiteral("No se ha configurado el servidor de correo (ZPLEXAR_SMTP_SERVIDOR).")},
      {"dirección inválida",
       [](TfrxMailExport &m) { m.Address = QStringLiteral("gerencia@demo.test, nadie\r\nBcc: x"); },
       QStringLiteral("La dirección de correo 'nadie  Bcc: x' no es válida.")},
      {"sin destinatario", [](TfrxMailExport &m) { m.Address.clear(); },
       QStringLiteral("Indique la dirección de correo del destinatario.")},
      {"contraseña errada",
       [](TfrxMailExport &m) {
         // The file with the right password is cleared too, so that only the wrong one is left to
         // try.
         m.PasswordFile.clear();
         m.Password = QStringLiteral("otra");
       },
       QStringLiteral("No se pudo enviar el correo por 127.0.0.1:%1: ").arg(port)},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TfrxMailExport mail;
    Configure(mail, port);
    mail.ShowExportDialog = false;
    mail.Address = QStringLiteral("gerencia@demo.test");
    c.Change(mail);
    try {
      // A refusal is an exception, not a false result: a normal return fails the case whatever its
      // value.
      mail.Export(doc);
      ADD_FAILURE() << "sent";
    } catch (const rtl::Exception &e) {
      EXPECT_TRUE(e.Message().startsWith(c.Message)) << e.Message().toStdString();
      EXPECT_FALSE(e.Message().contains(m_secret));
    }
  }
  // Cancelling the dialog sends nothing either.
  TfrxMailExport mail;
  Configure(mail, port);
  m_interactor->OnDialog(QStringLiteral("frxMailExportDialog"), [](QDialog &pDialog) {
    pDialog.reject();
    return static_cast<int>(QDialog::Rejected);
  });
  // Cancelling, unlike the refusals above, is reported by false and throws nothing.
  EXPECT_FALSE(mail.Export(doc));
  // Checked once at the end, so it covers the four refusals as well as the cancelled dialog.
  EXPECT_TRUE(QDir(m_inbox).isEmpty());
  // The data module's settings.
  EXPECT_EQ(TfrxMailExport().SmtpPort, 25);
  EXPECT_EQ(TfrxMailExport().TimeOut, 60);
}

} // namespace
} // namespace zplexar::report
