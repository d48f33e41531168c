// The Ridez server's answers about a node's versions as the history and the
// restore read them: the list of a node's versions and the record of one
// version with the metadata sealed with it. Unknown keys are ignored; null
// counts as absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::versions {

// One version as the list names it; the texts are decoded by the listing,
// which turns a bad one into an unverified row rather than a failed list.
struct Listed {
    std::string id;                    // base64url of 16 bytes
    std::string manifest;              // base64url of the signed record
    std::optional<std::string> share;  // a share that may vouch for the version

    static json::ReadResult<Listed> from_json(const json::Value& value);
};

// "versions", in the server's order.
struct ListAnswer {
    std::vector<Listed> versions;

    static json::ReadResult<ListAnswer> from_json(const json::Value& value);
};

// One version's record with what a restore needs of it.
struct VersionAnswer {
    std::optional<std::string> share;
    std::string manifest;
    std::optional<std::string> metadata;      // sealed with this version
    std::optional<std::string> content_key;   // wrapped with the node key
    std::optional<std::string> meta_version;  // the id the metadata was sealed under

    static json::ReadResult<VersionAnswer> from_json(const json::Value& value);
};

// The whole body as one answer; the unexpected kind when it is not one.
api::ApiResult<ListAnswer> read_list(kovra_ridez_core::ByteView body);
api::ApiResult<VersionAnswer> read_version(kovra_ridez_core::ByteView body);

}  // namespace ridez_desktop::versions
