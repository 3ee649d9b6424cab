// Run-time library: the exception hierarchy every layer raises.
//
// Every recoverable failure of ZPlexar is an Exception whose message is the
// Spanish text the user reads; the host (or the command line) shows it. A
// subclass exists only where some caller handles that kind differently.
#pragma once

#include <QString>
#include <exception>
#include <string>

namespace zplexar::rtl {

/// Base of every recoverable failure. what() gives the message in UTF-8.
class Exception : public std::exception {
public:
  explicit Exception(QString pStMessage);
  ~Exception() override;

  /// The Spanish message shown to the user.
  const QString &Message() const noexcept { return m_message; }
  /// Replaces the message, keeping the kind (used where a handler renames the failed step).
  void SetMessage(QString pStMessage);
  const char *what() const noexcept override { return m_utf8.c_str(); }

private:
  QString m_message;
  std::string m_utf8;
};

/// A text or variant that cannot be converted to the asked type (number out of range, bad digits).
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

/// A "%" directive of Format that has no matching argument, or an unknown directive.
class EFormatError : public Exception {
public:
  using Exception::Exception;
};

/// An object of the wrong class where a cast was required.
class EInvalidCast : public Exception {
public:
  using Exception::Exception;
};

/// A file that cannot be opened, read or written. ErrorCode() is the system's errno (0 if none).
class EInOutError : public Exception {
public:
  EInOutError(QString pStMessage, int pInErrorCode);
  int ErrorCode() const noexcept { return m_errorCode; }

private:
  int m_errorCode;
};

/// A dataset, provider, statement or connection failure.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

/// The database was held by another process (locked or busy) past the wait:
/// nothing of the step was stored, and the same step may succeed later. A
/// caller tells it from a refusal of the data itself.
class EDatabaseBusy : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

} // namespace zplexar::rtl
