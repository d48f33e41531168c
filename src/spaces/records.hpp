// The space answers about file versions, read by the family's rules (a key
// the record reads given twice, a missing required key or a value of the
// wrong type refuses the whole body; other keys are skipped). Each record
// also reads from a JSON array of its values in the order of its fields, as
// the server may send it. Read a body with `family::wire::read` or `answer`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/strict.hpp"

namespace ridez_desktop::family::space {

// The keys of one file version in a shared tree, as the caller may see them:
// GET "<tree>/nodes/<node>/versions/<version>". The keys stay wrapped, as
// stored; texts are unpadded base64url, decoded by their user.
struct VersionKeys {
    std::string content_key;
    std::optional<std::string> preview_key;
    std::optional<std::string> thumb_key;
    std::string manifest;  // the signed manifest as the server keeps it

    static json::ReadResult<VersionKeys> from_json(const json::Value& value);
    friend bool operator==(const VersionKeys&, const VersionKeys&) = default;
};

// One version of a node in a space.
struct Listed {
    std::string id;  // the version id, unpadded base64url
    std::string manifest;

    static json::ReadResult<Listed> from_json(const json::Value& value);
    friend bool operator==(const Listed&, const Listed&) = default;
};

// The versions of a node in a space, as the server lists them.
struct ListAnswer {
    std::vector<Listed> versions;

    static json::ReadResult<ListAnswer> from_json(const json::Value& value);
    friend bool operator==(const ListAnswer&, const ListAnswer&) = default;
};

}  // namespace ridez_desktop::family::space
