// The Ridez server's list of a node's versions as the history reads it.
// Unknown keys are ignored; null counts as absent.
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
    friend bool operator==(const Listed&, const Listed&) = default;
};

// "versions", in the server's order.
struct ListAnswer {
    std::vector<Listed> versions;

    static json::ReadResult<ListAnswer> from_json(const json::Value& value);
    friend bool operator==(const ListAnswer&, const ListAnswer&) = default;
};

// The whole body as one answer; the unexpected kind when it is not one.
api::ApiResult<ListAnswer> read_list(kovra_ridez_core::ByteView body);

}  // namespace ridez_desktop::versions
