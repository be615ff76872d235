/*
 * Builds the page by appending to one string, text_, so the calls must come in the order of the
 * page. Series writes a sample's name and labels up to the space before the value; Sample and
 * Histogram add the value and the line end. Neither checks a name or whether a family was begun.
 */
#include "host/MetricsText.h"

#include <charconv>
#include <cmath>

namespace {

std::string Number(double value) {
  // Handled first because to_chars would write "inf", not the "+Inf" of the format.
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  // The shortest text that reads back as the same value: 0.0005, not 0.00050000000000000001.
  char text[64];
  double size = std::fabs(value);
  // Plain digits for 0 and for sizes from 1e-6 to below 1e15, an exponent allowed outside, which
  // keeps the text well within the 64 bytes.
  auto format = size == 0 || (size >= 1e-6 && size < 1e15) ? std::chars_format::fixed : std::chars_format::general;
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, format);
  return ec == std::errc() ? std::string(text, end) : "NaN";
}

}  // namespace

void CMetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  // HELP text escapes backslashes and line feeds.
  for (char c : help) {
    if (c == '\\') text_ += "\\\\";
    else if (c == '\n') text_ += "\\n";
    else text_ += c;
  }
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

// A label value stands in quotes, so the quote is escaped too, unlike in HELP text.
void CMetricsText::AppendEscaped(std::string_view value) {
  for (char c : value) {
    if (c == '\\') text_ += "\\\\";
    else if (c == '"') text_ += "\\\"";
    else if (c == '\n') text_ += "\\n";
    else text_ += c;
  }
}

void CMetricsText::Series(std::string_view name, std::string_view suffix, std::initializer_list<Label> labels,
                          std::string_view extraName, std::string_view extraValue) {
  text_ += name;
  text_ += suffix;
  bool any = labels.size() > 0 || !extraName.empty();
  if (any) text_ += '{';
  bool first = true;
  auto add = [&](std::string_view label, std::string_view value) {
    if (!first) text_ += ',';
    first = false;
    text_ += label;
    text_ += "=\"";
    AppendEscaped(value);
    text_ += '"';
  };
  for (const auto& [label, value] : labels) add(label, value);
  if (!extraName.empty()) add(extraName, extraValue);
  if (any) text_ += '}';
  text_ += ' ';
}

void CMetricsText::Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  Series(name, {}, labels);
  text_ += Number(value);
  text_ += '\n';
}

void CMetricsText::Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
  Series(name, {}, labels);
  text_ += std::to_string(value);
  text_ += '\n';
}

void CMetricsText::Histogram(std::string_view name, std::span<const double> bounds,
                             std::span<const std::uint64_t> counts, double sum) {
  // A running total, as each bucket includes those below it: bounds {0.1, 0.5} with counts {2, 3,
  // 1} give 2, 5 and, for +Inf, 6, which is _count too.
  std::uint64_t below = 0;
  for (std::size_t i = 0; i <= bounds.size() && i < counts.size(); ++i) {
    below += counts[i];
    const std::string le = i < bounds.size() ? Number(bounds[i]) : "+Inf";
    Series(name, "_bucket", {}, "le", le);
    text_ += std::to_string(below);
    text_ += '\n';
  }
  Series(name, "_sum", {});
  text_ += Number(sum);
  text_ += '\n';
  Series(name, "_count", {});
  text_ += std::to_string(below);
  text_ += '\n';
}
