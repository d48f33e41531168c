// The Ridez server's record of one version, as a download reads it: the
// signed manifest, where the sealed original lies and its wrapped key.
#pragma once

#include <optional>
#include <string>

#include "json/strict.hpp"

namespace ridez_desktop::wire {

struct VersionAnswer {
    std::string manifest;                 // base64url of the 293-byte record
    std::optional<std::string> original;  // presigned URL; refused only once checks passed
    std::string content_key;              // base64url of the wrapped original key
    std::optional<std::string> share;     // a share that may vouch for the version

    // Unknown keys are ignored.
    static json::ReadResult<VersionAnswer> from_json(const json::Value& value);
};

}  // namespace ridez_desktop::wire
