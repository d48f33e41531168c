// One sync pass of a pair: the record that owns the scan, the drive snapshot,
// the change plan and the records for the length of the pass, its driver,
// and the small operations every phase shares. The phases themselves live
// in their own files (apply_remote, apply_local, ask, packages, contents,
// fetch, release) but are members of the pass, since they share its state.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud/cloud.hpp"
#include "package/transfer_error.hpp"
#include "syncfolder/contents.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/fetch.hpp"
#include "syncfolder/guard.hpp"
#include "syncfolder/plan.hpp"
#include "syncfolder/remote.hpp"

namespace ridez_desktop::syncfolder::apply {

// What a phase answers: whether another pass is needed at once.
using Again = std::expected<bool, SyncError>;
// A step that answers nothing but may end the pass.
using Step = std::expected<void, SyncError>;

// What `number_here` did with a new local file.
enum class Outcome {
    Numbered,  // the file now bears a numbered free name; another pass follows
    Skipped,   // left for a later pass
    Free,      // its name is free in the drive folder
};

class Pass final : public syncfolder::Pass<World> {
  public:
    // `Pass::new`: takes the scan, snapshot, plan, records and settings;
    // reads the session's clock once.
    explicit Pass(PassInput<World> input);
    // Gives back every file still brought down.
    ~Pass() override;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // The two-way driver: hold, migrations, remote structure, local
    // structure, contents; the store is saved at every end but an error.
    syncfolder::Outcome<World> run(std::stop_token stop) override;
    // The driver of a pair that releases local copies.
    syncfolder::Outcome<World> upload_and_release(std::stop_token stop) override;

    // ---- pass-wide operations -------------------------------------------------------
    void touch(std::string_view path);
    // The path, an ancestor or a descendant of it was touched.
    bool touched(std::string_view path) const;
    // `Gone` for a node the plan does not know.
    plan::Local state(const Id& node) const;
    // The store's current record; none on a store error.
    std::optional<Record> record(const Id& node) const;
    Step put(Record record);
    // "" is the pair's drive folder; else the folder recorded at `path`.
    std::optional<Id> folder_node(std::string_view path) const;
    // "" is the local root; else a folder made in this pass or scanned.
    std::optional<std::filesystem::path> dir(std::string_view path) const;
    // The scanned item whose folded path equals the folded `path`.
    std::optional<scan::LocalItem> occupant(std::string_view path) const;
    // The drive item whose folded path equals the folded `path`.
    std::optional<remote::RemoteItem> remote_at(std::string_view path) const;
    // A recorded local item stands at exactly `path`.
    bool claimed(std::string_view path) const;
    bool held(guard::Side side, const Id& node) const;
    // A fresh look at one local item; none when it cannot be read.
    std::optional<scan::LocalItem> stat(const std::filesystem::path& absolute,
                                        std::string_view path) const;
    // The file has stayed as it is for the quiet time; counts it as
    // unsettled otherwise.
    bool stable(const scan::LocalItem& item);
    // A problem with one item becomes its issue; a failure of the
    // connection, the session or the account server ends the pass.
    Step fail(std::string_view path, const upload::TransferError& error);
    // SHA-256 of the file, or of the packed package.
    std::optional<Digest> local_sha(const scan::LocalItem& item) const;

    // ---- the mass-deletion hold -----------------------------------------------------
    Step hold_mass_deletes();

    // ---- local structure (apply_local.cpp) ------------------------------------------
    Again local_structure(std::stop_token stop);
    // Gives a new local file a name that is free in the drive folder
    // `folder`; `taken` are names about to be taken there by work in flight.
    std::expected<Outcome, SyncError> number_here(const Id& folder,
                                                  const std::vector<std::string>& taken,
                                                  const scan::LocalItem& item);
    // Whether the local subtree at `path` could be cleaned away.
    bool clean_subtree(std::string_view path);
    // The path is one of the scan's names in two Unicode forms, or inside one.
    bool among_twins(std::string_view path) const;
    // One rename or move of a drive item, sent and awaited.
    Step send_rename(const Id& node, std::string_view name, std::stop_token stop);
    Step send_move(const Id& node, const Id& parent, std::stop_token stop);

    // ---- remote structure (apply_remote.cpp) ----------------------------------------
    Again remote_structure(std::stop_token stop);

    // ---- conflicts (ask.cpp) --------------------------------------------------------
    // The question about a local file and its drive version; its id is the
    // same for the same two versions and changes with either side.
    static Conflict conflict_of(const scan::LocalItem& local, const remote::RemoteItem& ridez);
    // None while the question waits for the user.
    std::optional<Answer> conflict(const scan::LocalItem& local, const remote::RemoteItem& ridez);
    Step keep(Answer answer, const std::optional<Record>& record, const scan::LocalItem& local,
              const remote::RemoteItem& ridez);
    Step set_aside(const scan::LocalItem& local);

    // ---- packages (packages.cpp) ----------------------------------------------------
    Again migrate(std::stop_token stop);
    std::expected<bool, SyncError> follow(const Migration& migration, const scan::LocalItem& item);
    std::expected<bool, SyncError> holds_all(const Migration& migration,
                                             const scan::LocalItem& item);
    std::expected<bool, SyncError> replace(const Migration& migration, const scan::LocalItem& item,
                                           std::stop_token stop);

    // ---- contents (contents.cpp) ----------------------------------------------------
    Again contents(std::stop_token stop);
    Again upload_all(std::vector<contents::Job> jobs, std::stop_token stop);
    Again apply_sent(contents::Sent sent);
    // The upload step with `send` in place of `contents::upload_one`; `send`
    // runs on the threads of the lanes.
    using Sender = std::function<std::expected<contents::Sent, SyncError>(
        scan::LocalItem, contents::Job, std::stop_token)>;
    Again upload_with(std::vector<contents::Job> jobs, const Sender& send, std::stop_token stop);
    // The path is, or lies below, a name the scan found in two Unicode forms.
    bool in_two_forms(std::string_view path) const;
    // Announces an added file.
    void tell(const Id& node, const Id& parent, std::string_view path, bool update);
    // A download put in place: its version, and the file as it stood just
    // before the rename put it there (a rename keeps what tells it apart);
    // none for a package, which is looked at where it landed.
    struct Placed {
        Id version{};
        std::optional<scan::LocalItem> item;
    };
    // Records a finished download as it was put in place; whether the path
    // holds something else by now, a local change for another pass to send.
    Again landed(const Id& node, std::string_view path, const std::filesystem::path& absolute,
                 const Placed& placed, const remote::RemoteItem& ridez);
    // The item waits for a later pass.
    void unsettled(const scan::LocalItem& item);
    // Downloads the node's current version to `destination`; `test` decides
    // whether the local file may still be replaced, and must also pass for
    // what the swap took out of the destination. Something the pair does not
    // sync at the destination (a link, a pipe) is refused before any byte
    // comes down.
    upload::TransferResult<Placed> download_into(
        const Id& node, const std::filesystem::path& destination,
        const std::function<bool(const std::filesystem::path&)>& test, std::stop_token stop);

    // ---- fetch (fetch.cpp) ----------------------------------------------------------
    fetch::Compared compare(const scan::LocalItem& local, const remote::RemoteItem& ridez,
                            std::stop_token stop);

    // ---- release (release.cpp) ------------------------------------------------------
    std::expected<void, SyncError> release_confirmed(const scan::LocalItem& local,
                                                     const remote::RemoteItem& ridez,
                                                     std::stop_token stop);

    // ---- the pass's state -----------------------------------------------------------
    Pair pair;
    std::shared_ptr<SyncFolder> folder;
    SyncRun& run_state;  // the pair's run state, under its run lock
    scan::Scan scan;
    remote::Remote remote;
    plan::Changes changes;
    Records records;                                            // as loaded; writes go to the store
    // Folded path -> path, both views of the paths `scan` and `remote` hold
    // (neither changes once the pass is made) or of folded copies the pass
    // keeps. Made at the first look-up: a pass with nothing new on either
    // side never asks.
    using Names = std::unordered_map<std::string_view, std::string_view>;
    const Names& local_names() const;   // scanned paths
    const Names& remote_names() const;  // drive paths
    std::map<std::string, std::filesystem::path> new_dirs;      // folders made in this pass
    std::map<guard::Side, std::set<Id>> held_ids;               // deletions held back
    std::vector<std::string> touched_paths;
    std::vector<Migration> migrations;
    std::vector<cloud::Brought> brought;  // handed back when the pass ends
    Issues& issues;
    std::uint64_t started_ms = 0;
    bool case_insensitive = false;
    fetch::Fetched fetched;

  private:
    struct NameIndex {
        std::once_flag made;
        Names names;
        std::deque<std::string> folded;  // folded paths that differ from their path
    };
    mutable NameIndex local_index_;
    mutable NameIndex remote_index_;
};

// The phases a test may put in place of the real ones; none runs the real
// phase.
struct Phases {
    std::function<Step(Pass&)> hold;
    std::function<Again(Pass&)> migrate;
    std::function<Again(Pass&)> remote_structure;
    std::function<Again(Pass&)> local_structure;
    std::function<Again(Pass&)> contents;
};

// `Pass::run` over the given phases; `run` is this with none replaced.
syncfolder::Outcome<World> drive(Pass& pass, const Phases& phases, std::stop_token stop);

// SHA-256 of a file's content.
std::optional<Digest> sha256(const std::filesystem::path& path);

// Renames a local item without ever replacing another: a change of case or
// Unicode form only goes through a temporary ".qel-move-" name. An error
// is the user's text.
std::expected<void, std::string> rename(const std::filesystem::path& from,
                                        const std::filesystem::path& to, bool case_insensitive);

// Moves a local item out of the way to a fresh ".qel-move-" name in its own
// folder, where `recover_moves` finds it should the pass stop before the
// item reaches its place. The hidden path, or the user's text of the failure.
std::expected<std::filesystem::path, std::string> park(const std::filesystem::path& item);

// Puts back the items a stopped rename left under ".qel-move-" names: to the
// path of the record with the same inode when that is free, else to a free
// "Recovered N" name beside it. Whether anything was put back, or the text
// of the first failure.
std::expected<bool, std::string> recover_moves(const std::filesystem::path& root,
                                               const std::vector<std::string>& moves,
                                               const std::vector<Record>& records,
                                               bool case_insensitive);

// The production sync pass and its helpers.
std::shared_ptr<SyncPasses> passes();

}  // namespace ridez_desktop::syncfolder::apply
