/*
 * Finds, downloads and puts in place new versions of the app, with the progress kept as a phase in
 * the shared `Updates`. A background thread calls `check` at intervals; a found record is stored
 * and passed through `deliver` to a download thread running `fetch`. That thread either installs
 * the package or keeps it until `restart` puts it in place. The token from `try_busy` travels
 * along this path, so a second check, install or restart finds it taken until the running step
 * ends.
 */
#include "shell/updates/service.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "shell/wind_down.hpp"

namespace kovra_ridez::shell::updates {

namespace {

namespace i18n = ridez_desktop::i18n;
namespace su = ridez_desktop::selfupdate;

std::string nothing_text() {
    return std::string(i18n::t("update.nothing"));
}

// The answer becomes the last argument of `fail` when a check goes wrong. The failures of
// downloading and installing pass false there without asking.
bool stamps(Code code) {
    return code == Code::Manifest || code == Code::NoPackage || code == Code::Signature;
}

// Runs on the download thread. `busy` is held as a parameter until the function returns, whichever
// way it ends, so no other step can start in between.
void fetch(const std::shared_ptr<AppHandle>& app, Record record, Mode mode, Busy busy,
           std::stop_token stop) {
    auto updates = app->updates();
    // Clears the counts of an earlier download; the total stays unknown until the first progress
    // call brings one.
    updates->change(*app, [](Inner& in) {
        in.phase = Phase::Downloading;
        in.done = 0;
        in.total.reset();
    });
    auto made = updater(*updates);
    if (!made) {
        updates->fail(*app, made.error(), false);
        return;
    }
    std::uint64_t done = 0;
    std::uint64_t announced = 0;
    // Publishes a change only when `done` enters a new step, about a hundred times per download of
    // known size. With a total of 50,000,000 the step is 500,000: 499,999 bytes publish nothing,
    // 500,100 do, and 900,000 are still in the same step. A total below 100 would give a step of 0
    // and a division by zero, hence the minimum of 1. The last byte of a known total is published
    // in any case.
    auto progress = [&](std::size_t n, std::optional<std::uint64_t> total) {
        done += n;
        const std::uint64_t step =
            total ? std::max<std::uint64_t>(*total / 100, 1) : unknown_size_step;
        if (done / step != announced / step || (total && done == *total)) {
            announced = done;
            updates->change(*app, [&](Inner& in) {
                in.done = done;
                in.total = total;
            });
        }
    };
    auto package = made->download(record, progress, stop);
    if (!package) {
        updates->fail(*app, Failure::of(package.error()), false);
        return;
    }
    // The package stays in memory and nothing is installed yet; `restart` takes it from there.
    if (mode == Mode::Stage) {
        updates->change(*app, [&](Inner& in) {
            in.phase = Phase::Ready;
            in.package = std::move(*package);
            in.settings.last_error.reset();
        });
        return;
    }
    updates->change(*app, [](Inner& in) { in.phase = Phase::Installing; });
    if (auto placed = put_in_place(*updates, record, *package); !placed) {
        updates->fail(*app, placed.error(), false);
        return;
    }
    updates->change(*app, [](Inner& in) {
        in.phase = Phase::Installed;
        in.settings.last_error.reset();
    });
    (void)busy;
}

// Holds the app only weakly, so this thread does not keep it alive, and has its own share of the
// clock to sleep on meanwhile. A sleep that returns false ends the thread. The first check is made
// without asking `due`.
void periodic(std::weak_ptr<AppHandle> weak, std::shared_ptr<ridez_desktop::lanes::Clock> clock,
              std::stop_token stop) {
    if (!clock->sleep(first_check_ms, stop)) return;
    if (auto app = weak.lock()) check(app);
    for (;;) {
        if (!clock->sleep(tick_ms, stop)) return;
        auto app = weak.lock();
        if (!app) return;
        auto updates = app->updates();
        const auto now = updates->now_ms();
        // `check` is called after `with` has returned, since it uses `with` and `change` itself.
        if (updates->with([&](Inner& in) { return due(in, now); })) check(app);
    }
}

}  // namespace

Mode automatic_mode(Placement placement) {
    switch (placement) {
        case Placement::Writable:
            return Mode::Install;
        case Placement::NotWritable:
            return Mode::Stage;
        case Placement::NotAnApp:
            break;
    }
    return Mode::None;
}

// Differs from the automatic choice only for `NotAnApp`: a person who asked gets a failure to see,
// while the automatic way does nothing.
Mode requested_mode(Placement placement) {
    return placement == Placement::NotAnApp ? Mode::Refuse : automatic_mode(placement);
}

std::shared_ptr<Updates> start(const std::shared_ptr<AppHandle>& app,
                               const std::filesystem::path& dir, Platform platform) {
    auto path = dir / "updates.json";
    auto settings = Settings::read(path);
    // The clock is copied before `platform` is moved into `Updates`, as the thread needs it too.
    auto clock = platform.clock;
    auto updates =
        std::make_shared<Updates>(std::move(path), std::move(settings), std::move(platform));
    // Must come before the thread starts, because `periodic` and `check` reach the service through
    // `app->updates()`.
    app->manage(updates);
    updates->keep_periodic(
        std::jthread([weak = std::weak_ptr<AppHandle>(app), clock](std::stop_token stop) {
            periodic(weak, clock, stop);
        }));
    return updates;
}

// A check is due when none was made, when the clock now stands before the last one, or after the
// full interval. Testing `now < *last` first keeps the unsigned subtraction from wrapping. The
// last comparison includes the limit: with an interval of 1000, 999 is not due and 1000 is.
bool due(const Inner& in, std::uint64_t now) {
    const auto& last = in.settings.last_check_ms;
    if (!last || now < *last || now - *last > due_after_ms - 1) return true;
    // An available update whose last error was `Offline` is tried again at the next tick instead
    // of after the full interval, provided automatic updates are on.
    return in.phase == Phase::Available && in.settings.auto_update && in.settings.last_error &&
           in.settings.last_error->code == Code::Offline;
}

std::expected<su::Updater, Failure> updater(const Updates& updates) {
    auto made = su::Updater::make(updates.platform().updater, request_timeout_ms);
    if (!made) return std::unexpected(Failure::of(made.error()));
    return std::move(*made);
}

Placement placement(const Updates& updates) {
    return su::placement(updates.platform().updater.executable);
}

// Blocks the calling thread for the request, but not for a download that follows. Does nothing
// while another step holds the token, or once a package is ready or installed, so a finished
// download is not replaced.
void check(const std::shared_ptr<AppHandle>& app) {
    auto updates = app->updates();
    auto busy = updates->try_busy();
    if (!busy) return;
    const auto phase = updates->with([](Inner& in) { return in.phase; });
    if (phase == Phase::Ready || phase == Phase::Installed) return;
    updates->change(*app, [](Inner& in) { in.phase = Phase::Checking; });

    auto failed = [&](Failure f) {
        // The code is read before `f` is moved: within one call the order of the arguments is not
        // fixed.
        const bool stamp = stamps(f.code);
        updates->fail(*app, std::move(f), stamp);
    };
    auto made = updater(*updates);
    if (!made) return failed(made.error());
    auto found = made->check();
    if (!found) return failed(Failure::of(found.error()));

    const auto now = updates->now_ms();
    const bool newer = found->has_value();
    // When nothing newer was found, this also clears the record of an earlier check.
    updates->change(*app, [&](Inner& in) {
        in.phase = newer ? Phase::Available : Phase::Idle;
        in.update = std::move(*found);
        in.settings.last_check_ms = now;
        in.settings.last_error.reset();
    });
    if (!newer) return;
    const bool on = updates->with([](Inner& in) { return in.settings.auto_update; });
    // The probe is made whatever the setting says.
    const auto where = placement(*updates);
    deliver(app, std::move(*busy), on ? automatic_mode(where) : Mode::None);
}

// Takes over the token. For `Install` and `Stage` it moves into the new thread and the caller
// returns at once; otherwise it is released on return. `None` leaves the update available for a
// later `install`.
void deliver(const std::shared_ptr<AppHandle>& app, Busy busy, Mode mode) {
    auto updates = app->updates();
    auto record = updates->with([](Inner& in) { return in.update; });
    if (!record) return;
    if (mode == Mode::Install || mode == Mode::Stage) {
        // Set on the copy taken above; the stored record keeps its own value.
        record->download_timeout_ms = download_timeout_ms;
        updates->keep_download(
            std::jthread([weak = std::weak_ptr<AppHandle>(app), record = std::move(*record), mode,
                          busy = std::move(busy)](std::stop_token stop) mutable {
                if (auto app = weak.lock())
                    fetch(app, std::move(record), mode, std::move(busy), stop);
            }));
        return;
    }
    if (mode == Mode::Refuse) updates->fail(*app, Failure{Code::NotAnApp, std::nullopt}, false);
}

// Turns standard exceptions into a `Failed` failure. `fetch` calls this on its own thread, where
// an escaping exception would end the process.
std::expected<void, Failure> put_in_place(const Updates& updates, const Record& record,
                                          const Bytes& package) {
    try {
        auto made = updater(updates);
        if (!made) return std::unexpected(made.error());
        auto placed = made->install(record, package);
        if (!placed) return std::unexpected(Failure::of(placed.error()));
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(Failure{Code::Failed, std::string(e.what())});
    }
}

View state(Updates& updates) {
    return updates.view();
}

View check_now(const std::shared_ptr<AppHandle>& app) {
    check(app);
    return app->updates()->view();
}

// A step already running is no error: the caller gets the current view. A refusal also comes back
// as a view, with the failure recorded through `fail`.
std::expected<View, std::string> install(const std::shared_ptr<AppHandle>& app) {
    auto updates = app->updates();
    auto busy = updates->try_busy();
    if (!busy) return updates->view();
    if (updates->with([](Inner& in) { return in.phase; }) != Phase::Available)
        return std::unexpected(nothing_text());
    deliver(app, std::move(*busy), requested_mode(placement(*updates)));
    return updates->view();
}

std::expected<void, std::string> restart(const std::shared_ptr<AppHandle>& app) {
    auto updates = app->updates();
    auto busy = updates->try_busy();
    if (!busy) return std::unexpected(nothing_text());
    const auto phase = updates->with([](Inner& in) { return in.phase; });
    if (phase == Phase::Ready) {
        // The package is moved out of the shared state, so it is no longer held there if placing
        // it fails.
        auto [record, package] = updates->with([](Inner& in) {
            return std::pair{in.update, std::exchange(in.package, std::nullopt)};
        });
        if (!record || !package) return std::unexpected(nothing_text());
        if (auto placed = put_in_place(*updates, *record, *package); !placed) {
            auto text = placed.error().message();
            updates->fail(*app, placed.error(), false);
            return std::unexpected(std::move(text));
        }
    } else if (phase != Phase::Installed) {
        return std::unexpected(nothing_text());
    }
    // Reached only with the new version in place; a failed placement returns above and leaves the
    // app running.
    wind_down(*app);
    app->restart();
    return {};
}

// Saves a changed copy first, so a failed save leaves the setting in memory as it was. Switching
// on with an update already available starts its delivery at once, unless another step holds the
// token.
std::expected<View, std::string> set_auto(const std::shared_ptr<AppHandle>& app, bool on) {
    auto updates = app->updates();
    auto copy = updates->with([](Inner& in) { return in.settings; });
    copy.auto_update = on;
    if (!updates->save(copy)) return std::unexpected(std::string(i18n::t("update.not_saved")));
    // Sets this one field rather than the whole copy, which keeps what other threads changed in
    // the settings meanwhile.
    updates->change(*app, [&](Inner& in) { in.settings.auto_update = on; });
    if (on && updates->with([](Inner& in) { return in.phase; }) == Phase::Available) {
        if (auto busy = updates->try_busy())
            deliver(app, std::move(*busy), automatic_mode(placement(*updates)));
    }
    return updates->view();
}

}  // namespace kovra_ridez::shell::updates
