#include "icloud/run.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "i18n/i18n.hpp"
#include "lanes/lanes.hpp"
#include "session/session.hpp"

namespace ridez_desktop::icloud {

namespace {

using Done = std::pair<std::size_t, step::Stepped>;

struct Halt {
    std::string message;
    std::string_view phase;
};

// The first of a step ending, a wake-up of the mover and, when `due` is
// given, the clock reaching it. A finished step is taken even when a wake-up
// came too; that wake-up is then kept for later. The wake-up ends the wait
// through `Wake::watch`, not a thread of its own: a thread made and joined
// for each of thousands of small files held the lanes up each time.
struct RunWaited {
    std::optional<Done> done;
    bool woken = false;
};

RunWaited run_wait(Mover& mover, lanes::Lanes<Done>& lanes, std::stop_token stop,
                   std::optional<std::uint64_t> due) {
    std::stop_source ends;
    std::optional<Done> done;
    {
        std::stop_callback outer(stop, [&] { ends.request_stop(); });
        struct Watching {
            lanes::Wake& wake;
            ~Watching() { wake.watch(nullptr); }
        } watching{mover.wake};
        mover.wake.watch(&ends);
        done = due ? lanes.next_until(*mover.session->connection().env().clock, *due, ends.get_token())
                   : lanes.next(ends.get_token());
    }
    // A wake-up that came with a finished step, or with a stop, stays kept.
    const bool woken = !done && !stop.stop_requested() && mover.wake.take();
    return {std::move(done), woken};
}

// The statuses a round sends as its steps end: at once when none went out
// for `progress_ms`, else once that time is over, so a long round shows its
// files one by one without a status for each of thousands of small ones.
class RoundProgress {
  public:
    RoundProgress(Mover& mover, const Emit& emit) : mover_(mover), emit_(emit) {}

    void stepped() {
        if (!emit_) return;
        pending_ = true;
        tick();
    }
    // Sends what waits once its time came.
    void tick() {
        if (!pending_) return;
        const std::uint64_t now = mover_.now_ms();
        if (now < next_) return;
        pending_ = false;
        next_ = lanes::saturating_add(now, progress_ms);
        emit_(mover_.status());
    }
    std::optional<std::uint64_t> due() const {
        return pending_ ? std::optional<std::uint64_t>(next_) : std::nullopt;
    }

  private:
    Mover& mover_;
    const Emit& emit_;
    bool pending_ = false;
    std::uint64_t next_ = 0;
};

}  // namespace

RoundOutcome round(const Mover::Shared& mover, std::stop_token stop, const StepFn& one,
                   const Emit& progress) {
    RoundProgress shown(*mover, progress);
    auto lanes = std::make_unique<lanes::Lanes<Done>>();
    std::vector<std::size_t> busy;
    std::optional<Halt> halt;
    bool worked = false;

    auto fill = [&] {
        while (lanes->size() < lanes_width) {
            const std::uint64_t now = mover->now_ms();
            std::optional<std::size_t> index;
            state::PlannedItem item;
            state::PlannedRoot root;
            {
                std::lock_guard g(mover->plan_m);
                if (mover->plan.paused) return;
                index = mover->plan.next(now, busy);
                if (!index) return;
                item = mover->plan.items[*index];
                if (item.root < mover->plan.roots.size()) root = mover->plan.roots[item.root];
            }
            if (item.cloud && !item.unread && !step::room_for(*mover, root, item)) {
                // Promised room comes back as other transfers end.
                if (mover->session->room().promised() == 0)
                    halt = Halt{std::string(i18n::t("icloud.low_space")), "stopped"};
                return;
            }
            busy.push_back(*index);
            mover->began(*index, item.rel);
            lanes->push([mover, &one, i = *index, item = std::move(item),
                         root = std::move(root)](std::stop_token st) mutable -> Done {
                try {
                    return {i, one(mover, i, std::move(item), std::move(root), st)};
                } catch (...) {
                    return {i, step::Stepped{}};
                }
            });
        }
    };

    fill();
    if (lanes->empty() && !worked && !halt) {
        // Nothing was due: a folder without a drive folder yet, or a sleep.
        const std::uint64_t now = mover->now_ms();
        if (auto missing = step::missing_folder(*mover)) {
            auto& [index, root, rel] = *missing;
            auto made = step::rest(*mover, index, root, rel, stop);
            if (made.message)
                return {RoundOutcome::Kind::Halted, 0, std::move(*made.message), made.phase};
            return {};
        }
        std::optional<std::uint64_t> next;
        {
            std::lock_guard g(mover->plan_m);
            next = mover->plan.next_retry();
        }
        if (!next) return {RoundOutcome::Kind::Idle, asleep_ms, {}, {}};
        const std::uint64_t wait = *next > now ? *next - now : 0;
        return {RoundOutcome::Kind::Idle, std::max(wait, least_sleep_ms), {}, {}};
    }

    for (;;) {
        if (lanes->empty()) break;
        auto waited = run_wait(*mover, *lanes, stop, shown.due());
        if (waited.done) {
            auto& [index, stepped] = *waited.done;
            std::erase(busy, index);
            mover->ended(index);
            shown.stepped();
            if (!stepped.message) {
                worked = true;
            } else if (stepped.phase == "stopped") {
                halt = Halt{std::move(*stepped.message), "stopped"};
            } else if (!halt) {
                halt = Halt{std::move(*stepped.message), stepped.phase};
            }
            if (!halt) fill();
            continue;
        }
        if (stop.stop_requested()) {
            lanes.reset();
            mover->ended(std::nullopt);
            return {};
        }
        if (waited.woken) {
            bool paused = false;
            {
                std::lock_guard g(mover->plan_m);
                paused = mover->plan.paused;
            }
            if (paused) {
                // Steps stop where they are; what they recorded stays.
                lanes.reset();
                mover->ended(std::nullopt);
                return {};
            }
            if (!halt) fill();
            continue;
        }
        shown.tick();
    }
    if (halt) return {RoundOutcome::Kind::Halted, 0, std::move(halt->message), halt->phase};
    return {};
}

void sleep_or_wake(Mover& mover, std::uint64_t ms, std::stop_token stop) {
    auto& clock = *mover.session->connection().env().clock;
    (void)mover.wake.wait_until(clock, lanes::saturating_add(clock.now_ms(), ms), stop);
}

void run(const Mover::Shared& mover, const Emit& emit, std::stop_token stop, const StepFn& one,
         const Before& before) {
    bool waited = !before;
    while (!stop.stop_requested()) {
        bool idle = false;
        bool paused = false;
        {
            std::lock_guard g(mover->plan_m);
            idle = mover->plan.roots.empty() || mover->plan.finished;
            paused = mover->plan.paused;
        }
        if ((idle && !step::missing_folder(*mover)) || paused) {
            emit(mover->status());
            (void)mover->wake.wait(stop);
            continue;
        }
        if (!waited) {
            before(stop);
            waited = true;
            continue;
        }
        auto out = round(mover, stop, one, emit);
        if (stop.stop_requested()) return;
        switch (out.kind) {
            case RoundOutcome::Kind::Worked:
                emit(mover->status());
                break;
            case RoundOutcome::Kind::Idle:
                mover->persist();
                emit(mover->status());
                sleep_or_wake(*mover, out.ms, stop);
                break;
            case RoundOutcome::Kind::Halted:
                mover->persist();
                mover->set(out.phase, std::nullopt, std::move(out.message));
                emit(mover->status());
                sleep_or_wake(*mover, halted_ms, stop);
                break;
        }
    }
}

}  // namespace ridez_desktop::icloud
