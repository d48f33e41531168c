// The server's node record and the answers built around it. Reading checks
// only the JSON shape and the two required keys; the conversions check every
// value and give nothing (never an error) for a node that breaks a rule.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::wire {

using kovra_ridez_core::Id;

// The node and the account id of the person who created it.
struct AuthorPair {
    Id node{};
    std::optional<Id> author;

    friend bool operator==(const AuthorPair&, const AuthorPair&) = default;
};

// What a node's "createdAt" held, as far as its readers look: the value is
// taken in any shape.
struct CreatedAt {
    std::optional<double> number;  // a JSON number, as a double
    bool repeated = false;         // the key was given twice
};

struct NodeJson {
    std::string id;
    std::optional<bool> deleted;
    std::optional<std::string> parent;
    std::optional<std::string> kind;
    std::optional<std::string> wrapped_key;
    std::optional<std::string> meta_version;
    std::optional<std::string> metadata;
    std::optional<std::string> current_version;
    std::optional<bool> trashed;
    std::uint64_t change = 0;
    std::optional<std::string> changed_by;
    std::optional<std::string> author;
    std::optional<CreatedAt> created_at;  // null reads as none

    // Reads the thirteen keys out of `value`, skipping any others, so a record
    // that embeds a node can hand its own object here.
    static json::ReadResult<NodeJson> from_json(const json::Value& value);

    std::optional<kovra_ridez_core::feed::RemoteNode> remote() const;
    std::optional<kovra_ridez_core::feed::FeedEntry> entry() const;
    std::optional<std::uint64_t> created_ms() const;
    std::optional<AuthorPair> author_of() const;
};

// One entry per record, in order; nothing when any record gives none.
std::optional<std::vector<kovra_ridez_core::feed::FeedEntry>> feed_entries(
    const std::vector<NodeJson>& nodes);

// A page of the change feed.
struct ChangesAnswer {
    std::vector<NodeJson> nodes;
    std::uint64_t last = 0;
    bool more = false;

    static json::ReadResult<ChangesAnswer> from_json(const json::Value& value);
};

struct NodesAnswer {
    std::vector<NodeJson> nodes;

    static json::ReadResult<NodesAnswer> from_json(const json::Value& value);
};

struct NodeAnswer {
    std::optional<NodeJson> node;

    static json::ReadResult<NodeAnswer> from_json(const json::Value& value);
};

}  // namespace ridez_desktop::wire
