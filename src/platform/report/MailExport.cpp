// The e-mail filter: the attachment is written by another filter into a
// private temporary folder, read back and sent with libcurl's SMTP and MIME
// support; the folder is removed whatever happens.
#include "platform/report/ExportFilters.h"

#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <curl/curl.h>

#include <memory>

namespace zplexar::report {

TfrxMailExport::TfrxMailExport() : TfrxCustomExportFilter(QStringLiteral("frxMailExport")) {}
QString TfrxMailExport::Description() const {
  return QStringLiteral("Correo electrónico");
}

namespace {
// Current wins whenever it is set. Default is only a fallback, so the two can be assigned in
// either order.
struct TMailDialogs {
  TfrxMailDialog Default; // the preview's, from its start-up
  TfrxMailDialog Current; // set for the process; empty: the default
};
// The function-local static is built on first use, so a setter may run during another file's
// static initialisation.
TMailDialogs &MailDialogs() {
  static TMailDialogs dialogs;
  return dialogs;
}
// Returns an empty function when neither dialog was set; Export tests for that before calling it.
TfrxMailDialog MailDialog() {
  return MailDialogs().Current ? MailDialogs().Current : MailDialogs().Default;
}
} // namespace

// Passing an empty function brings the default dialog back.
void SetMailDialog(TfrxMailDialog pDialog) {
  MailDialogs().Current = std::move(pDialog);
}

void SetDefaultMailDialog(TfrxMailDialog pDialog) {
  MailDialogs().Default = std::move(pDialog);
}

QString TfrxMailExport::DoExport(const TfrxPreparedPages &, const QString &pStFileName) {
  // Export() does the work; a mail has no file of its own.
  return pStFileName;
}

namespace {

// Being noreturn, it lets callers such as FirstLineOf carry on after the test without a dummy
// return.
[[noreturn]] void Fail(const QString &pStText) {
  throw rtl::Exception(pStText);
}

// Header texts never carry line breaks: a break would start a header of the
// sender's choosing.
QString OneLine(const QString &pStText) {
  QString t = pStText;
  t.replace(QLatin1Char('\r'), QLatin1Char(' '));
  t.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return t.trimmed();
}

// An RFC 2047 word for a header text that is not plain ASCII.
QByteArray HeaderText(const QString &pStText) {
  // Line breaks go first, since they count as ASCII and would otherwise pass through unencoded.
  // "Año" is the UTF-8 bytes 41 C3 B1 6F and becomes "=?UTF-8?B?QcOxbw==?=".
  const QString t = OneLine(pStText);
  bool ascii = true;
  for (const QChar ch : t) {
    ascii = ascii && ch.unicode() < 0x80;
  }
  return ascii ? t.toLatin1() : "=?UTF-8?B?" + t.toUtf8().toBase64() + "?=";
}

// Splits at commas and semicolons and drops blank pieces, so an empty text gives an empty list,
// which callers must check. The first malformed address throws, and no partial list is returned.
// The pattern bars spaces, quotes and angle brackets, so each returned address can be put between
// < and > as it is.
QStringList Addresses(const QString &pStText) {
  static const QRegularExpression split(QStringLiteral("[,;]"));
  static const QRegularExpression valid(
      QStringLiteral("^[^@\\s<>,;\"]+@[^@\\s<>,;\"]+\\.[^@\\s<>,;\"]+$"));
  QStringList out;
  for (const QString &part : pStText.split(split, Qt::SkipEmptyParts)) {
    const QString address = part.trimmed();
    if (address.isEmpty()) {
      continue;
    }
    if (!valid.match(address).hasMatch()) {
      Fail(QStringLiteral("La dirección de correo '%1' no es válida.").arg(OneLine(address)));
    }
    out << address;
  }
  return out;
}

QString FirstLineOf(const QString &pStFile) {
  QFile file(pStFile);
  if (!file.open(QIODevice::ReadOnly)) {
    Fail(QStringLiteral("No se pudo leer el archivo de la contraseña del correo %1.").arg(pStFile));
  }
  QString line = QString::fromUtf8(file.readLine());
  // A loop, because a Windows line ends in two characters, "\r\n". Spaces are kept, as they may
  // belong to the password.
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) {
    line.chop(1);
  }
  return line;
}

// One deleter serves the three libcurl types: each unique_ptr picks the overload for its pointer.
// Whatever Export has acquired is thereby released when Fail throws.
struct TCurlDeleter {
  void operator()(CURL *p) const { curl_easy_cleanup(p); }
  void operator()(curl_mime *p) const { curl_mime_free(p); }
  void operator()(curl_slist *p) const { curl_slist_free_all(p); }
};

} // namespace

// Settles the settings, shows the dialog if asked, checks what is required, has the other filter
// write the attachment, then sends. False means that the dialog or the inner export returned false
// and nothing was sent; other failures throw. The server settings are copied before the dialog
// opens, so changes it makes to those members do not affect this send, while Address, Subject and
// Lines are read after it.
bool TfrxMailExport::Export(const TfrxPreparedPages &pPages) {
  // The settings, the environment's where it has them.
  QString host = SmtpHost, from = FromAddress, login = Login, password = Password,
          passwordFile = PasswordFile, ca = CaFile;
  int port = SmtpPort;
  TSmtpSecurity security = Security;
  if (UseIniFile) {
    // A variable that is set but empty still replaces a text setting with an empty one. For the
    // port and the security, which go through text, an empty value keeps the member's.
    auto env = [](const char *pName, QString &pStValue) {
      if (qEnvironmentVariableIsSet(pName)) {
        pStValue = qEnvironmentVariable(pName);
      }
    };
    env("ZPLEXAR_SMTP_SERVIDOR", host);
    env("ZPLEXAR_SMTP_REMITENTE", from);
    env("ZPLEXAR_SMTP_USUARIO", login);
    env("ZPLEXAR_SMTP_PASSWORD", password);
    env("ZPLEXAR_SMTP_PASSWORD_FILE", passwordFile);
    env("ZPLEXAR_SMTP_CA", ca);
    QString text;
    env("ZPLEXAR_SMTP_PUERTO", text);
    if (!text.isEmpty()) {
      bool ok = false;
      // toInt reports text such as "25a" through ok; the range test then leaves 1 to 65535.
      port = text.toInt(&ok);
      if (!ok || port <= 0 || port > 65535) {
        Fail(QStringLiteral("El puerto del servidor de correo '%1' no es válido.").arg(text));
      }
    }
    text.clear();
    env("ZPLEXAR_SMTP_SEGURIDAD", text);
    if (!text.isEmpty()) {
      const QString t = text.trimmed().toLower();
      if (t == u"ninguna") {
        security = TSmtpSecurity::None;
      } else if (t == u"starttls") {
        security = TSmtpSecurity::StartTls;
      } else if (t == u"tls") {
        security = TSmtpSecurity::Tls;
      } else {
        Fail(QStringLiteral("La seguridad del correo '%1' no es válida: use ninguna, starttls o "
                            "tls.")
                 .arg(text));
      }
    }
  }
  // The file wins over a password from the member or from the environment, and applies even when
  // UseIniFile is off.
  if (!passwordFile.isEmpty()) {
    password = FirstLineOf(passwordFile);
  }

  // May still be null here; that is refused further down, before anything is written.
  TfrxCustomExportFilter *format = Format ? Format : (Formats.empty() ? nullptr : Formats.front());
  if (ShowExportDialog) {
    if (!MailDialog()) {
      Fail(QStringLiteral("Este programa no tiene la ventana del correo: envíe sin ella."));
    }
    if (!MailDialog()(*this, format)) {
      return false;
    }
  }
  if (host.isEmpty()) {
    Fail(QStringLiteral("No se ha configurado el servidor de correo (ZPLEXAR_SMTP_SERVIDOR)."));
  }
  // An empty sender gives 0 addresses and a list gives several; both end here. A malformed one has
  // already thrown inside Addresses.
  if (Addresses(from).size() != 1) {
    Fail(QStringLiteral("No se ha configurado el remitente del correo (ZPLEXAR_SMTP_REMITENTE)."));
  }
  const QStringList to = Addresses(Address);
  if (to.isEmpty()) {
    Fail(QStringLiteral("Indique la dirección de correo del destinatario."));
  }
  // Choosing this filter as its own attachment format would make Export call itself without end.
  if (!format || format == this) {
    Fail(QStringLiteral("No se ha indicado el formato del adjunto."));
  }

  // The attachment, in a folder only this user can read, gone afterwards.
  QTemporaryDir folder;
  if (!folder.isValid()) {
    Fail(QStringLiteral("No se pudo crear la carpeta temporal del adjunto."));
  }
  // The subject becomes the attachment's file name. Anything but ASCII letters, digits,
  // underscore, hyphen and space turns into an underscore, so "Factura 12/A" gives "Factura 12_A"
  // and no slash can lead out of the folder.
  QString base = OneLine(Subject);
  static const QRegularExpression unsafe(QStringLiteral("[^\\w\\- ]"));
  base.replace(unsafe, QStringLiteral("_"));
  if (base.trimmed().isEmpty()) {
    base = QStringLiteral("reporte");
  }
  // The format object is only borrowed: these three fields are changed for one export and put back
  // on both the normal and the throwing path.
  const bool dialog = format->ShowDialog;
  const QString oldName = format->FileName;
  const QString oldPath = format->DefaultPath;
  format->ShowDialog = false;
  format->FileName = folder.filePath(base.trimmed() + format->DefaultExt());
  format->DefaultPath.clear();
  bool written = false;
  QString attachment;
  try {
    written = format->Export(pPages);
    // Read before FileName is restored, so that if the export changed the name, the changed one is
    // opened.
    attachment = format->FileName;
  } catch (...) {
    format->ShowDialog = dialog;
    format->FileName = oldName;
    format->DefaultPath = oldPath;
    throw;
  }
  format->ShowDialog = dialog;
  format->FileName = oldName;
  format->DefaultPath = oldPath;
  if (!written) {
    return false;
  }
  QFile file(attachment);
  if (!file.open(QIODevice::ReadOnly)) {
    Fail(QStringLiteral("No se pudo leer el adjunto %1.").arg(attachment));
  }
  const QByteArray bytes = file.readAll();
  file.close();

  // Runs once per process and the result is remembered: if it fails, each later export fails too,
  // without trying again.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, TCurlDeleter> curl(initialised ? curl_easy_init() : nullptr);
  if (!curl) {
    Fail(QStringLiteral("No se pudo preparar el envío del correo."));
  }
  CURL *c = curl.get();
  const QByteArray server =
      (security == TSmtpSecurity::Tls ? QByteArray("smtps://") : QByteArray("smtp://")) +
      host.toUtf8() + ':' + QByteArray::number(port);
  curl_easy_setopt(c, CURLOPT_URL, server.constData());
  // CURLUSESSL_ALL makes the transfer fail when the server offers no TLS, instead of going on in
  // plain text.
  if (security == TSmtpSecurity::StartTls) {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  }
  const QByteArray caFile = QFile::encodeName(ca);
  if (!ca.isEmpty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
  }
  const QByteArray user = login.toUtf8();
  const QByteArray secret = password.toUtf8();
  // Without a login no credentials are set, for servers that accept mail unauthenticated.
  if (!login.isEmpty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, secret.constData());
  }
  const QByteArray mailFrom = '<' + from.toUtf8() + '>';
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.constData());
  // libcurl keeps only the pointer to this list, so it must live until the transfer has ended.
  std::unique_ptr<curl_slist, TCurlDeleter> recipients;
  std::vector<QByteArray> keep;
  for (const QString &address : to) {
    keep.push_back('<' + address.toUtf8() + '>');
    // The append returns the same head once the list has an entry. Releasing first keeps reset
    // from freeing the list it is about to hold.
    recipients.reset(curl_slist_append(recipients.release(), keep.back().constData()));
  }
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  // Limits the whole transfer, in seconds; zero or less means 60. The option is variadic and reads
  // a long, hence the cast.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(TimeOut > 0 ? TimeOut : 60));
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

  const QByteArray sender =
      FromName.isEmpty() ? from.toUtf8() : HeaderText(FromName) + " <" + from.toUtf8() + '>';
  std::unique_ptr<curl_slist, TCurlDeleter> headers;
  // libcurl adds the MIME headers itself but not these. The Message-ID joins a fresh UUID to the
  // sender's domain, the text after the first @.
  const QByteArray lines[] = {
      "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1(),
      "From: " + sender,
      "To: " + to.join(QStringLiteral(", ")).toUtf8(),
      "Subject: " + HeaderText(Subject),
      "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' +
          from.section(QLatin1Char('@'), 1).toUtf8() + '>',
  };
  for (const QByteArray &line : lines) {
    headers.reset(curl_slist_append(headers.release(), line.constData()));
  }
  if (ConfirmReading) {
    const QByteArray notify = "Disposition-Notification-To: " + from.toUtf8();
    headers.reset(curl_slist_append(headers.release(), notify.constData()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, TCurlDeleter> mime(curl_mime_init(c));
  curl_mimepart *text = curl_mime_addpart(mime.get());
  const QByteArray body = Lines.toUtf8();
  // The explicit size lets the data hold zero bytes, which matters for the attachment below.
  // libcurl copies the data.
  curl_mime_data(text, body.constData(), static_cast<size_t>(body.size()));
  curl_mime_type(text, "text/plain; charset=UTF-8");
  // Base64 keeps accented text and long lines within what any mail server relays.
  curl_mime_encoder(text, "base64");
  curl_mimepart *part = curl_mime_addpart(mime.get());
  curl_mime_data(part, bytes.constData(), static_cast<size_t>(bytes.size()));
  // Only the last path component, so the recipient does not see the temporary folder.
  const QByteArray name = QFileInfo(attachment).fileName().toUtf8();
  curl_mime_filename(part, name.constData());
  curl_mime_type(part, "application/octet-stream");
  curl_mime_encoder(part, "base64");
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  // Zeroed so that an empty first character shows libcurl gave no detail; the general text for the
  // code is used then.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode result = curl_easy_perform(c);
  if (result != CURLE_OK) {
    const QString why = QString::fromUtf8(error[0] ? error : curl_easy_strerror(result));
    Fail(QStringLiteral("No se pudo enviar el correo por %1:%2: %3").arg(host).arg(port).arg(why));
  }
  return true;
}

} // namespace zplexar::report
