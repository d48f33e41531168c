/*
 * Works out which drive albums a backed-up item belongs in. `taking_part` picks the ledger entries
 * that are eligible, and `wanted` turns the album keys of one entry into targets with a key and a
 * title. `Resolved` remembers, under its mutex, what album id each key led to, including the
 * answer that there is none.
 */
#include "backup/mirror.hpp"

#include <algorithm>

#include "prim/hash.hpp"

namespace ridez_desktop::backup::mirror {

namespace {

constexpr std::string_view folder_prefix = "folder:";

}  // namespace

// Keeps the order of the entry's albums. Neither setting affects the hidden album, and a key of no
// known kind yields no target.
std::vector<Target> wanted(const ledger::Entry& entry, const Settings& settings,
                           kovra_ridez_core::ByteView device, const TitleLookup& title) {
    std::vector<Target> out;
    for (const auto& key : entry.albums) {
        if (key == hidden_key) {
            out.push_back({std::string(hidden_key), std::string(hidden_name), true});
        } else if (key.starts_with(folder_prefix)) {
            if (!settings.subfolder_albums) continue;
            const std::string_view sub = std::string_view(key).substr(folder_prefix.size());
            // The title is the last path part, but the key covers the whole path: "A/Rome" and
            // "B/Rome" give two albums, both titled "Rome".
            const auto slash = sub.rfind('/');
            const auto name = slash == std::string_view::npos ? sub : sub.substr(slash + 1);
            out.push_back({folder_key(device, sub), std::string(name), false});
        } else if (key.starts_with(library_source)) {
            if (!settings.library_albums) continue;
            // A library album whose title can't be found is left out rather than created without a
            // name.
            if (auto found = title(key)) out.push_back({key, std::move(*found), false});
        }
    }
    return out;
}

// The result has the same prefix as the keys in `entry.albums`, but a hash where those hold a
// path; passing it back through `wanted` would hash it again.
std::string folder_key(kovra_ridez_core::ByteView device, std::string_view subfolder) {
    kovra_ridez_core::Bytes input(device.begin(), device.end());
    input.insert(input.end(), subfolder.begin(), subfolder.end());
    return std::string(folder_prefix) +
           kovra_ridez_core::to_hex(kovra_ridez_core::prim::sha256(input));
}

bool takes_part(const ledger::Entry& entry, const std::vector<std::string>& sources) {
    if (entry.state != ledger::State::Done && entry.state != ledger::State::Duplicate)
        return false;
    // An entry needs a node to put into an album, so a finished state alone isn't enough. An empty
    // `sources` list matches nothing.
    if (!entry.node || entry.albums.empty()) return false;
    return std::any_of(sources.begin(), sources.end(),
                       [&](const std::string& prefix) { return entry.key.starts_with(prefix); });
}

std::vector<ledger::Entry> taking_part(const ledger::Ledger& ledger,
                                       const std::vector<std::string>& sources) {
    std::vector<ledger::Entry> out;
    for (const auto& [key, entry] : ledger.entries)
        if (takes_part(entry, sources)) out.push_back(entry);
    return out;
}

// The outer optional is empty when the key hasn't been resolved yet; a filled outer with an empty
// inner one means it was resolved and no album is to be had. Merging the two would repeat the
// resolution each time.
std::optional<std::optional<Id>> Resolved::find(const std::string& key) {
    std::lock_guard hold(m);
    auto it = albums.find(key);
    if (it == albums.end()) return std::nullopt;
    return it->second;
}

void Resolved::remember(const std::string& key, std::optional<Id> album) {
    std::lock_guard hold(m);
    albums.insert_or_assign(key, album);
}

void Resolved::clear() {
    std::lock_guard hold(m);
    albums.clear();
}

}  // namespace ridez_desktop::backup::mirror
