// A scripted sync pass for the engine's tests: each pass built through the
// seam takes the next scripted step (an optional change to what it was given,
// then an outcome) and records what it was given; the pass's helpers answer
// from fields the test sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syncfolder/pass.hpp"

namespace ridez_desktop::testing {

// One scripted pass. `act` runs first and may leave conflicts, a resume
// point, waiting items or issues, as a real pass would.
template <class W>
struct PassStep {
    syncfolder::Outcome<W> outcome = syncfolder::Done{};
    std::function<void(syncfolder::PassInput<W>&)> act;
};

// What one pass was given when it ran.
struct GivenPass {
    bool release = false;               // `upload_and_release`, not `run`
    std::optional<std::string> resume;  // the run state's resume point at the start
    bool case_insensitive = false;
    std::vector<syncfolder::Migration> migrations;
    std::uint64_t cloud_count = 0;
};

template <class W>
class ScriptedPasses final : public syncfolder::Passes<W> {
    using Base = syncfolder::Passes<W>;

  public:
    // Served one per pass, in order; past the end a pass succeeds without
    // asking for another.
    void script(std::vector<PassStep<W>> steps) {
        std::lock_guard lock(mu_);
        steps_.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
    }

    std::vector<GivenPass> given() const {
        std::lock_guard lock(mu_);
        return given_;
    }
    std::size_t passes() const { return given().size(); }
    std::size_t staged_recoveries() const {
        std::lock_guard lock(mu_);
        return staged_calls_;
    }
    std::size_t detach_recoveries() const {
        std::lock_guard lock(mu_);
        return detach_calls_;
    }

    // Set before the engine runs.
    std::optional<typename W::Snapshot> snapshot =
        typename W::Snapshot{};  // none: drive folder gone
    typename W::Changes changes{};
    // Answers of `recover_staged` in order; past the end nothing is put back.
    std::deque<std::expected<bool, std::string>> staged;
    std::expected<void, typename W::Error> before_detach{};
    bool root_safe = true;

    std::unique_ptr<syncfolder::Pass<W>> make(syncfolder::PassInput<W> input) override {
        return std::make_unique<One>(*this, std::move(input));
    }

    typename W::Changes local_changes(const typename Base::Scan&, const typename Base::Records&,
                                      const typename Base::Hasher&) override {
        return changes;
    }

    std::optional<typename W::Snapshot> snapshot_for_folders(
        const index::Index&, const typename Base::Pair&, const typename Base::Records&, bool,
        const typename Base::PackageAt*, std::span<const kovra_ridez_core::Id>,
        const std::set<std::string>*) override {
        return snapshot;
    }

    std::expected<bool, std::string> recover_staged(typename Base::Engine&,
                                                    const typename Base::Pair&,
                                                    const typename Base::Scan&) override {
        std::lock_guard lock(mu_);
        ++staged_calls_;
        if (staged.empty()) return false;
        auto answer = std::move(staged.front());
        staged.pop_front();
        return answer;
    }

    std::expected<void, typename W::Error> recover_before_detach(typename Base::Engine&,
                                                                 const typename Base::Pair&,
                                                                 std::stop_token) override {
        std::lock_guard lock(mu_);
        ++detach_calls_;
        return before_detach;
    }

    bool safe_root(const typename Base::Pair&) override { return root_safe; }

  private:
    class One final : public syncfolder::Pass<W> {
      public:
        One(ScriptedPasses& owner, syncfolder::PassInput<W> input)
            : owner_(owner), input_(std::move(input)) {}

        syncfolder::Outcome<W> run(std::stop_token) override { return owner_.serve(input_, false); }
        syncfolder::Outcome<W> upload_and_release(std::stop_token) override {
            return owner_.serve(input_, true);
        }

      private:
        ScriptedPasses& owner_;
        syncfolder::PassInput<W> input_;
    };

    syncfolder::Outcome<W> serve(syncfolder::PassInput<W>& input, bool release) {
        PassStep<W> step;
        {
            std::lock_guard lock(mu_);
            given_.push_back(GivenPass{release, input.run.resume, input.case_insensitive,
                                       input.migrations, input.cloud_count});
            if (!steps_.empty()) {
                step = std::move(steps_.front());
                steps_.pop_front();
            }
        }
        // As the real pass: waiting is counted afresh, and the release pass
        // takes the resume point it was left.
        input.run.waiting = 0;
        if (release) input.run.resume.reset();
        if (step.act) step.act(input);
        return step.outcome;
    }

    mutable std::mutex mu_;
    std::deque<PassStep<W>> steps_;
    std::vector<GivenPass> given_;
    std::size_t staged_calls_ = 0;
    std::size_t detach_calls_ = 0;
};

}  // namespace ridez_desktop::testing
