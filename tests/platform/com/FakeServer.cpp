#include "FakeServer.h"

#include <atomic>
#include <cstring>
#include <strings.h>

namespace {

using namespace zplexar::com;
using zplexar::com::testing::ICounter;

std::atomic<std::int32_t> g_live{0};

class TCounter final : public ICounter {
public:
  TCounter() { ++g_live; }
  HRESULT QueryInterface(const char *, void **ppv) noexcept override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() noexcept override { return ++m_refs; }
  std::uint32_t Release() noexcept override {
    const std::uint32_t refs = --m_refs;
    if (refs == 0)
      delete this;
    return refs;
  }
  HRESULT GetErrorInfo(char16_t **ppText) noexcept override {
    *ppText = nullptr;
    return S_FALSE;
  }
  void FreeMemory(void *) noexcept override {}
  std::int32_t LiveObjects() noexcept override { return g_live; }

private:
  ~TCounter() { --g_live; }
  std::atomic<std::uint32_t> m_refs{1};
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT
zplexar_com_create(const char *pClsid, const char *pIid, void **ppv) {
  *ppv = nullptr;
  if (strcasecmp(pClsid, zplexar::com::testing::CLASS_Counter) != 0)
    return CLASS_E_CLASSNOTAVAILABLE;
  if (strcasecmp(pIid, ICounter::IID) != 0)
    return E_NOINTERFACE;
  *ppv = static_cast<IUnknown *>(new TCounter());
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT
zplexar_com_server_info(const char **ppClsid, const char **ppIid) {
  *ppClsid = zplexar::com::testing::CLASS_Counter;
  *ppIid = ICounter::IID;
  return S_OK;
}
