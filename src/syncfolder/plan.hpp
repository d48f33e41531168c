// The local change plan of a pass: what became, on this computer, of every
// item the pair's records remember, and which scanned items are new.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>

#include "bytes.hpp"
#include "syncfolder/flat_map.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/store.hpp"

namespace ridez_desktop::syncfolder::plan {

// The verdict on one recorded node.
struct Unchanged {
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
struct Changed {
    friend bool operator==(const Changed&, const Changed&) = default;
};
struct Gone {
    friend bool operator==(const Gone&, const Gone&) = default;
};
struct Moved {
    std::string path;  // the node's new relative path
    friend bool operator==(const Moved&, const Moved&) = default;
};
using Local = std::variant<Unchanged, Changed, Gone, Moved>;

struct Changes {
    FlatMap<kovra_ridez_core::Id, Local, kovra_ridez_core::IdHash, IdEqual> nodes;
    std::set<std::string> added;  // scanned paths no record accounts for
};

// The SHA-256 of a scanned file; none for one only in the cloud or one that
// cannot be read.
using ContentHash = std::function<std::optional<Digest>(const scan::LocalItem&)>;

// Whether `item`, found at the record's inode, is the item the record was
// made from and not a later one the file system gave the freed inode: the
// birth times, where both are known, are the same; else a file kept its
// size and time (a folder's inode is all there is to go by).
bool same_item(const Record& record, const scan::LocalItem& item);

// Pure: reads files only through `content_hash`, and only for new files
// (never placeholders) whose size and time match a vanished file with a
// stored digest. A record at or inside one of the scan's `two_forms` paths
// is `Unchanged`, since the scan did not look there, and no such path is in
// `added`. Gives one verdict for every record.
Changes local_changes(const Records& records, const scan::Scan& scan,
                      const ContentHash& content_hash);

}  // namespace ridez_desktop::syncfolder::plan
