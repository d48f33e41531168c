// The answer of POST /v1/fingerprints/lookup: which asked-for fingerprints
// already have content in the drive, and where.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/strict.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::wire {

struct FoundFingerprint {
    std::string fingerprint;  // as it was sent
    NodeJson node;
    std::string version;
    bool in_trash = false;

    static json::ReadResult<FoundFingerprint> from_json(const json::Value& value);
};

struct FingerprintAnswer {
    std::vector<FoundFingerprint> found;

    static json::ReadResult<FingerprintAnswer> from_json(const json::Value& value);
};

}  // namespace ridez_desktop::wire
