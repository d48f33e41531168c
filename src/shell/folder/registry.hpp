// The shell's registry of the signed-in account's sync pairs: the account's
// `Pairs` and one runner per engine, a thread running the engine's watch loop
// that can be woken from outside. The lookups every sync-folder command uses,
// the view of all pairs that they answer and that the event "folder-sync"
// carries, and the few platform helpers around them live here too.
//
// Lock order: the folders lock first, then the locks of `Pairs`, of each
// engine and of the session's index. Nothing takes the folders lock while it
// holds one of those.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "lanes/guarded.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/settings.hpp"
#include "syncfolder/watch_wake.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::syncfolder::pairs {
class Pairs;
}

namespace kovra_ridez::shell {

class AppHandle;
struct Shell;

namespace folder {

using Engine = std::shared_ptr<ridez_desktop::syncfolder::SyncFolder>;
using ridez_desktop::syncfolder::pairs::Pairs;
using ridez_desktop::syncfolder::settings::Places;

// The text of a folders lock whose holder failed part-way.
inline constexpr const char* poisoned_text = "poisoned lock: another task failed inside";
// The drive folders offered to a new pair.
inline constexpr std::size_t folder_list_limit = 2000;

// One pair's running watch loop. Dropping it asks the loop to stop and
// closes its wake channel without waiting for the loop to end: the loop may
// be waiting for the folders lock that the dropper holds.
struct Runner {
    Runner(Engine folder, ridez_desktop::syncfolder::watch::WakeSender sender, std::jthread task);
    Runner(Runner&&) noexcept = default;
    Runner& operator=(Runner&& other) noexcept;
    ~Runner();

    // Asks the loop to stop and closes the channel; the thread stays in
    // `task` for a caller that must wait for it.
    void abort();

    Engine folder;
    ridez_desktop::syncfolder::watch::WakeSender sender;
    std::jthread task;
};

struct Folders {
    std::shared_ptr<Pairs> pairs;
    std::vector<Runner> runners;  // in the order started or added
};

// The Shell's slot: empty until sign-in is ready and again once the
// background work stops.
// Beside it, the local folder picked for the next new pair (see
// `folder_sync_choose`), which outlives sign-ins like the Shell.
struct Slot {
    ridez_desktop::lanes::Guarded<std::optional<Folders>> folders;
    ridez_desktop::lanes::Guarded<std::optional<std::filesystem::path>> picked;
};

// ---- records for the page ------------------------------------------------------

struct PairView {
    std::string id;
    std::string local;                      // as shown: "~" for the home folder
    std::string name;                       // the local folder's last component
    std::optional<std::string> ridez;       // none: the drive root
    std::optional<std::string> ridez_path;  // none exactly when `ridez` is none
    bool paused = false;
    bool release_local = false;
    bool can_release = false;
    bool ask = false;
    std::optional<std::string> cloud;  // "icloud" or "onedrive"
    ridez_desktop::syncfolder::Status status;

    // "id", "local", "name", "ridez", "ridezPath", "paused", "releaseLocal",
    // "canRelease", "ask", "cloud", "status".
    nlohmann::ordered_json to_json() const;
};

struct FoldersView {
    std::vector<PairView> pairs;
    std::string computer;
    std::string kind;
    std::optional<std::string> suggested;
    bool suggested_can_release = false;

    // "pairs", "computer", "kind", "suggested", "suggestedCanRelease".
    nlohmann::ordered_json to_json() const;
};

// The answer of the folder picker for a new pair.
struct Chosen {
    std::string local;
    std::string target;  // the default drive path, "<computer>/<folder>"
    std::optional<std::string> cloud;
    bool can_release = false;

    // "local", "target", "cloud", "canRelease".
    nlohmann::ordered_json to_json() const;
};

// One drive folder a new pair may use: {"id", "path"}.
struct RidezFolder {
    std::string id;
    std::string path;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const RidezFolder&, const RidezFolder&) = default;
};

// ---- runners ---------------------------------------------------------------------

// Installs the engine's change callback (announcing the view) and starts its
// watch loop on a new wake channel.
Runner runner(const std::shared_ptr<AppHandle>& app, Engine engine);
// One runner per engine, in the given order.
std::vector<Runner> start(const std::shared_ptr<AppHandle>& app,
                          const std::vector<Engine>& engines);

// Opens the account's pairs, starts a runner per engine and fills the slot,
// dropping what it held. A list that cannot be opened leaves the slot empty
// and shows nothing; a broken folders lock leaves the slot as it was.
void open(const std::shared_ptr<AppHandle>& app,
          std::shared_ptr<ridez_desktop::session::RidezSession> session);

// Appends a runner for a new pair; false (the runner dropped) when the slot
// is empty or its lock broken.
bool append(Shell& shell, Runner runner);
// Drops the runners of the pair `id`, keeping the others in their order.
void drop(Shell& shell, std::string_view id);
// Empties the slot. The stopped loops' threads go to `stopped` for a caller
// that must wait for them; without it they end on their own.
void clear(Shell& shell, std::vector<std::jthread>* stopped = nullptr);

// One wake for every runner; nothing when the slot is empty or its lock broken.
void wake(AppHandle& app);
void wake(Shell& shell);
// One wake for the first runner of the pair `id`; nothing when there is none.
void wake_one(Shell& shell, std::string_view id);

// ---- lookups ---------------------------------------------------------------------

// `poisoned_text` for a broken lock, "common.sign_in_first" for an empty slot.
std::expected<std::shared_ptr<Pairs>, std::string> pairs(Shell& shell);
// The errors of `pairs`, or "sync.pair_gone" when no engine has the id.
std::expected<Engine, std::string> engine(Shell& shell, std::string_view id);
// Every engine; empty when the slot is empty or its lock broken.
std::vector<Engine> engines(Shell& shell);

// The view of all pairs, built under the folders lock; the errors of `pairs`.
std::expected<FoldersView, std::string> current(AppHandle& app, Shell& shell);
// The view of the pairs of `pairs`.
FoldersView view(const AppHandle& app, const Shell& shell, Pairs& pairs);
// Emits "folder-sync" with the view; nothing when the slot is empty or its
// lock broken, or the event cannot be sent.
void announce(AppHandle& app);

// ---- helpers ---------------------------------------------------------------------

// The user's home folder ($HOME, else the user database); none when unknown.
std::optional<std::filesystem::path> home(const AppHandle& app);
// This computer's places for the home folder and the program's data folder.
Places places(const AppHandle& app, const Shell& shell);
// Shows the folder in the file manager (the desktop's default application
// for it, the path as one argument, no shell). The system's error when the
// folder cannot be read; "the file manager did not open" when nothing took it.
std::expected<void, std::string> open_folder(const std::filesystem::path& path);

// The folder's path below the drive root, names joined by "/" ("" for the
// root itself); none when the index does not hold it; the session's lock
// error when the index cannot be read.
std::expected<std::optional<std::string>, std::string> ridez_path(
    ridez_desktop::session::RidezSession& session, const kovra_ridez_core::Id& folder);
// The drive folders below `start`, depth first, at most `folder_list_limit`;
// "common.lock" when the index cannot be read.
std::expected<std::vector<RidezFolder>, std::string> ridez_folders(
    ridez_desktop::session::RidezSession& session, const kovra_ridez_core::Id& start);

}  // namespace folder
}  // namespace kovra_ridez::shell
