// The records of notice batches: items the user adds to or updates in one
// share gather in a `Batch`, so the share's other people get one notice that
// sums them up. The batches live in the notice service's kept state, so their
// CBOR is fixed here field by field: every entry written, in a fixed order,
// an absent value as null, ids as arrays of 16 integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "notify/body.hpp"

namespace ridez_desktop::notify::sender {

using kovra_ridez_core::Id;

// What the producers pass for each item.
enum class ItemClass : std::uint8_t { Photo = 0, Video = 1, File = 2, Folder = 3 };
// The batch kind is the change plus one: 1 added, 2 updated.
enum class Change : std::uint8_t { Added = 0, Updated = 1 };

// The place an item went to.
struct Target {
    Id share{};                   // the batch's identity with its kind
    std::optional<Id> family;     // when the share is one of the family's spaces
    std::uint8_t space_kind = 0;  // 1 album, 2 folder, 3 file
    std::optional<std::string> space_name;
    // The folder right below the share's root that holds the item, with its
    // name; none for an item in the root itself.
    std::optional<std::pair<Id, std::string>> sub;
    std::optional<Id> folder;  // the folder the item was placed in

    // Six entries: "share", "family", "space_kind", "space_name", "sub", "folder".
    void write(kovra_ridez_core::cbor::SecretWriter& w) const;
    // "share" and "space_kind" required; the others may be missing or null.
    // Format: a required key missing, a key twice, a value of the wrong kind.
    // Unknown keys are skipped.
    static kovra_ridez_core::Result<Target> read(const kovra_ridez_core::cbor::Value& value);

    friend bool operator==(const Target&, const Target&) = default;
};

struct Batch {
    Id id{};  // drawn when opened; every revision is sent under it
    std::uint32_t kind = 1;
    Target target;  // of the item that opened the batch
    // Times taken for sending; 0 until the first, never above 2,147,483,647.
    std::uint32_t seq = 0;
    std::uint64_t first_ms = 0;
    std::uint64_t last_ms = 0;
    // When the first item not yet sent arrived; none when all were taken.
    std::optional<std::uint64_t> open_since;
    // Totals since the batch was opened; sending resets nothing.
    std::uint32_t photos = 0;
    std::uint32_t videos = 0;
    std::uint32_t files = 0;
    std::uint32_t folders = 0;
    std::optional<std::string> item;  // the name of the item that opened it
    bool mixed = false;               // two items went to different places; never cleared

    bool open() const { return open_since.has_value(); }

    // Thirteen entries, in the order of the members above.
    void write(kovra_ridez_core::cbor::SecretWriter& w) const;
    // "open_since" and "item" may be missing; every other key is required.
    // Format as `Target::read`, the target's own rules included.
    static kovra_ridez_core::Result<Batch> read(const kovra_ridez_core::cbor::Value& value);

    friend bool operator==(const Batch&, const Batch&) = default;
};

// The batches in the order they were opened; at most one per share and kind.
struct Batches {
    std::vector<Batch> list;

    // An array of the batches' maps.
    void write(kovra_ridez_core::cbor::SecretWriter& w) const;
    // Format for anything but an array of readable batches.
    static kovra_ridez_core::Result<Batches> read(const kovra_ridez_core::cbor::Value& value);

    friend bool operator==(const Batches&, const Batches&) = default;
};

// A due batch handed to the sender; never stored.
struct Due {
    kovra_ridez_core::notify::NoticeBody body;
    Id batch{};
    Id share{};
    std::uint32_t seq = 0;  // the batch's new sequence number
};

}  // namespace ridez_desktop::notify::sender
