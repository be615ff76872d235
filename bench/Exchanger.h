// The exchange partner of a load program's thread: kobsrv-host over HTTP, or
// the extension in the same process driven through a bench request. Both
// answer alike, so one run can be made against either.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/BenchRequest.h"
#include "client/ExchangeClient.h"
#include "client/ServerUrl.h"
#include "service/KOBSrvExtension.h"

class IExchanger {
 public:
  virtual ~IExchanger() = default;
  // Each returns the exchange's result; one whose reply is not what was asked
  // for (an echo that differs, a reply shorter than its header) is E_FAIL.
  virtual HRESULT Open(const std::string& name, TransceiverHandle* handle) = 0;
  virtual HRESULT Stat(TransceiverHandle handle) = 0;
  virtual HRESULT Echo(TransceiverHandle handle, const std::string& payload) = 0;
  // Up to `length` bytes at `offset`; `got` says how many came back.
  virtual HRESULT Read(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length, std::uint64_t* got) = 0;
  virtual HRESULT Close(TransceiverHandle handle) = 0;
  // What went wrong last, where the partner can say more than the code.
  virtual std::string LastError() const { return {}; }
};

// One connection of its own (reopened when the host drops it).
class CHttpExchanger final : public IExchanger {
 public:
  explicit CHttpExchanger(const ServerUrl& url, std::chrono::seconds timeout = std::chrono::seconds(30));

  HRESULT Open(const std::string& name, TransceiverHandle* handle) override;
  HRESULT Stat(TransceiverHandle handle) override;
  HRESULT Echo(TransceiverHandle handle, const std::string& payload) override;
  HRESULT Read(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length, std::uint64_t* got) override;
  HRESULT Close(TransceiverHandle handle) override { return client_.Close(handle); }
  std::string LastError() const override { return client_.LastError(); }
  // Connections made so far, the first included.
  unsigned Connections() const { return client_.ConnectionCount(); }

 private:
  CExchangeClient client_;
};

// One per thread, all sharing one extension, which must outlive them.
class CInProcessExchanger final : public IExchanger {
 public:
  explicit CInProcessExchanger(CKOBSrvExtension& extension) : extension_(extension) {}

  HRESULT Open(const std::string& name, TransceiverHandle* handle) override;
  HRESULT Stat(TransceiverHandle handle) override;
  HRESULT Echo(TransceiverHandle handle, const std::string& payload) override;
  HRESULT Read(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length, std::uint64_t* got) override;
  HRESULT Close(TransceiverHandle handle) override;

 private:
  // The reply bytes of one POST to "ReceiveData" (after the "\r\n" that ends the head).
  std::string Post(const std::string& body);

  CKOBSrvExtension& extension_;
  CBenchRequest request_{"POST", "ReceiveData"};
};
