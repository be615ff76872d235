#include "bench/Exchanger.h"

CHttpExchanger::CHttpExchanger(const ServerUrl& url, std::chrono::seconds timeout)
    : client_(url, ClientSecurity{}, timeout) {}

HRESULT CHttpExchanger::Open(const std::string& name, TransceiverHandle* handle) {
  OpenedItem item;
  const HRESULT hr = client_.Open(name, &item);
  *handle = item.handle;
  return hr;
}

HRESULT CHttpExchanger::Stat(TransceiverHandle handle) {
  ItemStat stat;
  return client_.Stat(handle, &stat);
}

HRESULT CHttpExchanger::Echo(TransceiverHandle handle, const std::string& payload) {
  std::string echoed;
  const HRESULT hr = client_.Echo(handle, payload, &echoed);
  // A failed exchange keeps its own code; E_FAIL replaces only a success whose bytes came back
  // different.
  return Succeeded(hr) && echoed != payload ? E_FAIL : hr;
}

HRESULT CHttpExchanger::Read(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length, std::uint64_t* got) {
  std::string data;
  const HRESULT hr = client_.Read(handle, offset, length, &data);
  *got = data.size();
  return hr;
}

HRESULT CInProcessExchanger::Open(const std::string& name, TransceiverHandle* handle) {
  const std::string reply = Post(BuildOpenRequest(name));
  // Checked before the fields are read at fixed offsets, which would otherwise run past a short
  // reply; `*handle` then stays unset.
  if (reply.size() < kReplyHeaderSize) return E_FAIL;
  *handle = ReadField32(reply.data(), kReplyHandleOffset);
  return static_cast<HRESULT>(ReadField32(reply.data(), kReplyResultOffset));
}

HRESULT CInProcessExchanger::Stat(TransceiverHandle handle) {
  return Post(BuildStatRequest(handle)).size() == kReplyHeaderSize + kStatRecordSize ? S_OK : E_FAIL;
}

HRESULT CInProcessExchanger::Echo(TransceiverHandle handle, const std::string& payload) {
  return Post(BuildEchoRequest(handle, payload)).size() == kReplyHeaderSize + payload.size() ? S_OK : E_FAIL;
}

HRESULT CInProcessExchanger::Read(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length,
                                  std::uint64_t* got) {
  const std::string reply = Post(BuildReadRequest(handle, offset, length));
  if (reply.size() < kReplyHeaderSize) return E_FAIL;
  *got = reply.size() - kReplyHeaderSize;
  return S_OK;
}

HRESULT CInProcessExchanger::Close(TransceiverHandle handle) {
  // Success here is a reply with no bytes at all, not even a header.
  return Post(BuildCloseRequest(handle)).empty() ? S_OK : E_FAIL;
}

std::string CInProcessExchanger::Post(const std::string& body) {
  // The body goes in before Reset hands the request to the extension. One request object serves
  // every call, so calls on one exchanger must not overlap.
  request_.SetBody(body);
  extension_.HttpExtensionProc(request_.Reset());
  return request_.ResponseBody();
}
