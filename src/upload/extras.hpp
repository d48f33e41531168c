// The small objects of a picture's upload (its sealed preview and thumb) and
// the picture's facts, made from its renders when an attempt begins. Both
// objects are sealed with the version id, which the thumbnail reader checks.
// `SmallObject` is their stored form inside a saved upload: no sealed bytes,
// but the key, so an unsent object can be sealed again after a restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "package/transfer_error.hpp"
#include "render/render.hpp"
#include "secret.hpp"
#include "upload/plan.hpp"

namespace ridez_desktop::upload {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using kovra_ridez_core::upload::Representation;

// The stored form of one small object. The key is wiped with the record.
struct SmallObject {
    std::string role;  // "preview" or "thumb"
    Key key;
    std::uint64_t size = 0;  // sealed length, header included
    bool sent = false;

    // {"role", "key", "size", "sent"} in that order, the key as an array of
    // 32 integers.
    kovra_ridez_core::cbor::Value to_cbor() const;
    // A map with all four keys, in any order, as text or byte strings;
    // unknown keys skipped. `Format` for a missing or repeated key or a value
    // of the wrong form.
    static kovra_ridez_core::Result<SmallObject> from_cbor(const kovra_ridez_core::cbor::Value& v);

    friend bool operator==(const SmallObject&, const SmallObject&) = default;
};

// The picture's facts from its renders.
struct MediaFacts {
    std::optional<Bytes> thumbhash;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint64_t> duration_ms;  // a video's

    // {"width", "height", "thumbhash"}, then "duration" for a video; no hash
    // is null.
    kovra_ridez_core::cbor::Value to_cbor() const;
    // "width" and "height" required; a missing, null or undefined "thumbhash"
    // or "duration" is none.
    static kovra_ridez_core::Result<MediaFacts> from_cbor(const kovra_ridez_core::cbor::Value& v);

    friend bool operator==(const MediaFacts&, const MediaFacts&) = default;
};

// One small object while its upload runs. The key is wiped with it.
struct Small {
    Bytes sealed;  // the whole sealed stream; emptied once sent
    Key key;
    std::uint64_t size = 0;
    bool sent = false;
    Representation role = Representation::Preview;

    SmallObject saved() const;
};

// Everything of this kind for one upload attempt.
struct Extras {
    std::vector<Small> small;         // empty, or the preview then the thumb
    std::optional<Bytes> thumb;       // the plain thumb JPEG, for the thumbnail cache
    std::optional<MediaFacts> media;  // none without small objects

    // Without renders, or when either object cannot be sealed, empty extras;
    // only a failure to draw a key is an error (`Api` with the core error).
    static TransferResult<Extras> create(const std::optional<render::Renders>& renders,
                                         const Id& version);

    std::vector<SmallObject> saved() const;
};

// The "small" entry of a saved upload: an array of `SmallObject` maps.
kovra_ridez_core::cbor::Value to_cbor(const std::vector<SmallObject>& small);
kovra_ridez_core::Result<std::vector<SmallObject>> small_from_cbor(
    const kovra_ridez_core::cbor::Value& v);

}  // namespace ridez_desktop::upload
