// The Ridez server's record of one version as the version history and the
// restore read it: besides the signed manifest, the metadata sealed with that
// version and the id it was sealed under, so an old version's facts can be
// opened without its content.
#pragma once

#include <optional>
#include <string>

#include "bytes.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::versions {

struct VersionAnswer {
    std::optional<std::string> share;         // a share that may vouch for the version
    std::string manifest;                     // base64url of the 293-byte record
    std::optional<std::string> metadata;      // base64url of the sealed metadata
    std::optional<std::string> content_key;   // base64url of the wrapped original key
    std::optional<std::string> meta_version;  // base64url of the metadata's 16-byte id

    // Unknown keys are ignored; null reads as absent.
    static json::ReadResult<VersionAnswer> from_json(const json::Value& value);
};

// The body read strictly; nothing when it is not one such record.
std::optional<VersionAnswer> read_answer(kovra_ridez_core::ByteView body);

}  // namespace ridez_desktop::versions
