// The backup's run loop: scans of the chosen folders and the library, rounds
// of up to six item steps, the mirror's reconciling, the hand-over of library
// favorites and the sleeps between.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "backup/engine.hpp"
#include "backup/scan.hpp"
#include "backup/step.hpp"
#include "i18n/i18n.hpp"
#include "photometa/photometa.hpp"

namespace ridez_desktop::backup {

namespace fs = std::filesystem;

namespace {

// A lane ended: it found nothing more to take, or the round ended.
struct LaneEnd {};

// The first of a lane's end and a wake-up. A lane's end is taken even when a
// wake-up came too; that wake-up is then kept for the next wait.
struct RunWaited {
    bool lane_ended = false;
    bool woken = false;
};

RunWaited run_wait(Backup& engine, lanes::Lanes<LaneEnd>& lanes, std::stop_token stop) {
    std::stop_source ends;
    bool lane_ended = false;
    {
        std::stop_callback outer(stop, [&] { ends.request_stop(); });
        struct Watching {
            lanes::Wake& wake;
            ~Watching() { wake.watch(nullptr); }
        } watching{engine.wake};
        engine.wake.watch(&ends);
        lane_ended = lanes.next(ends.get_token()).has_value();
    }
    // A wake-up that came with a lane's end stays kept for the next wait.
    const bool woken = !lane_ended && engine.wake.take();
    return {lane_ended, woken};
}

void run_emit(Backup& engine, const Backup::OnStatus& on_status) {
    if (on_status) on_status(engine.status());
}

// The folder is still chosen and the backup not paused.
bool run_chosen(Backup& engine, const fs::path& folder) {
    const Settings fresh = engine.settings();
    return !fresh.paused && std::ranges::find(fresh.folders, folder) != fresh.folders.end();
}

// One folder's scan as the loop gets it.
struct RunScanned {
    enum class End : std::uint8_t { Scanned, Gone, Left };
    End end = End::Left;
    std::vector<ledger::Seen> seen;
};

// The scan of one folder on a thread of its own, while the loop waits for its
// end, a stop, or a change of the settings that drops the folder or pauses the
// backup: a folder whose file system hangs (a network share gone) holds up
// neither the loop nor the engine. A scan left behind ends at its next entry;
// it holds the engine, with its session and keys, only while it looks up a
// few hundred files in the ledger, so a sign-out meanwhile leaves it none.
RunScanned run_scan_folder(const Backup::Shared& engine, const fs::path& folder, bool videos,
                           std::stop_token stop) {
    struct Outcome {
        std::mutex m;
        std::condition_variable_any cv;
        std::optional<RunScanned> got;
    };
    auto outcome = std::make_shared<Outcome>();
    std::stop_source leave;
    try {
        std::thread([weak = std::weak_ptr<Backup>(engine), files = engine->cloud.files(), folder,
                     videos, outcome, token = leave.get_token()] {
            RunScanned got;
            try {
                const scan::LookUp look_up = [&weak](const auto& look) {
                    const auto held = weak.lock();
                    if (!held) return false;
                    std::lock_guard g(held->ledger_m);
                    look(held->ledger);
                    return true;
                };
                got.seen = scan::scan_over(
                    folder, videos, look_up, [](const fs::path& path) { return photometa::read(path); },
                    *files, token);
                // A folder gone meanwhile (removed, unmounted) keeps what the ledger knows of it.
                std::error_code ec;
                got.end = fs::is_directory(folder, ec) ? RunScanned::End::Scanned : RunScanned::End::Gone;
            } catch (...) {
                got = {RunScanned::End::Scanned, {}};
            }
            std::lock_guard g(outcome->m);
            outcome->got = std::move(got);
            outcome->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to scan on: the folder keeps what the ledger knows of it.
        return {RunScanned::End::Gone, {}};
    }
    bool woken = false;
    std::optional<RunScanned> got;
    {
        std::unique_lock lock(outcome->m);
        for (;;) {
            std::stop_source ends;
            std::stop_callback outer(stop, [&] { ends.request_stop(); });
            engine->wake.watch(&ends);
            outcome->cv.wait(lock, ends.get_token(), [&] { return outcome->got.has_value(); });
            engine->wake.watch(nullptr);
            if (outcome->got) {
                got = std::move(outcome->got);
                break;
            }
            if (stop.stop_requested()) break;
            // A change of the settings, or the watch over the folders.
            woken = engine->wake.take() || woken;
            lock.unlock();
            const bool chosen = run_chosen(*engine, folder);
            lock.lock();
            if (!chosen) break;
        }
    }
    // Kept for the round, as a wake-up during a scan ever was.
    if (woken) engine->wake.notify_one();
    if (got) return std::move(*got);
    leave.request_stop();
    return {};
}

// The chosen folders one after another, then the library. False when a stop
// or a change of the settings ended it before its end.
bool run_scan(const Backup::Shared& engine, const Settings& settings, std::stop_token stop) {
    engine->set_phase(phase::scanning, std::nullopt);
    engine->resolved.clear();
    for (const auto& folder : settings.folders) {
        if (stop.stop_requested()) return false;
        auto scanned = run_scan_folder(engine, folder, settings.videos, stop);
        if (scanned.end == RunScanned::End::Left) return false;
        if (scanned.end == RunScanned::End::Gone) continue;
        // Asked under the ledger lock before each part of the merge, which a
        // change of the settings takes for its clean-up after it changed
        // them: a folder dropped meanwhile is never merged back.
        if (!engine->merge(folder_source(folder), scanned.seen, [&] { return run_chosen(*engine, folder); },
                           stop))
            return false;
    }
    if (!settings.library || stop.stop_requested()) return true;
    try {
        if (!engine->library_ready() || !engine->library) return true;
        auto assets =
            engine->library->assets(settings.videos, settings.library_hidden, settings.library_shared);
        if (!assets) {
            engine->set_phase(phase::stopped, assets.error());
            return true;
        }
        auto folded = library::fold_shared(std::move(*assets), settings.library_shared);
        engine->note_gallery_favorites(folded);
        const auto names = engine->library->album_names();
        const auto seen = library::seen(folded);
        {
            std::lock_guard g(engine->ledger_m);
            for (const auto& [key, name] : names) engine->ledger.album_names.insert_or_assign(key, name);
        }
        // As for a folder: a library switched off meanwhile is never merged back.
        (void)engine->merge(
            library_source, seen,
            [&] {
                const Settings fresh = engine->settings();
                return !fresh.paused && fresh.library;
            },
            stop);
    } catch (...) {
        // A listing that broke finds nothing.
    }
    return true;
}

bool run_mirrors(const Settings& settings) {
    return settings.subfolder_albums ||
           (settings.library && (settings.library_albums || settings.library_hidden));
}

// What the lanes of a round share: the items being stepped, how the round
// ends, and whether a step got anywhere.
struct RoundState {
    std::mutex m;
    std::vector<std::string> going_keys;
    std::optional<RoundEnd> end;
    bool progress = false;
    // Statuses go out in the order they were made, whichever lane made them.
    std::mutex emit_m;
};

void round_emit(Backup& engine, RoundState& state, const Backup::OnStatus& on_status) {
    std::lock_guard e(state.emit_m);
    run_emit(engine, on_status);
}

// The next due item that no lane steps, marked as going; none once the round
// is to end or either stop is asked.
std::optional<ledger::Entry> round_take(Backup& engine, RoundState& state, std::stop_token round,
                                        std::stop_token lane) {
    std::optional<ledger::Entry> entry;
    {
        std::lock_guard r(state.m);
        if (state.end || round.stop_requested() || lane.stop_requested()) return std::nullopt;
        const std::uint64_t now = engine.now_ms();
        {
            // The sources read under the ledger lock, which a change of the
            // settings takes for its clean-up after it changed them: an item
            // of a source dropped meanwhile is not taken.
            std::lock_guard g(engine.ledger_m);
            entry = engine.ledger.next(now, state.going_keys, engine.settings().sources());
        }
        if (!entry) return std::nullopt;
        state.going_keys.push_back(entry->key);
    }
    engine.began(*entry);
    return entry;
}

// A step ended; none when it threw.
void round_stepped(Backup& engine, RoundState& state, const std::string& key,
                   std::optional<step::Stepped> stepped) {
    {
        std::lock_guard r(state.m);
        std::erase(state.going_keys, key);
        if (stepped) {
            switch (stepped->kind) {
                case step::Stepped::Kind::Handled:
                    state.progress = true;
                    break;
                case step::Stepped::Kind::Offline:
                    if (!state.end || state.end->kind != RoundEnd::Kind::Stopped)
                        state.end = RoundEnd{RoundEnd::Kind::Offline, {}};
                    break;
                case step::Stepped::Kind::Stop:
                    state.end = RoundEnd{RoundEnd::Kind::Stopped, std::move(stepped->message)};
                    break;
            }
        }
    }
    engine.ended(key);
}

}  // namespace

RoundEnd Backup::round(const Shared& engine, const Settings& settings, const OnStatus& on_status,
                       std::stop_token stop) {
    RoundState state;
    // Dropping the lanes stops their steps and waits for them, so every staged
    // copy, claim and promise is given back before the round answers.
    auto lanes = std::make_unique<lanes::Lanes<LaneEnd>>();

    // A lane steps the item it starts with, then takes the next due one
    // itself: an item reaches a step without a hand-over through this thread.
    auto fill = [&] {
        while (lanes->size() < lanes_width) {
            auto first = round_take(*engine, state, stop, {});
            if (!first) return;
            round_emit(*engine, state, on_status);
            lanes->push([engine, settings, &on_status, &state, stop,
                         entry = std::move(first)](std::stop_token st) mutable -> LaneEnd {
                while (entry) {
                    std::string key = entry->key;
                    std::optional<step::Stepped> stepped;
                    try {
                        stepped = step::one(std::move(*entry), engine, settings, on_status, st);
                    } catch (...) {
                        // Taken as a step that said nothing.
                    }
                    round_stepped(*engine, state, key, std::move(stepped));
                    entry = round_take(*engine, state, stop, st);
                    if (entry) round_emit(*engine, state, on_status);
                }
                return {};
            });
        }
    };
    auto drop_all = [&] {
        lanes.reset();
        engine->ended(std::nullopt);
    };

    for (;;) {
        fill();
        if (lanes->empty()) break;
        const auto waited = run_wait(*engine, *lanes, stop);
        if (waited.lane_ended) continue;
        if (stop.stop_requested()) {
            drop_all();
            return RoundEnd{};
        }
        if (waited.woken) {
            const Settings fresh = engine->settings();
            if (fresh.paused || fresh.sources().empty()) {
                // The steps stop where they are; what they recorded stays.
                drop_all();
                return RoundEnd{};
            }
            std::lock_guard r(state.m);
            if (engine->rescan_asked.load() && !state.end) state.end = RoundEnd{};
        }
    }
    std::lock_guard r(state.m);
    if (state.end) return *state.end;
    return RoundEnd{state.progress ? RoundEnd::Kind::Again : RoundEnd::Kind::Idle, {}};
}

void Backup::run(const Shared& engine, const OnStatus& on_status, std::stop_token stop) {
    std::uint64_t last_scan = 0;
    while (!stop.stop_requested()) {
        const Settings settings = engine->settings();
        if (settings.paused || settings.sources().empty()) {
            engine->set_phase(settings.paused ? phase::paused : phase::off, std::nullopt);
            run_emit(*engine, on_status);
            (void)engine->wake.wait(stop);
            continue;
        }

        const std::uint64_t now = engine->now_ms();
        const bool asked = engine->rescan_asked.exchange(false);
        if (asked || (now > last_scan ? now - last_scan : 0) >= scan_every_ms) {
            const bool whole = run_scan(engine, settings, stop);
            if (stop.stop_requested()) return;
            // Ended by a change of the settings: the next pass takes it.
            if (!whole) continue;
            engine->persist();
            last_scan = engine->now_ms();
            run_emit(*engine, on_status);
            if (run_mirrors(settings)) engine->reconcile(settings, stop);
            (void)engine->take_gallery_favorites(settings);
        }

        auto end = round(engine, settings, on_status, stop);
        if (stop.stop_requested()) return;
        switch (end.kind) {
            case RoundEnd::Kind::Again:
                break;
            case RoundEnd::Kind::Idle: {
                (void)engine->take_gallery_favorites(settings);
                engine->persist();
                bool denied = false;
                {
                    std::lock_guard s(engine->status_m);
                    denied = engine->kept_status.phase == phase::denied;
                }
                if (!denied) engine->set_phase(phase::done, std::nullopt);
                run_emit(*engine, on_status);
                std::optional<std::uint64_t> next;
                {
                    std::lock_guard g(engine->ledger_m);
                    next = engine->ledger.next_retry();
                }
                engine->sleep_or_wake(idle_sleep_ms(next, engine->now_ms()), stop);
                break;
            }
            case RoundEnd::Kind::Offline:
                engine->persist();
                engine->set_phase(phase::waiting, std::string(i18n::t("backup.offline")));
                run_emit(*engine, on_status);
                engine->sleep_or_wake(offline_sleep_ms, stop);
                break;
            case RoundEnd::Kind::Stopped:
                engine->persist();
                engine->set_phase(phase::stopped, std::move(end.message));
                run_emit(*engine, on_status);
                engine->sleep_or_wake(stopped_sleep_ms, stop);
                break;
        }
    }
}

}  // namespace ridez_desktop::backup
