// The version history of one file: every version the server lists, each
// verified before any of its facts is shown. A version that does not verify
// stays in the list, marked unverified and without facts; only the lookup,
// the request and an unreadable answer fail the whole listing.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply.hpp"
#include "manifest.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
}

namespace ridez_desktop::versions {

using kovra_ridez_core::Id;
using kovra_ridez_core::manifest::Manifest;

// One row of the history panel.
struct VersionView {
    std::string id;  // as the server listed it
    bool current = false;
    bool verified = false;
    std::optional<std::uint64_t> changed_at_ms;
    std::optional<std::uint64_t> size;
    std::optional<std::string> device;  // never this computer's
    std::optional<std::string> device_kind;
    bool this_device = false;
    bool removed_device = false;
    std::optional<std::string> person;
    bool person_checked = false;
    bool restored = false;  // reuses the content of another version
    std::optional<std::uint64_t> restored_from_ms;

    // The page's record: every key, in this order, absent values as null.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const VersionView&, const VersionView&) = default;
};

// The row of a verified version before who made it is known. `listing` holds
// the verified manifests of the whole list in its order (none for unverified
// rows); a restored version takes the time of the first one whose version id
// is its content id.
VersionView shared_view(std::string_view id, bool current, const Manifest& manifest,
                        std::span<const std::optional<Manifest>> listing);

// The rows of a file of the account's own tree, in the server's order.
// Errors: the index lookup (404 "not_found"), 409 "not_a_file" for a folder
// with no request made, the request's own, and the unexpected kind for an
// answer that does not read. A version that a member put into a folder I
// share is vouched for by that share and names the member.
api::ApiResult<std::vector<VersionView>> list(session::RidezSession& session, const Id& node,
                                              std::stop_token stop = {});

// The rows of a file of a shared tree, listed under the share's path; each
// version is checked against the share's members and cards, and its row
// names the member who made it. Errors as `list`, with the tree's lookup.
api::ApiResult<std::vector<VersionView>> list_shared(share::MemberTree& tree,
                                                     session::RidezSession& session, const Id& node,
                                                     std::stop_token stop = {});

}  // namespace ridez_desktop::versions
