// The records that carry a listing of the drive and the account summary to
// the page, and the one order of every listing. The page reads them by key,
// in the order written here; every key is always written, null when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "feed/nodes.hpp"

namespace ridez_desktop::view {

using kovra_ridez_core::Bytes;

// One row of a listing.
struct Entry {
    std::string id;  // unpadded base64url
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    std::string media_type;
    std::optional<std::string> device;  // a current device with a name
    std::optional<std::string> device_kind;
    bool this_device = false;
    bool removed_device = false;
    std::optional<std::uint64_t> items;  // a folder's children; none for a file
    std::optional<std::string> person;   // shared and family listings only
    bool person_checked = false;
    bool pending = false;     // a held change concerns the row
    bool local_only = false;  // a folder that exists only as a held change

    // The node's own facts; device, person and counts left empty.
    static Entry of(const kovra_ridez_core::feed::LocalNode& node);

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// One step of the path above a folder; no name for the root at the top and
// for a folder the index cannot name.
struct Crumb {
    std::string id;
    std::optional<std::string> name;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Crumb&, const Crumb&) = default;
};

struct FolderView {
    std::string id;
    std::vector<Crumb> path;  // from the top down to the listed folder
    std::vector<Entry> entries;

    // Appends "id", "path" and "entries" to an object that the shared and
    // family listings surround with keys of their own.
    void put_into(nlohmann::ordered_json& object) const;
    nlohmann::ordered_json to_json() const;
    // Appends the text that `to_json` dumps to (compact, text that is not
    // UTF-8 as U+FFFD), written without building the tree: a folder of many
    // thousand items is listed for the page as often as it is opened.
    void write_json(std::string& out) const;
    // None when the record cannot be written (a name that is not UTF-8).
    std::optional<Bytes> body() const;
    friend bool operator==(const FolderView&, const FolderView&) = default;
};

// A listing answered as a bare array (the trash lists). None as `body`.
std::optional<Bytes> body(std::span<const Entry> entries);

struct Summary {
    std::string username;
    std::string address;
    std::uint64_t files = 0;
    std::optional<std::uint64_t> used;  // none when the quota could not be fetched
    std::optional<std::uint64_t> limit;
    std::string device_name;
    bool recovery_stored = false;
    std::uint64_t pending = 0;
    std::optional<std::uint64_t> family_used;  // none without a family part
    std::optional<std::uint64_t> family_limit;

    nlohmann::ordered_json to_json() const;
    std::optional<Bytes> body() const;
    friend bool operator==(const Summary&, const Summary&) = default;
};

// Each code point lower-cased on its own with the default (root) full
// mapping, then mapped to a number: the code point times 4, except that the
// Turkish letters ç ğ ı ö ş ü fall right after their base letters. Bytes that
// are not UTF-8 count as U+FFFD.
std::vector<std::uint32_t> sort_key(std::string_view name);
// Stable: folders first, then by sort key, then by id text.
void sort(std::vector<Entry>& entries);

// A JSON string (or null) appended as nlohmann's compact dump writes it, for
// answers written straight as text.
void write_text(std::string& out, std::string_view text);
void write_text_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace ridez_desktop::view
