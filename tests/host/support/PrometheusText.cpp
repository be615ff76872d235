/*
 * Reads the text line by line in a single pass, refusing it at the first broken rule. HELP and
 * TYPE lines only record what was declared; a sample line is split into name, labels and value,
 * assigned to a family, checked against that family's type and stored under a key with sorted
 * labels. Rules about a whole histogram wait until the last line has been read, because its
 * buckets, sum and count arrive on separate lines.
 */
#include "tests/host/support/PrometheusText.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

namespace {

// A digit is refused only in first place, so "p99" passes and "9p" does not. The colon is allowed
// for metric and family names but not for label names.
bool NameChar(char c, bool first, bool colon) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
  return letter || (!first && c >= '0' && c <= '9');
}

bool ValidName(const std::string& name, bool colon) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!NameChar(name[i], i == 0, colon)) return false;
  return true;
}

// The special values are matched by their exact spelling. strtod would also take hexadecimal,
// "inf" and "nan", so any text with one of those letters is refused afterwards, while "1e5" still
// passes.
bool ParseValue(const std::string& text, double& value) {
  if (text == "+Inf") value = INFINITY;
  else if (text == "-Inf") value = -INFINITY;
  else if (text == "NaN") value = NAN;
  else {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || text.find_first_of("xXiInN") != std::string::npos) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct Histogram {
  std::vector<std::pair<double, double>> buckets;  // le, count, as they came
  bool sum = false;
  // Kept optional so that a missing _count is told apart from a count of 0.
  std::optional<double> count;
};

}  // namespace

std::optional<std::map<std::string, double>> ParsePrometheusText(const std::string& text, std::string& error) {
  std::map<std::string, double> series;
  std::map<std::string, std::string> types;  // family -> type
  // A family enters `sampled` with its first sample, which bars later HELP and TYPE lines, and
  // enters `closed` once another family's samples begin, which bars its return.
  std::set<std::string> helped, sampled, closed;
  std::map<std::string, Histogram> histograms;
  std::string current;  // the family whose samples come now
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  // getline drops the line feed and hides whether the last line had one, so this is checked
  // beforehand. Empty text passes and gives an empty map.
  if (!text.empty() && text.back() != '\n') return fail("the text does not end with a line feed");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
      bool help = line[2] == 'H';
      std::string rest = line.substr(7);
      auto space = rest.find(' ');
      std::string name = rest.substr(0, space);
      if (!ValidName(name, true)) return fail("bad family name '" + name + "'");
      if (sampled.count(name)) return fail(std::string(help ? "HELP" : "TYPE") + " after the samples of " + name);
      if (help) {
        if (!helped.insert(name).second) return fail("a second HELP for " + name);
        continue;
      }
      std::string type = space == std::string::npos ? "" : rest.substr(space + 1);
      if (type != "counter" && type != "gauge" && type != "histogram" && type != "summary" && type != "untyped")
        return fail("bad type '" + type + "'");
      if (!types.emplace(name, type).second) return fail("a second TYPE for " + name);
      if (type == "counter" && !EndsWith(name, "_total")) return fail("counter " + name + " does not end in _total");
      continue;
    }
    if (line.empty() || line[0] == '#') return fail("neither HELP, TYPE nor a sample");
    // name{labels} value
    std::size_t at = 0;
    while (at < line.size() && line[at] != '{' && line[at] != ' ') ++at;
    std::string name = line.substr(0, at);
    if (!ValidName(name, true)) return fail("bad metric name '" + name + "'");
    std::map<std::string, std::string> labels;
    if (at < line.size() && line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        std::size_t eq = line.find('=', at);
        if (eq == std::string::npos) return fail("a label without '='");
        std::string label = line.substr(at, eq - at);
        if (!ValidName(label, false) || label.rfind("__", 0) == 0) return fail("bad label name '" + label + "'");
        if (eq + 1 >= line.size() || line[eq + 1] != '"') return fail("a label value without quotes");
        std::string value;
        at = eq + 2;
        // The value is scanned character by character so that an escaped quote does not end it;
        // the loop stops on the closing quote, and the step after it moves past that.
        for (;; ++at) {
          if (at >= line.size()) return fail("an unended label value");
          char c = line[at];
          if (c == '"') break;
          if (c == '\\') {
            char next = at + 1 < line.size() ? line[at + 1] : '\0';
            if (next == '\\' || next == '"') value += next;
            else if (next == 'n') value += '\n';
            else return fail("a bad escape in a label value");
            ++at;
          } else {
            value += c;
          }
        }
        ++at;
        if (!labels.emplace(label, value).second) return fail("label " + label + " twice");
        // After a comma the outer loop tests for '}' again, so {a="1",} is accepted with its
        // trailing comma.
        if (at < line.size() && line[at] == ',') ++at;
        else if (at >= line.size() || line[at] != '}') return fail("labels not separated by ','");
      }
      if (at >= line.size()) return fail("an unended label set");
      ++at;
    }
    if (at >= line.size() || line[at] != ' ') return fail("no value");
    std::string rest = line.substr(at + 1);
    std::string valueText = rest.substr(0, rest.find(' '));
    double value = 0;
    if (!ParseValue(valueText, value)) return fail("bad value '" + valueText + "'");
    if (rest.find(' ') != std::string::npos) {
      std::string stamp = rest.substr(rest.find(' ') + 1);
      if (stamp.empty() || stamp.find_first_not_of("-0123456789") != std::string::npos) return fail("bad timestamp");
    }

    // Which family the sample belongs to.
    std::string family = name;
    // A suffix is stripped only when the base was already declared a histogram: with "# TYPE t
    // histogram" seen, t_count belongs to t, and otherwise t_count is a family of its own.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      std::string base = EndsWith(name, suffix) ? name.substr(0, name.size() - std::string(suffix).size()) : "";
      if (!base.empty() && types.count(base) && types[base] == "histogram") family = base;
    }
    if (family != current) {
      if (closed.count(family)) return fail("the samples of " + family + " are not together");
      if (!current.empty()) closed.insert(current);
      current = family;
    }
    sampled.insert(family);
    std::string type = types.count(family) ? types[family] : "untyped";
    // Written as a negation so that NaN, for which each comparison is false, is refused as well.
    if (type == "counter" && !(value >= 0)) return fail("counter " + name + " below 0");
    if (type == "histogram") {
      Histogram& h = histograms[family];
      if (name == family + "_bucket") {
        if (!labels.count("le")) return fail("a bucket without le");
        double le = 0;
        if (!ParseValue(labels["le"], le)) return fail("bad le '" + labels["le"] + "'");
        // Counts are cumulative: after le="0.1" with 3, a bucket le="0.5" may hold 3 or more, but
        // 2 is refused, as is a second le="0.1".
        if (!h.buckets.empty() && (le <= h.buckets.back().first || value < h.buckets.back().second))
          return fail("buckets out of order or falling");
        h.buckets.emplace_back(le, value);
      } else if (name == family + "_sum") {
        h.sum = true;
      } else if (name == family + "_count") {
        h.count = value;
      } else {
        return fail("histogram " + family + " has a sample " + name);
      }
    }
    // The map orders labels by name, so m{b="2",a="1"} and m{a="1",b="2"} give the same key and
    // count as a duplicate.
    std::string key = name;
    if (!labels.empty()) {
      key += '{';
      bool first = true;
      for (const auto& [label, v] : labels) {
        key += (first ? "" : ",") + label + "=\"" + v + "\"";
        first = false;
      }
      key += '}';
    }
    if (!series.emplace(key, value).second) return fail("series " + key + " twice");
  }
  // Because `le` rises strictly, a +Inf bucket can only be the last one. A failure here carries
  // the number of the last line read.
  for (const auto& [family, h] : histograms) {
    if (h.buckets.empty() || !std::isinf(h.buckets.back().first)) return fail(family + " has no +Inf bucket");
    if (!h.sum || !h.count) return fail(family + " lacks _sum or _count");
    if (*h.count != h.buckets.back().second) return fail(family + "'s _count differs from its +Inf bucket");
  }
  return series;
}
