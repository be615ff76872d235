#include "host/RequestBody.h"

#include <algorithm>
#include <cstring>

#include <boost/system/error_code.hpp>

#include "host/ByteBudget.h"
#include "host/HostOptions.h"
#include "platform/isapi.h"

namespace {

// What lpbData points to when no byte is handed over: never null, so a module
// may copy zero bytes from it.
const BYTE kNoBytes[1] = {0};
// The first memory a body gets; it doubles from there.
constexpr std::size_t kFirstBlock = 4096;
// A kept connection holds on to this much of its last body's memory.
constexpr std::size_t kKeptMemory = 4096;

}  // namespace

boost::system::error_code CRequestBody::NoRoom() {
  return boost::system::errc::make_error_code(boost::system::errc::no_buffer_space);
}

CRequestBody::CRequestBody(const CHostOptions& options, CHostBudgets& budgets) : options_(options), budgets_(budgets) {}

CRequestBody::~CRequestBody() {
  Release();
  budgets_.bodyMemory.Give(memoryTaken_);
}

void CRequestBody::Begin(std::optional<std::uint64_t> length) {
  Release();
  chunked_ = !length;
  length_ = length.value_or(0);
}

bool CRequestBody::Append(const char* data, std::size_t size) {
  if (discard_ || size == 0) return true;
  // Once bytes went to the file, the rest follows them there.
  if (!file_.IsOpen() && Grow(memory_.size() + size)) {
    memory_.insert(memory_.end(), data, data + size);
  } else if (!AppendToFile(data, size)) {
    return false;
  }
  received_ += size;
  return true;
}

bool CRequestBody::Grow(std::size_t needed) {
  if (needed <= memory_.capacity()) return true;
  if (needed > options_.bodyMemory) return false;
  std::size_t capacity = std::max(needed, std::max(kFirstBlock, memory_.capacity() * 2));
  capacity = std::min<std::size_t>(capacity, options_.bodyMemory);
  if (!chunked_) capacity = std::max(needed, std::min<std::size_t>(capacity, length_));
  std::size_t more = capacity > memoryTaken_ ? capacity - memoryTaken_ : 0;
  if (!budgets_.bodyMemory.TryTake(more)) return false;
  memoryTaken_ += more;
  memory_.reserve(capacity);
  return true;
}

bool CRequestBody::AppendToFile(const char* data, std::size_t size) {
  if (!budgets_.tempSpace.TryTake(size)) return false;
  if (!file_.IsOpen()) {
    fileStart_ = memory_.size();
    fileBytes_ = 0;
    // The name goes at once: the bytes are this request's alone.
    if (!file_.Create(TempDirectory(options_), "kobsrv-body-") || !file_.Unlink()) {
      file_.Close();
      budgets_.tempSpace.Give(size);
      return false;
    }
  }
  if (!file_.WriteAt(fileBytes_, data, size)) {
    budgets_.tempSpace.Give(size);
    return false;
  }
  fileBytes_ += size;
  return true;
}

bool CRequestBody::PrepareForModule(std::size_t readAhead) {
  position_ = 0;
  available_ = 0;
  if (chunked_) return true;
  std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(readAhead, received_));
  if (memory_.size() < wanted) {
    // The host's budget was spent before these bytes came: the control block
    // must have them all the same, for as long as the call lasts.
    std::size_t missing = wanted - memory_.size();
    std::size_t at = memory_.size();
    budgets_.bodyMemory.Take(wanted > memoryTaken_ ? wanted - memoryTaken_ : 0);
    memoryTaken_ = std::max(memoryTaken_, wanted);
    memory_.resize(wanted);
    for (std::size_t done = 0; done < missing;) {
      long n = file_.ReadAt(at + done - fileStart_, memory_.data() + at + done, missing - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
  }
  available_ = wanted;
  position_ = wanted;
  return true;
}

const BYTE* CRequestBody::Available() const {
  return available_ ? reinterpret_cast<const BYTE*>(memory_.data()) : kNoBytes;
}

DWORD CRequestBody::TotalBytes() const { return chunked_ ? HSE_UNKNOWN_LENGTH : static_cast<DWORD>(length_); }

bool CRequestBody::Read(void* out, DWORD& size) {
  std::uint64_t left = received_ - position_;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  size = 0;
  if (want == 0) return true;
  if (position_ < memory_.size()) {
    std::size_t n = std::min<std::size_t>(want, memory_.size() - position_);
    std::memcpy(out, memory_.data() + position_, n);
    position_ += n;
    size = static_cast<DWORD>(n);
    return true;
  }
  long n = file_.ReadAt(position_ - fileStart_, out, want);
  if (n <= 0) return false;
  position_ += static_cast<std::uint64_t>(n);
  size = static_cast<DWORD>(n);
  return true;
}

void CRequestBody::Release() {
  if (file_.IsOpen()) {
    file_.Close();
    budgets_.tempSpace.Give(fileBytes_);
  }
  fileBytes_ = fileStart_ = 0;
  memory_.clear();
  if (memory_.capacity() > kKeptMemory) {
    std::vector<char>().swap(memory_);
    budgets_.bodyMemory.Give(memoryTaken_);
    memoryTaken_ = 0;
  }
  received_ = length_ = 0;
  available_ = 0;
  position_ = 0;
  discard_ = false;
}
