// Node metadata: what only a node's holders can read about it (name, type,
// size, times, photo facts, album and mirror fields), its CBOR byte form, the
// padding that hides its exact length and its seal under the node key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::meta {

// Largest padded plain form, and the sealed sizes around it.
inline constexpr std::size_t max_padded = 16'384;
inline constexpr std::size_t pad_block = 64;
inline constexpr std::size_t min_sealed = pad_block + 40;
inline constexpr std::size_t max_sealed = max_padded + 40;

struct Location {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const Location&, const Location&) = default;
};

struct Metadata {
    std::string name;
    std::string media_type;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    std::optional<prim::Digest> hash;
    std::optional<std::int64_t> captured_ms;
    std::optional<Location> location;
    std::optional<std::string> camera;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint64_t> duration_ms;
    std::optional<Bytes> thumbhash;
    std::optional<std::uint32_t> motion;
    // Node fields: they belong to the node and carry over to new versions.
    std::vector<Id> albums;
    std::optional<Id> cover;
    std::uint32_t flags = 0;  // bit 0: a hidden album
    std::vector<std::string> source_keys;
    std::optional<std::string> source_name;

    // `Format` when a rule is broken.
    Result<void> validate() const;

    // A copy whose albums are its own followed by `ids`, without zero ids or
    // repeats, cut at 64 and sorted.
    Metadata with_albums(std::span<const Id> ids) const;
    // A copy with the node fields of `other`.
    Metadata with_node_fields(const Metadata& other) const;
    // This old version's content with the current name and node fields, made
    // at `time`.
    Metadata restored(const Metadata& current, std::int64_t time) const;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

namespace names {
// 1 to 255 bytes of UTF-8, not "." or "..", no control character, '/' or '\'.
bool safe_name(std::string_view name);
}  // namespace names

// A prefix of 1 to 16 letters a-z, a colon and a non-empty rest; at most 128
// bytes, no control character.
bool source_key_ok(std::string_view key);

// The sealed form: nonce, ciphertext of the padded plain form, tag.
Result<Bytes> seal(const Key& node_key, const Id& node, const Id& meta_version,
                   const Metadata& metadata);
Result<Metadata> open(const Key& node_key, const Id& node, const Id& meta_version, ByteView sealed);
// Opens a version's metadata and checks it against the version's manifest and
// content key: same node, same size, and a content digest the manifest vouches for.
Result<Metadata> open_version(const Key& node_key, const Id& node, const Id& meta_version,
                              ByteView sealed, const manifest::Manifest& manifest,
                              const Key& content_key);

// The plain form as a map on its own, for records that keep metadata opened:
// written exactly as sealing writes it, read by the same rules as opening.
void write_map(const Metadata& metadata, cbor::SecretWriter& w);
Result<Metadata> read_map(const cbor::Value& value);

// Appends the padded plain form; `buffer` must have 16,384 bytes of spare
// capacity, so it is never moved while it holds plain metadata.
Result<void> pad_into(const Metadata& metadata, SecretBytes& buffer);
Result<Metadata> unpad(ByteView plain);

}  // namespace kovra_ridez_core::meta
