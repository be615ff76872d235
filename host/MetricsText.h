// Writes the Prometheus text exposition format (version 0.0.4): each family
// once, with its HELP and TYPE lines before its samples; label values
// escaped; histograms as cumulative buckets with `le` labels up to +Inf, then
// _sum and _count. Names are the caller's constants and must be valid.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class CMetricsText {
 public:
  using Label = std::pair<std::string_view, std::string_view>;

  // Starts a family: `type` is "counter" (its name ends in _total), "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  // A sample of the family begun last (for a counter or gauge, its own name).
  void Sample(std::string_view name, std::initializer_list<Label> labels, double value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
  // A whole histogram sample of the family begun last: `counts[i]` events
  // fell at or below `bounds[i]` and above the bound before it; `counts`
  // holds one more, for those above every bound.
  void Histogram(std::string_view name, std::span<const double> bounds, std::span<const std::uint64_t> counts,
                 double sum);

  const std::string& Text() const { return text_; }

 private:
  void Series(std::string_view name, std::string_view suffix, std::initializer_list<Label> labels,
              std::string_view extraName = {}, std::string_view extraValue = {});
  void AppendEscaped(std::string_view value);

  std::string text_;
};
