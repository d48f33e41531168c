// A console reporter that keeps each benchmark's median CPU time per
// iteration, so a benchmark program can print ratios of two runs at its end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred && r.aggregate_name == "median")
                seconds_[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }
    // The median time of `ours` over that of `bare`; none when one is missing.
    std::optional<double> ratio(const std::string& ours, const std::string& bare) const {
        auto o = seconds_.find(ours), b = seconds_.find(bare);
        if (o == seconds_.end() || b == seconds_.end()) return std::nullopt;
        return o->second / b->second;
    }

  private:
    std::map<std::string, double> seconds_;
};
