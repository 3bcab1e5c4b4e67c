// Pieces shared by the benchmarks that time whole commands beside our code.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace pgbench {

/// Console reporter that also keeps each run's real time (milliseconds) by
/// benchmark function name, for the ratio summaries printed at the end.
class TCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) Ms[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Get(const std::string& n) const {
    const auto it = Ms.find(n);
    return it == Ms.end() ? 0.0 : it->second;
  }
};

}  // namespace pgbench
