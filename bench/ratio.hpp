// A console reporter that keeps each benchmark's median time per iteration
// (CPU time, or wall time for benchmarks that wait on the disk), so a
// benchmark program can print ratios of two runs at its end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    enum class Time { Cpu, Real };
    explicit RatioReporter(Time time = Time::Cpu) : time_(time) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred && r.aggregate_name == "median")
                seconds_[r.run_name.function_name] =
                    time_ == Time::Cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    }
    // The median time of `ours` over that of `bare`; none when one is missing.
    std::optional<double> ratio(const std::string& ours, const std::string& bare) const {
        auto o = seconds_.find(ours), b = seconds_.find(bare);
        if (o == seconds_.end() || b == seconds_.end()) return std::nullopt;
        return o->second / b->second;
    }
    // The median time of one benchmark in its own unit; none when it did not run.
    std::optional<double> median(const std::string& name) const {
        auto it = seconds_.find(name);
        if (it == seconds_.end()) return std::nullopt;
        return it->second;
    }

  private:
    Time time_;
    std::map<std::string, double> seconds_;
};
