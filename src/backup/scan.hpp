// One chosen backup folder turned into the items the ledger merges: the walk's
// photos and videos with their keys, names, capture times, facts and albums.
// Also the key of a folder file, its path back from a key, and the facts of a
// file read by the item step itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ledger.hpp"
#include "lanes/ticket_lock.hpp"
#include "photometa/facts.hpp"
#include "upload/photo.hpp"

namespace ridez_desktop::cloud {
class CloudFiles;
}

namespace ridez_desktop::backup::scan {

using Reader = std::function<photometa::Facts(const std::filesystem::path&)>;

// In walk order; never fails. Files the ledger knows unchanged (same size and
// stamp, with facts) and files only in the cloud are not opened. With
// `ledger_lock` the ledger is read under it, a few hundred lookups at a
// hold, never while the folder is walked or a file read. A stop ends the
// scan between entries with nothing.
std::vector<ledger::Seen> scan(const std::filesystem::path& folder, bool videos,
                               const ledger::Ledger& ledger, const Reader& read,
                               cloud::CloudFiles& cloud, std::stop_token stop = {},
                               lanes::FairMutex* ledger_lock = nullptr);

// Runs `look` over the ledger while nothing changes it; false when the
// ledger is there no more.
using LookUp = std::function<bool(const std::function<void(const ledger::Ledger&)>&)>;
// As `scan`, reading the ledger through `look_up` alone, a few hundred
// lookups at a time: a scan left behind by its engine keeps nothing of it
// between them, and ends with nothing once the ledger is gone.
std::vector<ledger::Seen> scan_over(const std::filesystem::path& folder, bool videos,
                                    const LookUp& look_up, const Reader& read,
                                    cloud::CloudFiles& cloud, std::stop_token stop = {});

// `prefix` + the path relative to `folder` (invalid UTF-8 replaced); the
// prefix alone for a path outside the folder.
std::string key_of(std::string_view prefix, const std::filesystem::path& folder,
                   const std::filesystem::path& path);
// The key of a file whose path below `folder` is not UTF-8, which no other
// file's key can equal: `prefix` + that path with each byte outside UTF-8
// and each "%" written as "%XX", then "/". The prefix alone for a path
// outside the folder.
std::string refused_key_of(std::string_view prefix, const std::filesystem::path& folder,
                           const std::filesystem::path& path);
// The absolute path of a "folder:" key; none for any other key.
std::optional<std::string> path_of(std::string_view key);
// The reader's facts without the pairing ones (content id, motion flag).
upload::photo::PhotoFacts facts_alone(const photometa::Facts& facts);

}  // namespace ridez_desktop::backup::scan
