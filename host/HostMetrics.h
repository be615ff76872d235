// The host's counters of answered requests: by status class, by the module's
// command, their duration as a histogram, and their body bytes in and out.
//
// The request path takes no lock and shares no cache line: each lane adds to
// a slot of its own with relaxed atomic adds (a lane's helper threads share
// its slot, hence atomics), threads that run no lane share one more slot,
// and a scrape sums the slots. The sums are not one instant's: a request
// counted during the scrape may be in some figures and not yet in others.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "host/CommandLabels.h"

class CHostMetrics {
 public:
  // 1xx to 5xx, and "other" for a status outside 100 to 599.
  static constexpr std::size_t kStatusClasses = 6;
  // The duration histogram's upper bounds in microseconds (100 us to 10 s).
  static constexpr std::array<std::uint64_t, 16> kBoundsMicros = {
      100,    250,     500,     1'000,   2'500,     5'000,     10'000,    25'000,
      50'000, 100'000, 250'000, 500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000};
  static constexpr std::size_t kBuckets = kBoundsMicros.size() + 1;               // the last: above every bound
  static constexpr std::size_t kCommandSlots = CCommandLabels::kMaxCommands + 1;  // the last: "other"
  // The label of status class `i`: "1xx" ... "5xx", "other".
  static std::string_view StatusClassName(std::size_t i);

  // What one answered request adds. `command` is the label index of the
  // module's command (CCommandLabels::Of), or kNoCommand when the module was
  // not called.
  static constexpr std::size_t kNoCommand = static_cast<std::size_t>(-1);
  struct Request {
    unsigned status = 0;
    std::size_t command = kNoCommand;
    std::chrono::microseconds duration{0};
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
  };

  // The sums over every slot.
  struct Totals {
    std::array<std::uint64_t, kStatusClasses> byStatus{};
    std::array<std::uint64_t, kCommandSlots> byCommand{};  // by label index, "other" at Labels().size()
    std::array<std::uint64_t, kBuckets> buckets{};         // not cumulative
    std::uint64_t durationMicros = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
  };

  // A slot for each of `lanes` lanes and one for other threads; `labels`
  // name the module's commands.
  CHostMetrics(unsigned lanes, CCommandLabels labels);
  CHostMetrics(const CHostMetrics&) = delete;
  CHostMetrics& operator=(const CHostMetrics&) = delete;

  const CCommandLabels& Labels() const { return labels_; }

  // On the request path: adds `request` to the calling thread's lane's slot.
  void Count(const Request& request);
  // From any thread.
  Totals Sum() const;

 private:
  struct alignas(64) Slot {
    std::array<std::atomic<std::uint64_t>, kStatusClasses> byStatus{};
    std::array<std::atomic<std::uint64_t>, kCommandSlots> byCommand{};
    std::array<std::atomic<std::uint64_t>, kBuckets> buckets{};
    std::atomic<std::uint64_t> durationMicros{0};
    std::atomic<std::uint64_t> bytesIn{0};
    std::atomic<std::uint64_t> bytesOut{0};
  };

  CCommandLabels labels_;
  std::size_t slotCount_;
  std::unique_ptr<Slot[]> slots_;
};
