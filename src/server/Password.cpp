#include "server/Password.h"

#include "platform/rtl/Exception.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace zplexar::server {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

int EnvPositive(const char *pName, int pInDefault, bool pBoZeroAllowed) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(pName, &ok);
  if (!ok || value < 0 || (value == 0 && !pBoZeroAllowed))
    return pInDefault;
  return value;
}

QByteArray Derive(const QString &pStPassword, const QByteArray &pSalt, int pInIterations,
                  int pInLength) {
  const QByteArray secret = pStPassword.toUtf8();
  QByteArray out(pInLength, '\0');
  if (PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char *>(pSalt.constData()),
                        static_cast<int>(pSalt.size()), pInIterations, EVP_sha256(), pInLength,
                        reinterpret_cast<unsigned char *>(out.data())) != 1)
    throw rtl::Exception(QStringLiteral("No se pudo calcular la huella de la contraseña"));
  return out;
}

} // namespace

int DefaultPbkdf2Iterations() {
  return EnvPositive("ZPLEXAR_PBKDF2_ITERATIONS", 600000, false);
}

TPasswordHash HashPassword(const QString &pStPassword, int pInIterations) {
  TPasswordHash result;
  result.Iterations = std::max(pInIterations, 1);
  result.Salt = QByteArray(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(result.Salt.data()), kSaltBytes) != 1)
    throw rtl::Exception(QStringLiteral("No se pudo generar la sal de la contraseña"));
  result.Hash = Derive(pStPassword, result.Salt, result.Iterations, kHashBytes);
  return result;
}

bool VerifyPassword(const QString &pStPassword, const TPasswordHash &pStored) {
  if (pStored.Hash.isEmpty() || pStored.Salt.isEmpty() || pStored.Iterations < 1)
    return false;
  const QByteArray candidate =
      Derive(pStPassword, pStored.Salt, pStored.Iterations, static_cast<int>(pStored.Hash.size()));
  return CRYPTO_memcmp(candidate.constData(), pStored.Hash.constData(),
                       static_cast<size_t>(candidate.size())) == 0;
}

int LoginDelayMs(int pInFailures, int pInBaseMs, int pInMaxMs) {
  if (pInFailures <= 0 || pInBaseMs <= 0)
    return 0;
  qint64 delay = pInBaseMs;
  for (int i = 1; i < pInFailures && delay < pInMaxMs; ++i)
    delay *= 2;
  return static_cast<int>(std::min<qint64>(delay, pInMaxMs));
}

int LoginDelayBaseMs() {
  return EnvPositive("ZPLEXAR_LOGIN_DELAY_MS", 250, true);
}
int LoginDelayMaxMs() {
  return EnvPositive("ZPLEXAR_LOGIN_DELAY_MAX_MS", 8000, true);
}

} // namespace zplexar::server
