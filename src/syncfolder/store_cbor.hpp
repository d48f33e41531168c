// The CBOR bodies of a sync pair's snapshot and journal. Written as maps with
// text keys in a fixed order, ids and digests as arrays of byte values;
// read leniently (keys as text or bytes, unknown keys skipped, absent
// optional fields as null) but refused whole for a missing or repeated field.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "secret.hpp"
#include "syncfolder/store.hpp"

namespace ridez_desktop::syncfolder::cbor_form {

struct Snapshot {
    std::uint64_t format = 1;  // the reader keeps what it found; only 1 opens
    std::optional<Pair> pair;
    std::vector<Record> records;
    // Absent in snapshots written before the root was kept.
    std::optional<RootId> root;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Journal {
    std::uint64_t format = 1;  // never compared
    std::vector<OpenUpload> uploads;

    friend bool operator==(const Journal&, const Journal&) = default;
};

// A snapshot with "format" 1; "root" ({"fs", "inode"}, "born" when known)
// only when known, so a reader that does not know it skips it; a record's
// "born" likewise. Nothing when a text (the local
// folder, a key) is not UTF-8.
std::optional<kovra_ridez_core::SecretBytes> encode_snapshot(const std::optional<Pair>& pair,
                                                             const FileStore::RecordMap& records,
                                                             const std::optional<RootId>& root);
std::optional<kovra_ridez_core::SecretBytes> encode_snapshot(const std::optional<Pair>& pair,
                                                             std::span<const Record> records,
                                                             const std::optional<RootId>& root);
// A journal with "format" 1; nothing when a key is not UTF-8.
std::optional<kovra_ridez_core::SecretBytes> encode_journal(std::span<const OpenUpload> uploads);

// `Format` for anything that is not a valid record; the format number is
// the caller's to judge.
kovra_ridez_core::Result<Snapshot> decode_snapshot(kovra_ridez_core::ByteView plain);
kovra_ridez_core::Result<Journal> decode_journal(kovra_ridez_core::ByteView plain);

}  // namespace ridez_desktop::syncfolder::cbor_form
