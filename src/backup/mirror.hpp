// The drive albums that backed-up items are put into: which ones an item
// wants, how each is keyed and named, and the engine's memory of the albums
// it already found or made.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ledger.hpp"
#include "backup/store.hpp"
#include "bytes.hpp"
#include "lanes/ticket_lock.hpp"

namespace ridez_desktop::backup::mirror {

using kovra_ridez_core::Id;

// The album of hidden library items; its name is the same in every language.
inline constexpr std::string_view hidden_key = "apple:hidden";
inline constexpr std::string_view hidden_name = "Gizli";

struct Target {
    std::string key;   // unique per source album
    std::string name;  // the album's name in the drive
    bool hidden = false;
    friend bool operator==(const Target&, const Target&) = default;
};

// The title of a library album by its key, none while unknown.
using TitleLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The targets of the entry's album sources, in their order; sources that the
// settings leave out, library albums without a known title and keys of no
// known kind give none.
std::vector<Target> wanted(const ledger::Entry& entry, const Settings& settings,
                           kovra_ridez_core::ByteView device, const TitleLookup& title);

// "folder:" + hex SHA-256(device id ‖ relative subfolder): one subfolder gets
// one album per computer.
std::string folder_key(kovra_ridez_core::ByteView device, std::string_view subfolder);

// Settled entries with a node and album sources, of a chosen source.
bool takes_part(const ledger::Entry& entry, const std::vector<std::string>& sources);
// Copies of the entries that take part, in key order.
std::vector<ledger::Entry> taking_part(const ledger::Ledger& ledger,
                                       const std::vector<std::string>& sources);

// Why a source has no album: its mirror is in the trash (remembered until the
// next scan), or it could not be found or made (tried again at the next ask).
enum class NoAlbum : std::uint8_t { Trashed, Failed };

// The engine's mirror albums found since the last scan: album key to the
// album's id, or none when no album is to be had for it until the next scan.
struct Resolved {
    std::mutex m;
    std::map<std::string, std::optional<kovra_ridez_core::Id>> albums;  // under m
    // Held for one resolution that missed the map, across its requests, so
    // that each album is resolved once.
    lanes::TicketLock lock;

    // The remembered answer; none when the key was not resolved yet.
    std::optional<std::optional<Id>> find(const std::string& key);
    void remember(const std::string& key, std::optional<Id> album);
    // Empties the map.
    void clear();
};

}  // namespace ridez_desktop::backup::mirror
