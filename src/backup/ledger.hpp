// The backup's memory of every source item it has seen: which items wait to
// go up, which are in the drive already, which failed and when a failed one
// is tried again. A plain value; the engine's ledger lock guards it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "secret.hpp"
#include "upload/photo.hpp"

namespace ridez_desktop::backup::ledger {

using kovra_ridez_core::Id;

// One source item as a scan finds it: what `Ledger::sync` merges.
struct Seen {
    std::string key;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t stamp = 0;
    std::int64_t taken_ms = 0;
    bool video = false;
    std::optional<upload::photo::PhotoFacts> facts;
    std::vector<std::string> albums;
    std::optional<std::string> content_id;
    friend bool operator==(const Seen&, const Seen&) = default;
};

enum class State : std::uint8_t { Queued, Done, Duplicate, Failed };
std::string_view state_name(State state);

struct Entry {
    std::string key;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t stamp = 0;
    bool video = false;
    State state = State::Queued;
    std::optional<Id> node;
    std::uint32_t attempts = 0;
    std::uint64_t retry_at = 0;  // ms since the epoch; 0 at once
    std::optional<std::string> error;
    std::int64_t taken_ms = 0;
    std::optional<upload::photo::PhotoFacts> facts;
    std::vector<std::string> albums;
    std::optional<std::string> content_id;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Counts {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t failed = 0;
    std::uint64_t waiting = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

// Waits after the first to the fourth failed attempt; the fifth gives up.
inline constexpr std::uint64_t retry_delays_ms[] = {30'000, 120'000, 600'000, 1'800'000};
inline constexpr std::uint32_t max_attempts = 5;

struct Ledger {
    std::map<std::string, Entry> entries;
    std::map<std::string, std::string> album_names;
    std::set<std::string> favorites_taken;

    // Merges a complete scan of the source under `prefix`; gives the number
    // of entries added or changed. Items that vanished go unless they are in
    // the drive already.
    std::size_t sync(std::string_view prefix, const std::vector<Seen>& seen);
    // The newest taken due item not in `skip`, equal times by smallest key.
    std::optional<Entry> next(std::uint64_t now, const std::vector<std::string>& skip) const;
    // The earliest `retry_at` of the queued entries.
    std::optional<std::uint64_t> next_retry() const;
    void later(const std::string& key, std::uint64_t at);
    void failed(const std::string& key, std::string error, std::uint64_t now, bool permanent);
    // Keeps the entry's node when none is given.
    void settle(const std::string& key, State state, const std::optional<Id>& node);
    // Puts failed entries back: all of them, or those whose keys are listed.
    std::size_t retry(const std::optional<std::vector<std::string>>& keys);
    // Drops waiting and failed entries of sources no longer chosen.
    void keep_sources(const std::vector<std::string>& prefixes);
    Counts counts(const std::vector<std::string>& prefixes) const;
    // Newest taken first, equal times in key order.
    std::vector<const Entry*> failures() const;
    // The entries of one library asset, one per slot, in key order.
    std::vector<const Entry*> library_item(std::string_view local_id) const;
    std::optional<std::string> album_name(std::string_view key) const;

    friend bool operator==(const Ledger&, const Ledger&) = default;
};

// The record of "ledger.qel". Writing fails only for facts that cannot be
// written (a render path that is not UTF-8).
std::expected<kovra_ridez_core::SecretBytes, std::string> write(const Ledger& ledger);
// Any fault fails the whole record; the text names the field
// ("missing field `entries`", "duplicate field `key`").
std::expected<Ledger, std::string> read(kovra_ridez_core::ByteView bytes);

}  // namespace ridez_desktop::backup::ledger
