#include "syncfolder/watch.hpp"


#include <algorithm>
#include <utility>

#include "photometa/text.hpp"
#include "session/session.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::watch {

void handle(const std::expected<fswatch::Event, std::string>& event, const WakeSender& sender,
            const Ignored& ignored) {
    if (!event) {
        sender.wake();
        return;
    }
    for (const auto& path : event->paths) {
        const std::string name = path.filename().native();
        if (name.empty()) {
            sender.wake();
            return;
        }
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        if (!ignored(photometa::text::utf8_lossy(bytes))) {
            sender.wake();
            return;
        }
    }
    if (event->paths.empty()) sender.wake();
}

std::expected<Watcher, std::string> watch(const std::filesystem::path& path, WakeSender sender,
                                          Ignored ignored) {
    return fswatch::Watcher::watch(
        path, [sender = std::move(sender), ignored = std::move(ignored)](const auto& event) {
            handle(event, sender, ignored);
        });
}

namespace {

// The wait after a settle that ended in `state`; moves the backoff on.
std::uint64_t wait_after(const std::string& state, std::uint64_t& backoff, const Engine& engine) {
    if (state == "off" || state == "paused") {
        backoff = first_backoff_ms;
        return long_wait_ms;
    }
    if (state == "error") {
        const std::uint64_t wait = backoff;
        backoff = std::min(backoff * 2, backoff_cap_ms);
        return wait;
    }
    backoff = first_backoff_ms;
    return engine.recheck_after_ms().value_or(idle_wait_ms);
}

}  // namespace

void run(lanes::Clock& clock, const Engine& engine, const std::function<void()>& announce,
         WakeSender sender, WakeReceiver receiver, const MakeWatcher& make_watcher,
         std::stop_token stop) {
    using Got = WakeReceiver::Got;
    std::uint64_t backoff = first_backoff_ms;
    Watcher watcher;
    std::optional<std::filesystem::path> watched;
    // Watcher upkeep. A watcher whose folder was deleted or moved away sees
    // nothing more, so it is built anew like a missing one.
    const auto upkeep = [&] {
        const auto settings = engine.pair();
        if (settings && !settings->paused) {
            if (!(watched == settings->local && watcher && watcher->alive())) {
                auto made = make_watcher(settings->local, sender);
                watcher.reset();
                if (made) watcher = std::move(*made);
                watched = settings->local;
            }
        } else if (watcher || watched) {
            watcher.reset();
            watched.reset();
        }
    };
    while (!stop.stop_requested()) {
        // Watching starts before the scan: a change made while the settle runs
        // wakes the loop again instead of waiting for the next round.
        upkeep();
        const std::string state = engine.settle();
        announce();
        // The settle may have paused the pair or found its folder gone.
        upkeep();

        // A settle of a large pair frees what it built; the allocator keeps
        // that unless asked, and an idle pair holds it for minutes.
        if (state == "idle" && engine.rest) engine.rest();

        const std::uint64_t wait = wait_after(state, backoff, engine);
        switch (receiver.receive_until(clock, lanes::saturating_add(clock.now_ms(), wait), stop)) {
            case Got::deadline:
                continue;
            case Got::closed:
                return;
            case Got::wake:
                break;
        }
        // Gather the burst.
        const std::uint64_t first = clock.now_ms();
        for (;;) {
            const std::uint64_t now = clock.now_ms();
            if ((now - std::min(now, first)) / 1000 > burst_seconds) break;
            const Got got = receiver.receive_until(clock, now + quiet_ms, stop);
            if (got == Got::closed) return;
            if (got == Got::deadline) break;
        }
    }
}

Engine engine_of(std::shared_ptr<SyncFolder> engine, std::stop_token stop) {
    return {
        [engine, stop] { return std::string(state_text(engine->settle(stop).state)); },
        [engine]() -> std::optional<Settings> {
            auto pair = engine->pair();
            if (!pair) return std::nullopt;
            return Settings{std::move(pair->local), pair->paused};
        },
        [engine] { return engine->recheck_after_ms(); },
        [engine] { engine->rest(); },
    };
}

MakeWatcher make_watcher() {
    return [](const std::filesystem::path& path, WakeSender sender) {
        return watch(path, std::move(sender), names::ignored);
    };
}

void run(std::shared_ptr<SyncFolder> engine, const std::function<void()>& announce,
         WakeSender sender, WakeReceiver receiver, std::stop_token stop) {
    lanes::Clock& clock = engine->session().api().clock();
    // Built first: a token moved into the call's last argument may be gone
    // before the engine's settle gets its copy.
    const Engine pair = engine_of(std::move(engine), stop);
    run(clock, pair, announce, std::move(sender), std::move(receiver), make_watcher(),
        std::move(stop));
}

}  // namespace ridez_desktop::syncfolder::watch
