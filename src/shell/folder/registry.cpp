/*
 * Runs each engine's watch loop on a thread of its own and builds the view that the page shows.
 * `open` fills the Shell's slot with the pair list and its runners; `append`, `drop` and `clear`
 * change it later, and the wakes and lookups read it. A loop reports through a callback that ends
 * in `announce`, which takes the folders lock itself. For that reason stopped threads are never
 * joined under the lock: they are detached or handed to someone who can wait outside it.
 */
#include "shell/folder/registry.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "cloud/provider.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "osicon/osicon.hpp"
#include "photometa/text.hpp"
#include "session/session.hpp"
#include "shell/app.hpp"
#include "shell/shell.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/pairs.hpp"
#include "syncfolder/watch.hpp"

namespace kovra_ridez::shell::folder {

namespace fs = std::filesystem;
namespace rd = ridez_desktop;
namespace sf = ridez_desktop::syncfolder;
using kovra_ridez_core::Id;

namespace {

// A missing value is written as null and its key stays, so a record has the same keys whatever it
// holds.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::string sign_in_first() {
    return std::string(rd::i18n::t("common.sign_in_first"));
}

// The last component of a path, bytes that are not UTF-8 replaced.
std::string last_name(const fs::path& path) {
    // The loop strips trailing separators: "/home/ana/" has no filename, becomes "/home/ana" and
    // yields "ana". The root "/" has no relative part, so the loop ends there and the name is
    // empty.
    fs::path p = path;
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    const std::string name = p.filename().native();
    return rd::photometa::text::utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

std::optional<std::string> cloud_name(const std::optional<rd::cloud::Provider>& cloud) {
    if (!cloud) return std::nullopt;
    return std::string(rd::cloud::provider_name(*cloud));
}

}  // namespace

// ---- records ---------------------------------------------------------------------

nlohmann::ordered_json PairView::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id;
    j["local"] = local;
    j["name"] = name;
    j["ridez"] = text_or_null(ridez);
    j["ridezPath"] = text_or_null(ridez_path);
    j["paused"] = paused;
    j["releaseLocal"] = release_local;
    j["canRelease"] = can_release;
    j["ask"] = ask;
    j["cloud"] = text_or_null(cloud);
    j["status"] = status.to_json();
    return j;
}

nlohmann::ordered_json FoldersView::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Set before the loop so that a view without pairs carries an empty array and not null.
    j["pairs"] = nlohmann::ordered_json::array();
    for (const PairView& p : pairs) j["pairs"].push_back(p.to_json());
    j["computer"] = computer;
    j["kind"] = kind;
    j["suggested"] = text_or_null(suggested);
    j["suggestedCanRelease"] = suggested_can_release;
    return j;
}

nlohmann::ordered_json Chosen::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["local"] = local;
    j["target"] = target;
    j["cloud"] = text_or_null(cloud);
    j["canRelease"] = can_release;
    return j;
}

nlohmann::ordered_json RidezFolder::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id;
    j["path"] = path;
    return j;
}

// ---- runners ---------------------------------------------------------------------

Runner::Runner(Engine folder, sf::watch::WakeSender sender, std::jthread task)
    : folder(std::move(folder)), sender(std::move(sender)), task(std::move(task)) {}

// Stops the loop this runner still holds before taking over the other's. The detach matters:
// assigning to a `std::jthread` that is still joinable would join the old thread and block here.
Runner& Runner::operator=(Runner&& other) noexcept {
    // Without this test a self-assignment would stop and detach its own loop.
    if (this == &other) return *this;
    abort();
    if (task.joinable()) task.detach();
    folder = std::move(other.folder);
    sender = std::move(other.sender);
    task = std::move(other.task);
    return *this;
}

// Left to itself, the destructor of `task` would join. A moved-from runner has no thread, and
// `joinable` keeps `detach` from throwing on it.
Runner::~Runner() {
    abort();
    // Never joined here: the loop ends at its next wait on its own.
    if (task.joinable()) task.detach();
}

// Runs more than once on the same runner: `drop` and `clear` call it, then the destructor does
// again. By then `task` may have been moved out, and a stop request on an empty thread does
// nothing.
void Runner::abort() {
    task.request_stop();
    sender.close();
}

Runner runner(const std::shared_ptr<AppHandle>& app, Engine engine) {
    // Weak: the engine and its loop live inside the app's own state.
    std::weak_ptr<AppHandle> weak = app;
    // The callback is stored in the engine, so a strong pointer here would be a cycle that keeps
    // the engine alive for good.
    std::weak_ptr<sf::SyncFolder> folder = engine;
    // Shared because `say` is copied, once into the engine and once into the thread; all copies
    // must compare against one counter. It starts at the present count, so earlier changes are not
    // reported.
    auto seen = std::make_shared<std::atomic<std::uint64_t>>(engine->drive_changes());
    std::function<void()> say = [weak, folder, seen] {
        auto a = weak.lock();
        if (!a) return;
        announce(*a);
        // What the pair sent changed the drive's tree: its views read again.
        if (auto f = folder.lock()) {
            // The exchange stores the new count and returns the old one in a single step, so two
            // threads seeing the same change emit once. With 4 seen and 6 now it returns 4 and
            // "tree" is sent; the next call with 6 returns 6 and sends nothing.
            const auto now = f->drive_changes();
            if (seen->exchange(now) != now) (void)a->emit("tree", nullptr);
        }
    };
    // Installed before the thread starts, so that progress from the first pass is already
    // announced.
    engine->on_progress(std::make_shared<const std::function<void()>>(say));
    auto [sender, receiver] = sf::watch::wake_channel();
    std::jthread task(
        [engine, say, sender, receiver = std::move(receiver)](std::stop_token stop) mutable {
            // The lambda owns a strong reference to the engine, so a detached loop can finish its
            // work after the runner is gone. The stop token is the one `std::jthread` passes in,
            // the same that `Runner::abort` signals.
            sf::watch::run(engine, say, sender, std::move(receiver), stop);
        });
    return Runner(std::move(engine), std::move(sender), std::move(task));
}

std::vector<Runner> start(const std::shared_ptr<AppHandle>& app,
                          const std::vector<Engine>& engines) {
    std::vector<Runner> out;
    out.reserve(engines.size());
    for (const Engine& e : engines) out.push_back(runner(app, e));
    return out;
}

void open(const std::shared_ptr<AppHandle>& app,
          std::shared_ptr<rd::session::RidezSession> session) {
    const auto shell = app->shell();
    if (!shell) return;
    auto opened = Pairs::open(std::move(session), std::make_shared<sf::trash::SystemTrash>(),
                              sf::Options::defaults());
    if (!opened) return;
    // The loops start before the slot holds them. What they announce until the swap is built from
    // the slot's former content, or is dropped while the slot is empty.
    std::optional<Folders> made = Folders{*opened, start(app, (*opened)->engines())};
    {
        auto held = shell->folders->folders.lock();
        if (!held) return;  // the new runners go with `made`
        // Afterwards `made` holds the former runners and is destroyed at the end of the function,
        // when the lock is already released.
        std::swap(**held, made);
    }
    // The old runners stop outside the lock.
}

bool append(Shell& shell, Runner runner) {
    auto held = shell.folders->folders.lock();
    // The first test finds a broken lock, the second an empty slot; the functions below use the
    // same pair of tests.
    if (!held || !**held) return false;
    (**held)->runners.push_back(std::move(runner));
    return true;
}

void drop(Shell& shell, std::string_view id) {
    std::vector<Runner> dropped;
    {
        auto held = shell.folders->folders.lock();
        if (!held || !**held) return;
        auto& runners = (**held)->runners;
        // Runners to keep move to the front in their order, and the rest follow from `gone` on.
        // With runners of a, b, a and the id a, b stays and both runners of a are dropped.
        const auto gone = std::stable_partition(
            runners.begin(), runners.end(), [&](const Runner& r) { return r.folder->id() != id; });
        // Moved out before the erase, so that only emptied runners are destroyed under the lock
        // and the real stopping happens after it.
        std::move(gone, runners.end(), std::back_inserter(dropped));
        runners.erase(gone, runners.end());
    }
    for (Runner& r : dropped) {
        r.abort();
        // Kept already stopped, so that whoever stops the background work
        // can still wait for the loop's end.
        if (r.task.joinable()) shell.keep(std::move(r.task));
    }
}

void clear(Shell& shell, std::vector<std::jthread>* stopped) {
    std::optional<Folders> gone;
    {
        auto held = shell.folders->folders.lock();
        if (!held) return;
        // Swapping with an empty optional clears the slot at once; later lookups see a signed-out
        // state while the loops are still being stopped.
        std::swap(**held, gone);
    }
    if (!gone) return;
    for (Runner& r : gone->runners) {
        r.abort();
        // A thread moved out here is no longer detached by the runner's destructor. Whoever joins
        // it must not hold the folders lock, because the loop may be waiting for that lock in
        // `announce`.
        if (stopped && r.task.joinable()) stopped->push_back(std::move(r.task));
    }
}

void wake(AppHandle& app) {
    if (const auto shell = app.shell()) wake(*shell);
}

void wake(Shell& shell) {
    auto held = shell.folders->folders.lock();
    if (!held || !**held) return;
    for (const Runner& r : (**held)->runners) r.sender.wake();
}

void wake_one(Shell& shell, std::string_view id) {
    auto held = shell.folders->folders.lock();
    if (!held || !**held) return;
    for (const Runner& r : (**held)->runners)
        if (r.folder->id() == id) {
            r.sender.wake();
            return;
        }
}

// ---- lookups ---------------------------------------------------------------------

std::expected<std::shared_ptr<Pairs>, std::string> pairs(Shell& shell) {
    auto held = shell.folders->folders.lock();
    if (!held) return std::unexpected(std::string(poisoned_text));
    if (!**held) return std::unexpected(sign_in_first());
    // The shared pointer keeps the list usable after the lock is released, even if the slot is
    // emptied in the meantime.
    return (**held)->pairs;
}

std::expected<Engine, std::string> engine(Shell& shell, std::string_view id) {
    auto all = pairs(shell);
    if (!all) return std::unexpected(std::move(all.error()));
    // Looked up in the pair list and not among the runners, so a pair is found even when no loop
    // runs for it; `wake_one` then does nothing.
    auto found = (*all)->engine(id);
    if (!found) return std::unexpected(std::string(rd::i18n::t("sync.pair_gone")));
    return found;
}

std::vector<Engine> engines(Shell& shell) {
    auto all = pairs(shell);
    if (!all) return {};
    return (*all)->engines();
}

// Reads the slot itself instead of calling `pairs`, because the lock has to stay held while the
// view is built.
std::expected<FoldersView, std::string> current(AppHandle& app, Shell& shell) {
    auto held = shell.folders->folders.lock();
    if (!held) return std::unexpected(std::string(poisoned_text));
    if (!**held) return std::unexpected(sign_in_first());
    return view(app, shell, *(**held)->pairs);
}

void announce(AppHandle& app) {
    const auto shell = app.shell();
    if (!shell) return;
    // Filled under the lock but emitted after it, so that sending the event does not hold up
    // others who need the slot.
    std::optional<FoldersView> built;
    {
        auto held = shell->folders->folders.lock();
        if (!held || !**held) return;
        built = view(app, *shell, *(**held)->pairs);
    }
    (void)app.emit("folder-sync", built->to_json());
}

FoldersView view(const AppHandle& app, const Shell& shell, Pairs& pairs) {
    const auto home_dir = home(app);
    const Places where = Places::this_computer(home_dir, shell.env->data_dir);
    FoldersView out;
    const auto all = pairs.engines();
    std::optional<Id> root;
    bool root_asked = false;
    for (const Engine& e : all) {
        const auto pair = e->pair();
        if (!pair) continue;
        // The drive root is asked for at the first pair that exists and only once, even if that
        // fails. Without a known root no pair counts as the root pair.
        if (!root_asked) {
            root_asked = true;
            if (auto r = e->session().ridez_root()) root = *r;
        }
        PairView v;
        v.id = e->id();
        v.local = sf::settings::shown(pair->local, home_dir);
        v.name = last_name(pair->local);
        // A pair on the drive root leaves both `ridez` and `ridez_path` none. For others a path
        // that cannot be read or is not in the index becomes "", so that the two fields are set or
        // none together.
        if (!(root && *root == pair->ridez)) {
            v.ridez = rd::b64::encode(pair->ridez);
            auto path = ridez_path(e->session(), pair->ridez);
            v.ridez_path = path && *path ? std::move(**path) : std::string();
        }
        v.paused = pair->paused;
        v.ask = pair->ask;
        v.release_local = pair->release_local;
        v.cloud = cloud_name(pair->cloud);
        v.can_release = !pair->cloud && sf::settings::can_release(pair->local, where);
        v.status = e->status();
        out.pairs.push_back(std::move(v));
    }
    if (home_dir) {
        const fs::path suggested = sf::settings::default_folder(*home_dir);
        // Asked for again, so that a pair added while the loop above ran also counts as taking the
        // suggested folder.
        const auto fresh = pairs.engines();
        const bool taken = std::any_of(fresh.begin(), fresh.end(), [&](const Engine& e) {
            const auto pair = e->pair();
            return pair && pair->local == suggested;
        });
        if (!taken) {
            out.suggested = sf::settings::shown(suggested, home_dir);
            out.suggested_can_release = sf::settings::can_release(suggested, where);
        }
    }
    out.computer = pairs.computer_name();
    out.kind = shell.env->device_name.k;
    return out;
}

// ---- helpers ---------------------------------------------------------------------

std::optional<fs::path> home(const AppHandle& app) {
    if (const auto shell = app.shell(); shell && shell->env->home) return shell->env->home;
    // An empty or relative value is passed over and the user database is asked instead.
    if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return fs::path(h);
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A return of 0 with `found` null means there is no such user. `pw_dir` points into `buffer`,
    // so the path is copied out before the buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

Places places(const AppHandle& app, const Shell& shell) {
    Places out = Places::this_computer(home(app), shell.env->data_dir);
    // Folders given by the shell's environment replace the computed ones as a whole; they are not
    // merged.
    if (shell.env->system_folders) out.system = *shell.env->system_folders;
    return out;
}

std::expected<void, std::string> open_folder(const fs::path& path) {
    auto opened = rd::osicon::open(path);
    if (opened) return {};
    // An error with a code carries the system's own text; one without a code gets the fixed
    // sentence below.
    if (opened.error().code) return std::unexpected(opened.error().text);
    return std::unexpected(std::string("the file manager did not open"));
}

std::expected<std::optional<std::string>, std::string> ridez_path(
    rd::session::RidezSession& session, const Id& folder) {
    auto walked = session.with_index([&](rd::index::Index& index) -> std::optional<std::string> {
        const auto chain = index.path(folder);
        if (!chain) return std::nullopt;
        std::string out;
        bool first = true;
        // Starts at 1 to leave out the first entry, the drive root. A chain of root, "Photos",
        // "2024" gives "Photos/2024"; the root alone gives "". A node the index cannot supply is
        // skipped, and `first` then still prevents a leading separator.
        for (std::size_t i = 1; i < chain->size(); ++i) {
            const auto node = index.local((*chain)[i].id);
            if (!node) continue;
            if (!first) out += '/';
            out += node->metadata.name;
            first = false;
        }
        return out;
    });
    // Two layers: the outer error means the index could not be read, an inner none that it does
    // not hold the folder.
    if (!walked) return std::unexpected(rd::api::explain(walked.error()));
    return std::move(*walked);
}

std::expected<std::vector<RidezFolder>, std::string> ridez_folders(
    rd::session::RidezSession& session, const Id& start) {
    auto listed = session.with_index([&](rd::index::Index& index) {
        return sf::settings::ridez_folders(index, start, folder_list_limit);
    });
    if (!listed) return std::unexpected(std::string(rd::i18n::t("common.lock")));
    std::vector<RidezFolder> out;
    out.reserve(listed->size());
    // The ids are encoded after `with_index` has returned, so the index is not held for it.
    for (auto& [id, path] : *listed) out.push_back({rd::b64::encode(id), std::move(path)});
    return out;
}

}  // namespace kovra_ridez::shell::folder
