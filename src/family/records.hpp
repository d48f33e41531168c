// The family records of the Ridez server, read as they come: texts and
// numbers as received, ids and dates as texts for their users to decode.
// A body is one JSON object nested at most 127 deep; a key a record reads
// given twice, a missing required key, a null or a value of the wrong type
// or range refuses the whole body; keys a record does not read are skipped,
// also when repeated.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "json/date_time.hpp"
#include "json/strict.hpp"
#include "share/wire.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::family::wire {

// The one reader of the servers' date-time texts.
using json::iso_ms;

// A chain answer: {"links": [{"seq", "link"}]}, the device chain's shape.
using share::wire::Links;

inline constexpr std::size_t kMaxDepth = 127;

// The whole body as one record.
template <class T>
json::ReadResult<T> read(kovra_ridez_core::ByteView body) {
    json::ReadResult<typename json::Late<T>::type> value = json::parse(
        json::Late<T>::pass(body), json::ParseRules{.max_depth = kMaxDepth, .mark_repeats = true});
    if (!value) return std::unexpected(value.error());
    return T::from_json(*value);
}

// A reply's body as one record, whatever its status; a body that does not
// read is refused as `ApiError::unreadable` says.
template <class T>
api::ApiResult<T> answer(const api::Reply& reply) {
    auto r = read<T>(reply.body);
    if (!r) return std::unexpected(api::ApiError::unreadable(r.error()));
    return std::move(*r);
}

struct PlanJson {
    std::optional<std::string> code;
    std::string state;  // "lapsed" among others
    std::optional<std::string> ends_at;

    static json::ReadResult<PlanJson> from_json(const json::Value& value);
    friend bool operator==(const PlanJson&, const PlanJson&) = default;
};

struct SpaceRef {
    std::string share;  // 16-byte id, base64url
    std::string root;   // 16-byte id, base64url

    static json::ReadResult<SpaceRef> from_json(const json::Value& value);
    friend bool operator==(const SpaceRef&, const SpaceRef&) = default;
};

struct SpacesJson {
    SpaceRef album;
    SpaceRef folder;

    static json::ReadResult<SpacesJson> from_json(const json::Value& value);
    friend bool operator==(const SpacesJson&, const SpacesJson&) = default;
};

struct PoolJson {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
    bool read_only = false;

    static json::ReadResult<PoolJson> from_json(const json::Value& value);
    // {"limit", "used", "reserved", "readOnly"} in this order, for the page.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const PoolJson&, const PoolJson&) = default;
};

struct MemberJson {
    std::string account;  // account id text
    std::string state;    // "owner", "member", "invited" among others
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> reserved;
    std::optional<std::uint64_t> spaces_used;
    std::optional<std::string> joined_at;
    std::optional<std::string> leaving_until;

    static json::ReadResult<MemberJson> from_json(const json::Value& value);
    friend bool operator==(const MemberJson&, const MemberJson&) = default;
};

// This account's own figures; unlike a member's, missing counters are 0.
struct MeJson {
    std::string state;
    std::optional<std::uint64_t> limit;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
    std::uint64_t spaces_used = 0;
    std::optional<std::string> leaving_until;

    static json::ReadResult<MeJson> from_json(const json::Value& value);
    friend bool operator==(const MeJson&, const MeJson&) = default;
};

struct FamilyJson {
    std::string id;     // 16-byte id, base64url
    std::string owner;  // account id text
    std::string role;   // "owner", "member", "invited", "leaving" among others
    std::string state;  // "active", "dissolved", "lapsed" among others
    PlanJson plan;
    std::uint64_t chain_seq = 0;
    SpacesJson spaces;
    PoolJson pool;
    std::vector<MemberJson> members;
    std::optional<MeJson> me;
    std::optional<std::string> created_at;

    static json::ReadResult<FamilyJson> from_json(const json::Value& value);
    friend bool operator==(const FamilyJson&, const FamilyJson&) = default;
};

struct InvitationJson {
    std::string family;  // 16-byte id, base64url
    std::string owner;   // account id text
    std::optional<std::string> invited_at;

    static json::ReadResult<InvitationJson> from_json(const json::Value& value);
    friend bool operator==(const InvitationJson&, const InvitationJson&) = default;
};

// GET /v1/family.
struct FamilyAnswer {
    std::uint64_t seq = 0;
    std::optional<FamilyJson> family;  // none outside any family
    std::vector<InvitationJson> invitations;

    static json::ReadResult<FamilyAnswer> from_json(const json::Value& value);
    friend bool operator==(const FamilyAnswer&, const FamilyAnswer&) = default;
};

// The answer of the owner's requests on the family.
struct FamilyReply {
    std::optional<FamilyJson> family;

    static json::ReadResult<FamilyReply> from_json(const json::Value& value);
    friend bool operator==(const FamilyReply&, const FamilyReply&) = default;
};

struct TransferItem {
    std::uint16_t status = 0;  // 2xx: transferred
    std::optional<std::string> error;
    std::optional<std::string> scope;  // "family" or "member"
    std::optional<ridez_desktop::wire::NodeJson> node;

    static json::ReadResult<TransferItem> from_json(const json::Value& value);
};

struct TransferAnswer {
    std::vector<TransferItem> items;

    static json::ReadResult<TransferAnswer> from_json(const json::Value& value);
};

struct PlanOffer {
    std::string code;
    std::uint64_t bytes = 0;
    std::uint32_t family_members = 0;

    static json::ReadResult<PlanOffer> from_json(const json::Value& value);
    friend bool operator==(const PlanOffer&, const PlanOffer&) = default;
};

// GET /v1/billing/plans.
struct PlansAnswer {
    std::vector<PlanOffer> plans;

    static json::ReadResult<PlansAnswer> from_json(const json::Value& value);
    friend bool operator==(const PlansAnswer&, const PlansAnswer&) = default;
};

// Page records write an absent value as null.
nlohmann::ordered_json or_null(const std::optional<std::string>& value);
nlohmann::ordered_json or_null(const std::optional<std::uint64_t>& value);

// {"link", "share"}: one share's new chain link in a family request.
json::Value link_object(const kovra_ridez_core::Id& share, const kovra_ridez_core::Bytes& link);

}  // namespace ridez_desktop::family::wire
