// The saved state of an unfinished upload, and the journal through which its
// owner (the upload queue, a sync folder pair, the backup) keeps it. The
// engine never stores the state itself; each owner embeds the CBOR form in its
// own sealed state file, so the keys in it never reach a disk in the clear.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "secret.hpp"
#include "upload/extras.hpp"

namespace ridez_desktop::upload {

// Sixteen fields, in their written order. Every copy is deep and wipes both
// keys when it is destroyed.
struct Resumable {
    std::optional<std::string> upload;  // the server's upload id, once it answered
    Id node{};
    Id version{};                 // also the plan's content id
    std::optional<Id> parent;     // a new node: the folder that receives it
    std::optional<Id> base;       // a new version: the version current at the start
    std::uint64_t if_change = 0;  // a new version: the node's change number; else 0
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    Key node_key;
    Key content_key;
    Bytes plan;                     // "QELU"
    std::optional<Bytes> progress;  // "QELS", once a part was confirmed
    std::uint64_t started_ms = 0;
    std::vector<SmallObject> small;
    std::optional<MediaFacts> media;

    // A map of the sixteen keys in the order above; ids, keys and bytes as
    // arrays of integers, absent values as null.
    kovra_ridez_core::cbor::Value to_cbor() const;
    // Keys in any order, as text or byte strings; unknown keys skipped;
    // byte strings taken where arrays of bytes are written. `Format` for a
    // missing required field, a key given twice or a value of the wrong form.
    static kovra_ridez_core::Result<Resumable> from_cbor(const kovra_ridez_core::cbor::Value& v);

    // The encoded map, in a wiping buffer.
    kovra_ridez_core::SecretBytes to_bytes() const;
    // One CBOR item, read leniently (indefinite lengths, wider heads).
    static kovra_ridez_core::Result<Resumable> from_bytes(ByteView bytes);

    friend bool operator==(const Resumable&, const Resumable&) = default;
};

// An owner's optional state: null when absent; null or undefined read as none.
kovra_ridez_core::cbor::Value to_cbor(const std::optional<Resumable>& state);
kovra_ridez_core::Result<std::optional<Resumable>> optional_from_cbor(
    const kovra_ridez_core::cbor::Value& v);

// An owner's states under text keys: a map in ascending key order. A key read
// twice keeps the later state.
using ResumableMap = std::map<std::string, Resumable>;
kovra_ridez_core::cbor::Value to_cbor(const ResumableMap& states);
kovra_ridez_core::Result<ResumableMap> map_from_cbor(const kovra_ridez_core::cbor::Value& v);

// Where the engine hands an upload's state to its owner. Nothing comes back:
// an owner that cannot write keeps going, and a later resume finds an older
// state or none.
class UploadJournal {
  public:
    virtual ~UploadJournal() = default;
    // Replace the kept state of this upload with a copy of `state`.
    virtual void save(const Resumable& state) = 0;
    // If the kept state's `version` is `version`, replace its progress with a
    // copy of `progress`; otherwise nothing.
    virtual void progress(const Id& version, ByteView progress) = 0;
    // If the kept state's `version` is `version`, drop it; otherwise nothing.
    virtual void closed(const Id& version) = 0;
    // Called before each completion request: an owner that lets a save of
    // the server's upload reach its disk while the parts go up returns once
    // it is there, so a resume after the completion goes on under that upload.
    virtual void before_completion() {}
};

}  // namespace ridez_desktop::upload
