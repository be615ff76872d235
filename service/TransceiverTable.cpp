/*
 * Keeps the open transceivers in a map by handle and threads the same entries on a list in order
 * of last use, so that expiry only has to look at the old end. Operations that may change the
 * table take the lock, read the clock and give entries up through Erase, which keeps the map, the
 * list, the openers' usage and the totals in step. The uses Erase returns go to the caller or its
 * release list, so they end after the lock is dropped.
 */
#include "service/TransceiverTable.h"

#include <algorithm>
#include <new>

#include "Server/ItemPlugin.h"
#include "platform/Random.h"

namespace {

// Attempts before giving up on finding an unused random handle; with 2^32
// values and the table at its cap a draw rarely collides.
constexpr int kHandleDraws = 16;

}  // namespace

CReleaseList::~CReleaseList() = default;

CTransceiverTable::CTransceiverTable(const TransceiverLimits& limits, Now now) : limits_(limits), now_(now) {}

CTransceiverTable::~CTransceiverTable() {
  for (auto& [handle, entry] : open_) {
    // Must come before Unuse, which may end the last use and would then call into a library that
    // is gone.
    entry.slot->Abandon();
    entry.slot->Unuse();
  }
}

std::size_t CTransceiverTable::QuotaOf(const Opener& opener) const {
  return opener.authenticated ? limits_.perUser : limits_.perAddress;
}

bool CTransceiverTable::Expired(const Entry& entry, Clock::time_point now) const {
  return limits_.idle.count() > 0 && now - entry.lastUse >= limits_.idle;
}

bool CTransceiverTable::ReleaseOldestExpired(Clock::time_point now, CReleaseList* released) {
  // The list is in order of lastUse, so when its oldest entry has not expired, none has. A full
  // `released` also gives false, which ends the callers' loops.
  if (oldest_ == nullptr || released->Full() || !Expired(*oldest_, now)) return false;
  released->Add(Erase(open_.find(oldest_->handle)));
  return true;
}

HRESULT CTransceiverTable::CheckRoom(const Opener& opener, CReleaseList* released) {
  std::lock_guard<std::mutex> guard(lock_);
  // Read under the lock, so that the order of use is the order of the times.
  const Clock::time_point now = now_();
  // The answer holds only while the lock does: another thread may take the room afterwards, so Add
  // checks again.
  return CheckRoomLocked(opener, now, released);
}

HRESULT CTransceiverTable::CheckRoomLocked(const Opener& opener, Clock::time_point now, CReleaseList* released) {
  // Entries expire from the longest unused on: an opener's expired ones come
  // before its live ones, after others that have expired too.
  for (;;) {
    // Looked up anew on each turn, because giving up an opener's last entry erases its record and
    // would leave an older iterator dangling.
    const auto owner = openers_.find(opener.key);
    if (owner == openers_.end() || owner->second.open < QuotaOf(opener)) break;
    if (!ReleaseOldestExpired(now, released)) return SRV_E_CLIENT_QUOTA;
  }
  while (open_.size() >= limits_.total) {
    if (!ReleaseOldestExpired(now, released)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CTransceiverTable::Add(IItemTransceiver* transceiver, const Opener& opener, std::uint64_t heldBytes,
                               TransceiverHandle* handle, CReleaseList* released, CRITICAL_SECTION* serial,
                               int plugin) {
  *handle = 0;
  std::lock_guard<std::mutex> guard(lock_);
  const Clock::time_point now = now_();
  const HRESULT room = CheckRoomLocked(opener, now, released);
  if (Failed(room)) return room;
  const auto owner = openers_.find(opener.key);
  const std::uint64_t ownerBytes = owner == openers_.end() ? 0 : owner->second.heldBytes;
  // Subtracting from the limit avoids the overflow a sum could have, and the min keeps the
  // difference from wrapping. With 32 MiB allowed and 30 held, 2 more pass and 3 are refused.
  if (heldBytes > limits_.heldBytesPerOpener - std::min(ownerBytes, limits_.heldBytesPerOpener)) {
    return SRV_E_CLIENT_QUOTA;
  }
  while (heldBytes > limits_.heldBytes - std::min(heldBytes_, limits_.heldBytes)) {
    if (!ReleaseOldestExpired(now, released)) return E_OUTOFMEMORY;
  }

  TransceiverHandle drawn = 0;
  // In `drawn`, 0 means nothing found yet; as it is no valid handle, a drawn 0 is thrown away like
  // a taken one.
  for (int draw = 0; draw < kHandleDraws && drawn == 0; ++draw) {
    TransceiverHandle candidate = 0;
    if (!FillRandom(&candidate, sizeof candidate)) return E_OUTOFMEMORY;
    if (candidate != 0 && open_.count(candidate) == 0) drawn = candidate;
  }
  if (drawn == 0) return E_OUTOFMEMORY;

  Openers::iterator entryOwner;
  try {
    // Done only now, since the expiry above can erase this opener's record. A new record has
    // `open` at 0, which tells the failure path below that it may remove it.
    entryOwner = openers_.try_emplace(std::string(opener.key)).first;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto* slot = new (std::nothrow) CTransceiverSlot(transceiver, serial, plugin);
  Entry* entry = nullptr;
  try {
    if (slot == nullptr) throw std::bad_alloc();
    entry = &open_.try_emplace(drawn).first->second;
  } catch (const std::bad_alloc&) {
    if (slot != nullptr) {
      // The caller keeps its reference: the slot goes without a call.
      slot->Abandon();
      slot->Unuse();
    }
    if (entryOwner->second.open == 0) openers_.erase(entryOwner);
    return E_OUTOFMEMORY;
  }
  // Nothing from here on can fail, so the list and the counts change together. The pointers kept
  // to map elements survive a rehash.
  entry->handle = drawn;
  entry->slot = slot;
  entry->opener = &*entryOwner;
  entry->heldBytes = heldBytes;
  entry->lastUse = now;
  Link(entry);
  ++entryOwner->second.open;
  entryOwner->second.heldBytes += heldBytes;
  heldBytes_ += heldBytes;
  ++PluginCount(plugin);
  *handle = drawn;
  return S_OK;
}

CTransceiverUse CTransceiverTable::Find(TransceiverHandle handle, std::string_view openerKey, CReleaseList* released) {
  std::lock_guard<std::mutex> guard(lock_);
  const Clock::time_point now = now_();
  const auto found = open_.find(handle);
  if (found == open_.end() || found->second.opener->first != openerKey) return {};
  Entry& entry = found->second;
  if (Expired(entry, now)) {
    // When the list is full the entry stays for a later call, but it is answered as gone all the
    // same.
    if (!released->Full()) released->Add(Erase(found));
    return {};
  }
  entry.lastUse = now;
  Unlink(&entry);
  Link(&entry);
  // Taken under the lock, while the table's own use still keeps the slot alive; a close on another
  // thread could end that use right after.
  entry.slot->Use();
  return CTransceiverUse(entry.slot);
}

CTransceiverUse CTransceiverTable::Remove(TransceiverHandle handle, std::string_view openerKey,
                                          CReleaseList* released) {
  std::lock_guard<std::mutex> guard(lock_);
  const Clock::time_point now = now_();
  const auto found = open_.find(handle);
  if (found == open_.end() || found->second.opener->first != openerKey) return {};
  if (Expired(found->second, now)) {
    if (!released->Full()) released->Add(Erase(found));
    return {};
  }
  return Erase(found);
}

void CTransceiverTable::Tick(CReleaseList* released) {
  // fetch_add returns the old count, so with kSweepEvery at 16 the 16th, 32nd and 48th calls
  // sweep.
  if ((ticks_.fetch_add(1, std::memory_order_relaxed) + 1) % kSweepEvery != 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  const Clock::time_point now = now_();
  for (std::size_t i = 0; i < kSweepBatch && ReleaseOldestExpired(now, released); ++i) {
  }
}

CTransceiverTable::Census CTransceiverTable::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  Census census;
  // Read under one lock, the per-plug-in counts and `other` add up to `open`.
  census.open = open_.size();
  census.heldBytes = heldBytes_;
  for (std::size_t i = 0; i < kStatisticsPlugins; ++i) census.byPlugin[i] = byPlugin_[i];
  census.other = otherPlugins_;
  return census;
}

std::size_t CTransceiverTable::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return open_.size();
}

std::uint64_t CTransceiverTable::heldBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return heldBytes_;
}

std::uint64_t& CTransceiverTable::PluginCount(int plugin) {
  if (plugin < 0 || static_cast<std::size_t>(plugin) >= kStatisticsPlugins) return otherPlugins_;
  return byPlugin_[plugin];
}

// Needs lock_ held and a valid iterator, which is dead afterwards.
CTransceiverUse CTransceiverTable::Erase(std::unordered_map<TransceiverHandle, Entry>::iterator found) {
  Entry& entry = found->second;
  CTransceiverSlot* slot = entry.slot;
  slot->MarkClosed();
  --PluginCount(slot->plugin());
  Unlink(&entry);
  Usage& usage = entry.opener->second;
  --usage.open;
  usage.heldBytes -= entry.heldBytes;
  heldBytes_ -= entry.heldBytes;
  // An opener without transceivers is forgotten, so openers take no memory
  // beyond what their transceivers do.
  if (usage.open == 0) openers_.erase(openers_.find(std::string_view(entry.opener->first)));
  // Comes last, because `entry` lives in this element; only the slot pointer was copied out.
  open_.erase(found);
  return CTransceiverUse(slot);
}

void CTransceiverTable::Link(Entry* entry) {
  entry->older = newest_;
  entry->newer = nullptr;
  if (newest_ != nullptr) newest_->newer = entry;
  newest_ = entry;
  if (oldest_ == nullptr) oldest_ = entry;
}

void CTransceiverTable::Unlink(Entry* entry) {
  // With A, B, C from oldest to newest, unlinking A makes B the oldest, and unlinking B joins A
  // and C.
  if (entry->older != nullptr) entry->older->newer = entry->newer;
  else oldest_ = entry->newer;
  if (entry->newer != nullptr) entry->newer->older = entry->older;
  else newest_ = entry->older;
  entry->older = entry->newer = nullptr;
}
