#include "platform/rtl/Exception.h"

#include <utility>

namespace zplexar::rtl {

Exception::Exception(QString pStMessage)
    : m_message(std::move(pStMessage)), m_utf8(m_message.toStdString()) {}

Exception::~Exception() = default;

void Exception::SetMessage(QString pStMessage) {
  m_message = std::move(pStMessage);
  m_utf8 = m_message.toStdString();
}

EInOutError::EInOutError(QString pStMessage, int pInErrorCode)
    : Exception(std::move(pStMessage)), m_errorCode(pInErrorCode) {}

} // namespace zplexar::rtl
