// What a sync pair's engine and its sync pass hand each other: the run state
// one pass leaves for the next (conflicts, answers, the resume point), the
// records of a conflict, a package migration and a cloud provider, and the
// seam through which the engine builds and runs a pass and reaches the
// pass's helpers (change plan, drive snapshot, staged-release recovery).
//
// The seam is a template over the types of the engine's world (its scan,
// records, settings, snapshot), so tests fill it with a scripted stand-in
// and small types of their own.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "cloud/provider.hpp"
#include "syncfolder/identity.hpp"

namespace ridez_desktop::index {
class Index;
}

namespace ridez_desktop::syncfolder {

// Problems of single items met by the passes of one settle: relative path to
// the user's text, ordered by path bytes; a later entry for a path replaces
// the earlier one.
using Issues = std::map<std::string, std::string>;

// An item changed on both sides, waiting for the user's answer.
struct Conflict {
    std::string id;
    std::string path;
    std::uint64_t here_size = 0;
    std::int64_t here_ms = 0;
    std::uint64_t ridez_size = 0;
    std::int64_t ridez_ms = 0;

    // {"id", "path", "hereSize", "hereMs", "ridezSize", "ridezMs"}.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const Conflict&, const Conflict&) = default;
};

// The user's answer to a conflict: keep this computer's version, the
// drive's, or both.
enum class Answer : std::uint8_t { Here, Ridez, Both };

// "here", "ridez" or "both".
std::string_view answer_text(Answer answer);
// None for any other text.
std::optional<Answer> read_answer(std::string_view text);

// A package kept as a folder in the drive and as a package here.
struct Migration {
    std::string local;  // relative path of the local package
    std::string ridez;  // relative path of the drive folder

    friend bool operator==(const Migration&, const Migration&) = default;
};

using cloud::Provider;

// "icloud" or "onedrive", in CBOR and to the page alike.
kovra_ridez_core::cbor::Value provider_cbor(Provider provider);
// Exactly one of the two texts; none for any other value or text (case,
// blanks and other types included), which makes the record unreadable.
std::optional<Provider> read_provider(const kovra_ridez_core::cbor::Value& value);

namespace release {

// Whether local copies may be released under `local`: no cloud provider,
// and the folder is a real folder (not a link) named "kovra Ridez". False
// when it cannot be looked at.
bool safe_root(const std::filesystem::path& local, std::optional<Provider> cloud);

}  // namespace release

// The run state that one pass hands to the next; `Entry` is the pass's
// record of an item that has not settled yet.
template <class Entry>
struct Run {
    std::vector<Conflict> conflicts;
    // The local folder whose case rule `case_insensitive` holds.
    std::optional<std::filesystem::path> root;
    bool case_insensitive = false;
    // Where a release-mode pass that stopped after one batch goes on; while
    // set the pair is not settled.
    std::optional<std::string> resume;
    std::map<std::string, Entry> unsettled;
    std::map<std::string, Answer> answers;  // by conflict id
    std::uint64_t waiting = 0;              // items the last pass left waiting
    bool cleaned = false;                   // the clean-up after a stop ran
    // Another folder (`same_root` says no) than the one the store notes as
    // synced with, there in this pass: until the deletions it would make in
    // the drive are answered, the pass does nothing else.
    std::optional<RootId> other_root;
};

// How a pass ended when it did not fail: `again` asks for another pass at
// once.
struct Done {
    bool again = false;
    friend bool operator==(const Done&, const Done&) = default;
};

using Digest = std::array<std::uint8_t, 32>;

// The types of the engine's world that the seam passes along unread:
//   Engine    the pair's engine, shared with the pass
//   Pair      the pair's settings
//   Scan      a scan of the local folder; Item one scanned item
//   Records   the store's records by node id
//   Snapshot  the drive snapshot of the pair's drive folder
//   Changes   the local changes by node id with the changed paths
//   Entry     the pass's record of an unsettled item
//   Error     the sync modules' error
template <class W>
using Outcome = std::expected<Done, typename W::Error>;

// What a pass is built from (`Pass::new`). The pass owns the settings, the
// scan, the snapshot, the changes and the records; the run state and the
// issues are the engine's, written by the pass.
template <class W>
struct PassInput {
    std::shared_ptr<typename W::Engine> engine;
    Run<typename W::Entry>& run;
    typename W::Pair pair;
    bool case_insensitive = false;
    typename W::Scan scan;
    typename W::Snapshot snapshot;
    typename W::Changes changes;  // empty in release mode
    typename W::Records records;
    Issues& issues;
    std::vector<Migration> migrations;
    std::uint64_t cloud_count = 0;  // cloud-only files this pass brings down
};

// One built pass. Either call sets run.waiting (0 first) and may leave
// conflicts in the run state; both save the store.
template <class W>
class Pass {
  public:
    virtual ~Pass() = default;

    // The two-way pass: structure here, the mass-deletion hold, structure in
    // the drive, contents, packages.
    virtual Outcome<W> run(std::stop_token stop) = 0;
    // The pass of a pair that releases local copies: takes run.resume at its
    // start and may leave a new one, then ending with `again` set.
    virtual Outcome<W> upload_and_release(std::stop_token stop) = 0;
};

// The sync pass and its helpers as the engine reaches them.
template <class W>
class Passes {
  public:
    using Engine = typename W::Engine;
    using Pair = typename W::Pair;
    using Scan = typename W::Scan;
    using Records = typename W::Records;
    using Error = typename W::Error;
    // The SHA-256 of a scanned file; none for one only in the cloud.
    using Hasher = std::function<std::optional<Digest>(const typename W::Item&)>;
    // Whether a local package lies at a relative path.
    using PackageAt = std::function<bool(std::string_view path)>;

    virtual ~Passes() = default;

    // `Pass::new`.
    virtual std::unique_ptr<Pass<W>> make(PassInput<W> input) = 0;

    // `plan::local_changes`: the scan against the records.
    virtual typename W::Changes local_changes(const Scan& scan, const Records& records,
                                              const Hasher& hasher) = 0;

    // `remote::snapshot_for_folders`, under the index lock: none when the
    // drive folder is not in the index or is in the trash. `package_at` only
    // when packages are handled, `parents` (folded parent folders of the
    // scanned items) only in release mode.
    virtual std::optional<typename W::Snapshot> snapshot_for_folders(
        const index::Index& index, const Pair& pair, const Records& records, bool case_insensitive,
        const PackageAt* package_at, std::span<const kovra_ridez_core::Id> skip,
        const std::set<std::string>* parents) = 0;

    // `release::recover_staged`: puts back the staged files of the pair that
    // the scan found; whether anything was put back, or the error's text.
    virtual std::expected<bool, std::string> recover_staged(Engine& engine, const Pair& pair,
                                                            const Scan& scan) = 0;

    // `release::recover_before_detach`: the same under the pair's folder,
    // before release is turned off or the pair is detached.
    virtual std::expected<void, Error> recover_before_detach(Engine& engine, const Pair& pair,
                                                             std::stop_token stop) = 0;

    // `release::safe_root` of the pair's settings.
    virtual bool safe_root(const Pair& pair) = 0;
};

}  // namespace ridez_desktop::syncfolder
