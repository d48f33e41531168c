// A console reporter that keeps each benchmark's median time per iteration
// (CPU time, or wall time for benchmarks that wait on the disk), and the time
// of each of its repetitions, so a benchmark program can print ratios of two
// runs at its end with the runs they come from.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A benchmark's size from the environment: `fallback` unless `name` holds a
// positive number.
inline std::size_t size_from_env(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    const long long got = v ? std::atoll(v) : 0;
    return got > 0 ? static_cast<std::size_t>(got) : fallback;
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    enum class Time { Cpu, Real };
    explicit RatioReporter(Time time = Time::Cpu) : time_(time) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const double t = time_ == Time::Cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Iteration)
                runs_[r.run_name.function_name].push_back(t);
            else if (r.aggregate_name == "median")
                seconds_[r.run_name.function_name] = t;
        }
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
    // The time of each repetition in the order they ran; empty for a
    // benchmark that reports its aggregates only.
    std::vector<double> runs(const std::string& name) const {
        auto it = runs_.find(name);
        return it == runs_.end() ? std::vector<double>{} : it->second;
    }
    // Those times as "a/b/c" with `decimals` decimals.
    std::string runs_text(const std::string& name, int decimals = 2) const {
        std::string out;
        for (const double t : runs(name)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.*f", decimals, t);
            if (!out.empty()) out += '/';
            out += buf;
        }
        return out;
    }

  private:
    Time time_;
    std::map<std::string, double> seconds_;
    std::map<std::string, std::vector<double>> runs_;
};

// The command line with the repetitions of all benchmarks run in a shuffled
// order, unless it chooses itself: a change in the machine's load during the
// run then falls on ours and on the floor alike, not on whichever ran last.
class InterleavedArgs {
  public:
    InterleavedArgs(int argc, char** argv) : args_(argv, argv + argc) {
        static char flag[] = "--benchmark_enable_random_interleaving=true";
        const bool chosen = std::any_of(args_.begin(), args_.end(), [](const char* a) {
            return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
        });
        if (!chosen) args_.insert(args_.begin() + (args_.empty() ? 0 : 1), flag);
        argc_ = static_cast<int>(args_.size());
        args_.push_back(nullptr);
    }
    int* argc() { return &argc_; }
    char** argv() { return args_.data(); }

  private:
    std::vector<char*> args_;
    int argc_ = 0;
};
