// The interface of the PDF signature component: `_PdfDigitalSignatureClass`
// and the ids of the class that serves it (libzplexar_signer.so).
//
// Every method returns a COM result code; on failure the server's description
// is read with GetErrorInfo. Byte results are allocated by the server and freed
// with its FreeMemory; strings are nul-terminated UTF-16. WordBool values are
// -1 (true) and 0 (false). Slots keep this order; append, never reorder.
#pragma once

#include "platform/com/ComObject.h"

#include <cstddef>
#include <cstdint>

namespace zplexar::signer {

using com::HRESULT;

inline constexpr char CLASS_PdfDigitalSignatureClass[] = "{F5F89E95-6E82-4854-A3B9-5C7E2B134A58}";

class _PdfDigitalSignatureClass : public com::IUnknown {
public:
  static constexpr char IID[] = "{3E2A2390-7BE6-4C5C-BD2A-0E2FCD7ADF78}";

  virtual HRESULT ToString(char16_t **ppResult) noexcept = 0;
  virtual HRESULT Equals(_PdfDigitalSignatureClass *pObj, std::int16_t *pResult) noexcept = 0;
  virtual HRESULT GetHashCode(std::int32_t *pResult) noexcept = 0;
  /// The server's full type name.
  virtual HRESULT GetType(char16_t **ppResult) noexcept = 0;
  virtual HRESULT SignPDFDocumentWithX505(const std::uint8_t *pData, std::size_t pDataSize,
                                          std::int32_t *pResult) noexcept = 0;
  virtual HRESULT SignPDFDocumentWithX509(const std::uint8_t *pData, std::size_t pDataSize,
                                          std::uint8_t **ppResult,
                                          std::size_t *pResultSize) noexcept = 0;
  virtual HRESULT SignPDFDocumentWithX509_2(const std::uint8_t *pData, std::size_t pDataSize,
                                            const std::uint8_t *pImage, std::size_t pImageSize,
                                            std::uint8_t **ppResult,
                                            std::size_t *pResultSize) noexcept = 0;
  virtual HRESULT SignPDFDocumentWithX509WithCert(const std::uint8_t *pData, std::size_t pDataSize,
                                                  const std::uint8_t *pImage,
                                                  std::size_t pImageSize, std::int32_t pIndex,
                                                  std::uint8_t **ppResult,
                                                  std::size_t *pResultSize) noexcept = 0;
  virtual HRESULT SignPDFDocumentWithX509WithLoad(const std::uint8_t *pData, std::size_t pDataSize,
                                                  std::int32_t pIndex, std::uint8_t **ppResult,
                                                  std::size_t *pResultSize) noexcept = 0;
  virtual HRESULT get_Location(char16_t **ppResult) noexcept = 0;
  virtual HRESULT put_Location(const char16_t *pValue) noexcept = 0;
  virtual HRESULT get_Reason(char16_t **ppResult) noexcept = 0;
  virtual HRESULT put_Reason(const char16_t *pValue) noexcept = 0;
  virtual HRESULT get_Marca(char16_t **ppResult) noexcept = 0;
  virtual HRESULT put_Marca(const char16_t *pValue) noexcept = 0;
  virtual HRESULT get_UsaMarca(std::int16_t *pResult) noexcept = 0;
  virtual HRESULT put_UsaMarca(std::int16_t pValue) noexcept = 0;
  /// The PDF pData signed inside (PAdES): the same bytes followed by an update
  /// with a signature field whose appearance is the stamp (pImage may be empty)
  /// on the last page. Same certificate as SignPDFDocumentWithX509.
  virtual HRESULT SignPDFDocumentWithPades(const std::uint8_t *pData, std::size_t pDataSize,
                                           const std::uint8_t *pImage, std::size_t pImageSize,
                                           std::uint8_t **ppResult,
                                           std::size_t *pResultSize) noexcept = 0;

protected:
  ~_PdfDigitalSignatureClass() = default;
};

} // namespace zplexar::signer
