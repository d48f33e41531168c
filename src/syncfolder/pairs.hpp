// The account's list of sync pairs: which local folders stay in two-way sync
// with which drive folders, one engine per pair, and the account's computer
// folder (the drive folder named after this computer, under which the
// default sync folders live). Kept in one sealed file of the account's
// folder, "sync-pairs.qel". Adds and removes pairs, hands out the engines,
// names the default drive folder for a local folder and gathers what the
// drive-side folder rules compare a choice with.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/settings.hpp"

namespace ridez_desktop::index {
class Index;
}

namespace ridez_desktop::syncfolder::pairs {

using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using settings::Places;

inline constexpr std::string_view list_file = "sync-pairs.qel";
inline constexpr std::size_t max_pairs = 50;
// Drive folders still to be made, in the chains the rules are given.
inline constexpr Id computer_placeholder = {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
                                            0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE};
inline constexpr Id target_placeholder = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The content of "sync-pairs.qel".
struct List {
    std::uint64_t format = 1;
    std::vector<std::string> pairs;  // pair ids, in order
    std::optional<Id> computer;      // the computer folder, when known

    friend bool operator==(const List&, const List&) = default;
};

// The map {"format", "pairs", "computer"}; nothing when an id is not UTF-8.
std::optional<kovra_ridez_core::SecretBytes> encode(const List& list);
// "format" and "pairs" required, "computer" may be missing or null, other
// keys skipped; a key met twice or a value of another type refuses it all.
// The format is kept as found.
std::optional<List> decode(ByteView plain);

// What a new pair syncs with: the default folder under the computer folder,
// the whole drive, or a given drive folder.
struct DefaultTarget {};
struct WholeDrive {};
using Target = std::variant<DefaultTarget, WholeDrive, Id>;

// Eight lower-case hexadecimal digits from the system's random source.
kovra_ridez_core::Result<std::string> new_id();
// The base name of the pair's state files: "sync" for "main", else
// "sync-" and the id.
std::string file_name(std::string_view id);
// The node ids from the drive root down to `id`; the id alone when the
// index cannot tell its path. The caller holds the index's lock.
std::vector<Id> chain(const index::Index& index, const Id& id);
// The text of "common.lock".
std::string locked();

class Pairs {
    struct Made {};

  public:
    using Engine = std::shared_ptr<SyncFolder>;
    // The roots of the shares this account keeps as their owner and open.
    using SharedRoots = std::function<std::vector<Id>()>;

    // Opens the signed-in account's list and an engine for every pair whose
    // store opens with settings. A list that cannot be read fails the opening
    // ("sync.state_open"); one that is missing or does not open is rebuilt
    // and saved. A pair whose store cannot be read stays in the list without
    // an engine until the next opening.
    static std::expected<std::shared_ptr<Pairs>, std::string> open(
        std::shared_ptr<session::RidezSession> session, std::shared_ptr<trash::Trash> trash,
        Options options);

    Pairs(Made, std::shared_ptr<session::RidezSession> session, std::shared_ptr<trash::Trash> trash,
          Options options, kovra_ridez_core::Key key, std::filesystem::path folder);
    Pairs(const Pairs&) = delete;
    Pairs& operator=(const Pairs&) = delete;

    std::expected<void, std::string> save();

    std::vector<Engine> engines();
    Engine engine(std::string_view id);
    // The ids of the list, engines or not.
    std::vector<std::string> ids();
    std::optional<Id> computer();
    std::expected<void, std::string> remember_computer(const Id& id);
    // Every engine leaves the computer folder out of its passes.
    void share_out_computer();

    std::string computer_name() const;
    std::string folder_name(const std::filesystem::path& local, const Places& places) const;
    // The drive path suggested for a local folder: "<computer>/<folder>".
    std::string default_path(const std::filesystem::path& local, const Places& places) const;

    // The local folders of the engines with settings, shown for `places`.
    std::vector<settings::LocalPair> locals(const Places& places);
    std::optional<std::string> check_local(const std::filesystem::path& local,
                                           const Places& places);
    std::optional<std::string> check_ridez(const std::vector<Id>& chain,
                                           const std::vector<Id>& computer_chain,
                                           const Places& places);

    // The drive folder the default target stands for, made when needed; the
    // rules run on the chains it will have before anything is made.
    std::expected<Id, std::string> default_folder(const std::filesystem::path& local,
                                                  const Places& places, const Id& root,
                                                  std::stop_token stop);
    // `ask` none: questions only for a folder a cloud provider keeps.
    std::expected<Engine, std::string> add_with_release(const std::filesystem::path& local,
                                                        const Target& target,
                                                        std::optional<bool> ask, bool release_local,
                                                        const Places& places,
                                                        std::stop_token stop = {});
    // Detaches the pair's engine (its open uploads cancelled, its files
    // deleted) and takes it out of the list.
    std::expected<void, std::string> remove(std::string_view id, std::stop_token stop = {});

    // Until sharing keeps shares, none are kept.
    void set_shared_roots(SharedRoots roots);

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::expected<FileStore, std::string> open_store(std::string_view id) const;
    Engine make_engine(std::string id, FileStore store);
    std::vector<Id> shared_roots();

    std::shared_ptr<session::RidezSession> session_;
    std::shared_ptr<trash::Trash> trash_;
    Options options_;
    kovra_ridez_core::Key key_;  // wiped with the list
    std::filesystem::path folder_;
    std::mutex list_mutex_;
    List list_;
    std::mutex engines_mutex_;
    std::vector<Engine> engines_;
    std::mutex change_;  // one add or remove at a time
    std::mutex shared_mutex_;
    SharedRoots shared_roots_;
};

}  // namespace ridez_desktop::syncfolder::pairs
