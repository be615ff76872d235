/*
 * Keeps request counters in slots chosen by the calling thread's lane. Count classifies one
 * request and adds to a single slot; Sum walks the slots only when totals are wanted, so the cost
 * of adding up falls on the reader.
 */
#include "host/HostMetrics.h"

#include <algorithm>

#include "host/WorkerPool.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

std::string_view CHostMetrics::StatusClassName(std::size_t i) {
  static constexpr std::string_view kNames[kStatusClasses] = {"1xx", "2xx", "3xx", "4xx", "5xx", "other"};
  return kNames[std::min(i, kStatusClasses - 1)];
}

CHostMetrics::CHostMetrics(unsigned lanes, CCommandLabels labels)
    : labels_(std::move(labels)), slotCount_(std::size_t{lanes} + 1), slots_(new Slot[slotCount_]) {}

void CHostMetrics::Count(const Request& request) {
  int lane = CWorkerPool::CurrentLane();
  // With 4 lanes there are 5 slots: lanes 0 to 3 take their own, a negative or larger lane takes
  // slot 4.
  Slot& slot = slots_[lane >= 0 && static_cast<std::size_t>(lane) + 1 < slotCount_ ? lane : slotCount_ - 1];
  // 404 gives index 3, "4xx"; 0 or 700 gives 5, "other".
  std::size_t status = request.status >= 100 && request.status < 600 ? request.status / 100 - 1 : kStatusClasses - 1;
  slot.byStatus[status].fetch_add(1, kRelaxed);
  // An index past the labels counts under "other" and cannot leave the array.
  if (request.command != kNoCommand)
    slot.byCommand[std::min(request.command, std::min(labels_.size(), kCommandSlots - 1))].fetch_add(1, kRelaxed);
  // A negative duration would wrap to a huge unsigned number.
  auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(0, request.duration.count()));
  // Bounds are inclusive: 250 us falls in bucket 1, 251 us in bucket 2.
  auto bound = std::lower_bound(kBoundsMicros.begin(), kBoundsMicros.end(), micros);
  slot.buckets[static_cast<std::size_t>(bound - kBoundsMicros.begin())].fetch_add(1, kRelaxed);
  slot.durationMicros.fetch_add(micros, kRelaxed);
  slot.bytesIn.fetch_add(request.bytesIn, kRelaxed);
  slot.bytesOut.fetch_add(request.bytesOut, kRelaxed);
}

CHostMetrics::Totals CHostMetrics::Sum() const {
  Totals totals;
  for (std::size_t s = 0; s < slotCount_; ++s) {
    const Slot& slot = slots_[s];
    for (std::size_t i = 0; i < kStatusClasses; ++i) totals.byStatus[i] += slot.byStatus[i].load(kRelaxed);
    for (std::size_t i = 0; i < kCommandSlots; ++i) totals.byCommand[i] += slot.byCommand[i].load(kRelaxed);
    for (std::size_t i = 0; i < kBuckets; ++i) totals.buckets[i] += slot.buckets[i].load(kRelaxed);
    totals.durationMicros += slot.durationMicros.load(kRelaxed);
    totals.bytesIn += slot.bytesIn.load(kRelaxed);
    totals.bytesOut += slot.bytesOut.load(kRelaxed);
  }
  return totals;
}
