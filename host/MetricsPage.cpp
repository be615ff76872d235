/*
 * Renders one scrape from a HostFigures that has already been gathered, and keeps no state between
 * calls. RenderMetrics writes the host's families into a CMetricsText, each Family call directly
 * before its samples because the format ties samples to the family above them. Module adds the
 * module's families at the end when there are figures for them. The order of the calls is the
 * order on the page.
 */
#include "host/MetricsPage.h"

#include <string_view>

#include "host/MetricsText.h"

namespace {

using U64 = std::uint64_t;

// Called only when the module has answered; otherwise `s` would hold just its initial values and
// the page would show zeros as if they were measured. U64{...} picks the integer overload of
// Sample, which a narrower integer type could not choose over the double one, and the braces
// reject a narrowing conversion at compile time.
void Module(CMetricsText& m, const ServerStatistics& s) {
  m.Family("kobsrv_transceivers", "gauge", "Open transceivers (items open for clients).");
  m.Sample("kobsrv_transceivers", {}, U64{s.openTransceivers});
  m.Family("kobsrv_transceivers_limit", "gauge", "Most transceivers open at once (KOBSRV_MAX_TRANSCEIVERS).");
  m.Sample("kobsrv_transceivers_limit", {}, U64{s.transceiverLimit});
  m.Family("kobsrv_plugin_transceivers", "gauge", "Open transceivers by the item plug-in that serves them.");
  // A plug-in without a name is shown as "?", since a null pointer cannot become a string_view.
  for (std::size_t i = 0; i < kStatisticsPlugins; ++i)
    m.Sample("kobsrv_plugin_transceivers", {{"plugin", s.pluginNames[i] ? s.pluginNames[i] : "?"}},
             U64{s.pluginTransceivers[i]});
  m.Sample("kobsrv_plugin_transceivers", {{"plugin", "other"}}, U64{s.otherTransceivers});
  m.Family("kobsrv_listing_bytes", "gauge", "Memory the open transceivers hold for folder listings.");
  m.Sample("kobsrv_listing_bytes", {}, U64{s.listingBytes});
  m.Family("kobsrv_pool_blocks", "gauge", "Blocks of the module's block pool, in use and free.");
  // The two states share a family, so their sum is the size of the whole pool.
  m.Sample("kobsrv_pool_blocks", {{"state", "in_use"}}, U64{s.poolBlocksInUse});
  m.Sample("kobsrv_pool_blocks", {{"state", "free"}}, U64{s.poolBlocksFree});
  m.Family("kobsrv_pool_bytes", "gauge", "Bytes of the block pool's blocks, in use and free.");
  m.Sample("kobsrv_pool_bytes", {{"state", "in_use"}}, U64{s.poolBytesInUse});
  m.Sample("kobsrv_pool_bytes", {{"state", "free"}}, U64{s.poolBytesFree});
  m.Family("kobsrv_module_errors_total", "counter",
           "Failures the module reported to its error log, whether the log is on or not.");
  m.Sample("kobsrv_module_errors_total", {}, U64{s.errorsReported});
  m.Family("kobsrv_module_error_log_open", "gauge", "1 while the module's error log file is open.");
  m.Sample("kobsrv_module_error_log_open", {}, U64{s.errorLogState == kErrorLogOn ? 1u : 0u});
}

}  // namespace

std::string RenderMetrics(const HostFigures& f) {
  CMetricsText m;
  m.Family("kobsrv_requests_total", "counter", "Requests answered, by status class; the host's own refusals included.");
  for (std::size_t i = 0; i < CHostMetrics::kStatusClasses; ++i)
    m.Sample("kobsrv_requests_total", {{"class", CHostMetrics::StatusClassName(i)}}, U64{f.requests.byStatus[i]});
  m.Family("kobsrv_module_requests_total", "counter",
           "Requests handed to the module, by the command their query string names.");
  std::size_t commands = f.labels ? f.labels->size() : 0;
  // Runs once more than there are labels: three labels give the indexes 0 to 3, so byCommand needs
  // one element beyond them. Without labels the only sample is "other", from byCommand[0].
  for (std::size_t i = 0; i <= commands; ++i)
    m.Sample("kobsrv_module_requests_total", {{"command", f.labels ? f.labels->Name(i) : "other"}},
             U64{f.requests.byCommand[i]});
  m.Family("kobsrv_request_duration_seconds", "histogram",
           "From a request's first byte to its answer being handed to the connection.");
  std::array<double, CHostMetrics::kBoundsMicros.size()> bounds{};
  // The bounds are kept in microseconds and shown in seconds: 500 becomes 0.0005. The sum below is
  // divided likewise, as both must be in the same unit.
  for (std::size_t i = 0; i < bounds.size(); ++i) bounds[i] = static_cast<double>(CHostMetrics::kBoundsMicros[i]) / 1e6;
  m.Histogram("kobsrv_request_duration_seconds", bounds, f.requests.buckets,
              static_cast<double>(f.requests.durationMicros) / 1e6);
  m.Family("kobsrv_request_body_bytes_total", "counter", "Request body bytes received.");
  m.Sample("kobsrv_request_body_bytes_total", {}, U64{f.requests.bytesIn});
  m.Family("kobsrv_response_body_bytes_total", "counter", "Response body bytes sent (as the access log counts them).");
  m.Sample("kobsrv_response_body_bytes_total", {}, U64{f.requests.bytesOut});

  m.Family("kobsrv_connections", "gauge", "Connections served now.");
  m.Sample("kobsrv_connections", {}, U64{f.connections.open});
  m.Family("kobsrv_connections_accepted_total", "counter", "Connections served since the start.");
  m.Sample("kobsrv_connections_accepted_total", {}, U64{f.connections.accepted});
  m.Family("kobsrv_connections_refused_total", "counter",
           "Connections refused: past --max-connections, or from an address not served.");
  m.Sample("kobsrv_connections_refused_total", {{"reason", "limit"}}, U64{f.connections.refusedAtLimit});
  m.Sample("kobsrv_connections_refused_total", {{"reason", "address"}}, U64{f.connections.refusedAddress});
  m.Family("kobsrv_connections_evicted_total", "counter", "Idle connections closed to make room for new ones.");
  m.Sample("kobsrv_connections_evicted_total", {}, U64{f.connections.evicted});
  m.Family("kobsrv_accept_failures_total", "counter", "Accepts that failed for want of descriptors or memory.");
  m.Sample("kobsrv_accept_failures_total", {}, U64{f.connections.acceptFailures});
  m.Family("kobsrv_buffered_bytes", "gauge",
           "Bytes held for clients: request bodies and unsent responses in memory, both in temporary files.");
  m.Sample("kobsrv_buffered_bytes", {{"buffer", "body_memory"}}, U64{f.bodyMemoryBytes});
  m.Sample("kobsrv_buffered_bytes", {{"buffer", "response_memory"}}, U64{f.responseMemoryBytes});
  m.Sample("kobsrv_buffered_bytes", {{"buffer", "temp_files"}}, U64{f.tempFileBytes});
  m.Family("kobsrv_logins_throttled_total", "counter",
           "Logins held back by their address's failures: delayed before the check, or refused with 429.");
  m.Sample("kobsrv_logins_throttled_total", {{"action", "delayed"}}, U64{f.loginsDelayed});
  m.Sample("kobsrv_logins_throttled_total", {{"action", "refused"}}, U64{f.loginsRefused});
  m.Family("kobsrv_log_messages_total", "counter", "Lines the host wrote on its error output, by level.");
  // The level's numeric value is the index into messages, so the array's order must follow
  // LogLevel.
  for (LogLevel level : {LogLevel::kError, LogLevel::kWarning, LogLevel::kInfo})
    m.Sample("kobsrv_log_messages_total", {{"level", CHostLog::Name(level)}},
             U64{f.messages[static_cast<std::size_t>(level)]});
  m.Family("kobsrv_start_time_seconds", "gauge", "When the host started, in seconds since the epoch.");
  // A double, so this takes the other overload of Sample and may show a fraction of a second.
  m.Sample("kobsrv_start_time_seconds", {}, f.startTime);
  m.Family("kobsrv_healthy", "gauge", "1 when /healthz would answer 200: accepting, and the module answers.");
  m.Sample("kobsrv_healthy", {}, U64{f.healthy ? 1u : 0u});
  // Three cases: a module with no figures to tell adds nothing here, one that missed the deadline
  // shows kobsrv_module_up 0 and none of its families, and one that answered shows 1 and all of
  // them. A missing figure can thus be told from a real zero.
  if (f.moduleTells) {
    m.Family("kobsrv_module_up", "gauge", "1 when the module told its figures within 1 s, else 0.");
    m.Sample("kobsrv_module_up", {}, U64{f.moduleAnswered ? 1u : 0u});
    if (f.moduleAnswered) Module(m, f.module);
  }
  // Text() refers to the string inside m; the return by value copies it before m is gone.
  return m.Text();
}
