// Which folders may be paired: the local folders that may become sync
// folders, the drive folders offered as their targets, how a local path is
// shown, where the default sync folder lies, where local copies may be
// released and which cloud provider holds a folder. The local rules work on
// paths and the well-known places of this computer; the drive rules on the
// chains of drive folders that the pair list collects. Neither touches the
// network.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "cloud/cloud.hpp"

namespace ridez_desktop::index {
class Index;
}

namespace ridez_desktop::syncfolder::settings {

using kovra_ridez_core::Id;

// A mount point: a folder at most `depth` levels below `root` is a whole disk.
struct Volume {
    std::filesystem::path root;
    std::size_t depth = 0;
};

struct CloudRoot {
    std::filesystem::path root;
    cloud::Provider provider;
};

// The well-known places of a computer.
struct Places {
    std::filesystem::path app_data;  // never synced, never holds a sync folder
    std::vector<std::filesystem::path> system;
    std::vector<Volume> volumes;
    std::vector<std::filesystem::path> library;  // applications' own data
    std::vector<CloudRoot> clouds;
    std::optional<std::filesystem::path> home;  // the whole home is never synced
    bool packages = true;                       // bundle folders count as single files
    bool case_insensitive = false;              // path comparisons fold case

    // This Linux computer's places; no library folders without a home.
    static Places this_computer(std::optional<std::filesystem::path> home,
                                std::filesystem::path app_data);

    // The provider of the first cloud root that holds the folder; otherwise
    // iCloud when the service says a provider keeps it, else none.
    std::optional<cloud::Provider> cloud_of(const std::filesystem::path& local,
                                            cloud::CloudFiles& cloud) const;
};

// An existing pair's local folder and its shown form.
struct LocalPair {
    std::filesystem::path local;
    std::string shown;
};

// Nothing when `local` may become a sync folder beside `pairs`, else the
// translated text of the first refusal. Paths that cannot be resolved are
// judged as given.
std::optional<std::string> check_local(const std::filesystem::path& local, const Places& places,
                                       std::span<const LocalPair> pairs);

// An existing pair's drive folder, that folder's chain from the drive root
// (empty when the index cannot tell it) and its local folder as shown.
struct RidezPair {
    Id ridez{};
    std::vector<Id> chain;
    std::string shown;
};

// What the pair list gathers for the drive rules: the chosen folder's chain
// from the drive root, the computer folder's chain (empty when there is
// none), the account's drive root, the roots of the shares this account owns
// and keeps open, and the existing pairs in engine order.
struct RidezChoice {
    std::span<const Id> chain;
    std::span<const Id> computer_chain;
    Id drive_root{};
    std::span<const Id> shared_roots;
    std::span<const RidezPair> pairs;
};

// Nothing when the chosen folder may become a pair's drive folder, else the
// translated text of the first refusal. Pairs inside the computer folder may
// live beside a pair that holds it: that pair leaves the computer folder out.
std::optional<std::string> check_ridez(const RidezChoice& choice);

// Only the default folder, as given and after resolving links.
bool can_release(const std::filesystem::path& local, const Places& places);

// The home folder joined with "kovra Ridez".
std::filesystem::path default_folder(const std::filesystem::path& home);

// The drive folders below `root` outside the trash, depth first, each before
// its children, siblings in name order; paths joined with "/", the root not
// listed; at most `limit`. The caller holds the index's lock.
std::vector<std::pair<Id, std::string>> ridez_folders(const index::Index& index, const Id& root,
                                                      std::size_t limit);

// The path or one of its ancestors is a package, by name or by what is on the
// disk; an unreadable folder is none.
bool is_package(const std::filesystem::path& path);

// The path with links, "." and ".." resolved; a missing tail is resolved
// through its nearest existing ancestor and kept as written; a path of which
// nothing resolves comes back unchanged.
std::filesystem::path real(const std::filesystem::path& path);

// `a` is `b` or lies inside it, comparing NFC names (case folded when asked).
bool within(const std::filesystem::path& a, const std::filesystem::path& b, bool fold_case);

// "~" for the home folder, "~/rest" inside it, else the path; bytes that are
// not UTF-8 replaced.
std::string shown(const std::filesystem::path& path,
                  const std::optional<std::filesystem::path>& home);

}  // namespace ridez_desktop::syncfolder::settings
