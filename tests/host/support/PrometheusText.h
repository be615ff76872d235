// A strict reader of the Prometheus text exposition format (0.0.4) for the
// tests: every line must be a HELP, a TYPE or a sample; a family has at most
// one HELP and one TYPE, both before its samples, which come together; names
// and labels are well-formed, no series appears twice, counters end in
// _total and never go below 0, and a histogram has ascending `le` buckets
// that never fall, a +Inf bucket equal to its _count, and a _sum.
#pragma once

#include <map>
#include <optional>
#include <string>

// The samples of `text` by series, "name{label="value",...}" with the labels
// sorted; nullopt, with "line N: why" in `error`, at the first fault.
std::optional<std::map<std::string, double>> ParsePrometheusText(const std::string& text, std::string& error);
