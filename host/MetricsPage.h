// The page of /metrics: every figure of the host, and the module's when it
// tells them, in the Prometheus text format. docs/deployment.md lists the
// families with their types and labels.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/HostLog.h"
#include "host/HostMetrics.h"
#include "host/Listener.h"
#include "platform/ModuleFigures.h"

// What one scrape shows, gathered by the host.
struct HostFigures {
  CHostMetrics::Totals requests;
  const CCommandLabels* labels = nullptr;
  CListener::Figures connections;
  std::uint64_t bodyMemoryBytes = 0;
  std::uint64_t responseMemoryBytes = 0;
  std::uint64_t tempFileBytes = 0;
  std::uint64_t loginsDelayed = 0;
  std::uint64_t loginsRefused = 0;
  std::array<std::uint64_t, CHostLog::kLevels> messages{};  // by LogLevel
  double startTime = 0;                                     // seconds since the epoch
  bool healthy = false;                                     // what /healthz would answer
  bool moduleTells = false;                                 // the module has figures to tell
  bool moduleAnswered = false;                              // and told them within the deadline, in `module`
  ServerStatistics module{};
};

std::string RenderMetrics(const HostFigures& figures);

// The media type of the page.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";
