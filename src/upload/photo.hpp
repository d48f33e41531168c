// What an upload knows of a photo or video beyond its name, size and content:
// capture time and place, camera, size, duration, motion pairing, and what
// the backup wants recorded or rendered from. The facts travel sealed in the
// node's metadata; the backup keeps them in its ledger in the CBOR form here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "meta.hpp"
#include "photometa/facts.hpp"
#include "render/render.hpp"

namespace ridez_desktop::upload::photo {

struct PhotoFacts {
    std::optional<std::int64_t> captured_ms;
    std::optional<kovra_ridez_core::meta::Location> location;
    std::optional<std::string> camera;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::uint32_t> motion;  // 1 paired still, 2 its video, 3 a motion photo
    std::optional<std::string> media_type;
    std::optional<std::int64_t> modified_ms;
    std::optional<std::filesystem::path> render_from;
    std::vector<kovra_ridez_core::Id> albums;

    // The facts a reader found, nothing the backup adds.
    static PhotoFacts from(const photometa::Facts& facts);

    // Writes the present facts into `metadata`; an absent fact never clears a
    // value. Facts that break the metadata's limits are dropped again: first
    // the camera, then the place together with the placeholder hash.
    void apply(kovra_ridez_core::meta::Metadata& metadata) const;

    friend bool operator==(const PhotoFacts&, const PhotoFacts&) = default;
};

// The ledger form: null, or a map of the 11 keys in their order, absent
// values as null. Fails only for a `render_from` that is not valid UTF-8.
std::expected<kovra_ridez_core::cbor::Value, std::string> to_cbor(
    const std::optional<PhotoFacts>& facts);
// The same bytes written straight into `w`, without building the value: a
// ledger writes thousands of them.
std::expected<void, std::string> write_cbor(kovra_ridez_core::cbor::SecretWriter& w,
                                            const std::optional<PhotoFacts>& facts);
// Null or undefined is absent; keys as text or bytes in any order, unknown
// keys skipped. A value of the wrong type or a key given twice is an error
// ("duplicate field `name`").
std::expected<std::optional<PhotoFacts>, std::string> from_cbor(
    const kovra_ridez_core::cbor::Value& value);

// The renders of a picture or video about to go up (a video's from its first
// frame): made from `facts.render_from` when the backup set it, else from
// `path` with the media type of `name`. Runs the work on a thread of its own
// and waits for it; never fails, a file that cannot be rendered simply has
// none, as has a video whose reading `stop` ended.
std::optional<render::Renders> renders_for(const std::filesystem::path& path, std::string_view name,
                                           const std::optional<PhotoFacts>& facts,
                                           std::stop_token stop = {});

}  // namespace ridez_desktop::upload::photo
