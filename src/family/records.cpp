/*
 * Reads the family records out of parsed JSON, and builds the few JSON values that go back to the
 * page or into a request. Each reader opens its value as an object, fills a fresh local record key
 * by key and hands it out only at the end, so a caller gets a whole record or an error. Larger
 * records read their parts through the parts' own readers, so a refusal deep inside refuses the
 * record around it too. State, role and scope texts are taken as they come, so users of the
 * records must expect values they do not know.
 */
#include "family/records.hpp"

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"

namespace ridez_desktop::family::wire {

// Only the state is required: {"state": "lapsed"} reads with no code and no end date.
json::ReadResult<PlanJson> PlanJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "plan");
    if (!f) return std::unexpected(f.error());
    PlanJson p;
    RIDEZ_READ(p.code, f->optional_text("code"));
    RIDEZ_READ(p.state, f->text("state"));
    RIDEZ_READ(p.ends_at, f->optional_text("endsAt"));
    return p;
}

// The two texts are not decoded here, so a text that is no valid id still reads and fails only
// where it is decoded.
json::ReadResult<SpaceRef> SpaceRef::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "space");
    if (!f) return std::unexpected(f.error());
    SpaceRef s;
    RIDEZ_READ(s.share, f->text("share"));
    RIDEZ_READ(s.root, f->text("root"));
    return s;
}

// Both spaces are required; an answer with the album alone is refused, and with it the family that
// holds it.
json::ReadResult<SpacesJson> SpacesJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "spaces");
    if (!f) return std::unexpected(f.error());
    SpacesJson s;
    RIDEZ_READ(s.album, f->record<SpaceRef>("album"));
    RIDEZ_READ(s.folder, f->record<SpaceRef>("folder"));
    return s;
}

// The figures are not checked against each other: limit 100 with used 120 reads as it stands. They
// are unsigned, so compare before subtracting, or the difference wraps to a huge number.
json::ReadResult<PoolJson> PoolJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "pool");
    if (!f) return std::unexpected(f.error());
    PoolJson p;
    RIDEZ_READ(p.limit, f->u64("limit"));
    RIDEZ_READ(p.used, f->u64("used"));
    RIDEZ_READ(p.reserved, f->u64_or("reserved", 0));
    RIDEZ_READ(p.read_only, f->flag_or("readOnly", false));
    return p;
}

// An ordered object keeps the order of insertion, so the order of these assignments is the order
// in the output.
nlohmann::ordered_json PoolJson::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["limit"] = limit;
    j["used"] = used;
    j["reserved"] = reserved;
    j["readOnly"] = read_only;
    return j;
}

// A missing counter stays empty and is not turned into 0, so "not told" and "nothing used" remain
// apart for the user of the record.
json::ReadResult<MemberJson> MemberJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "member");
    if (!f) return std::unexpected(f.error());
    MemberJson m;
    RIDEZ_READ(m.account, f->text("account"));
    RIDEZ_READ(m.state, f->text("state"));
    RIDEZ_READ(m.limit, f->optional_u64("limit"));
    RIDEZ_READ(m.used, f->optional_u64("used"));
    RIDEZ_READ(m.reserved, f->optional_u64("reserved"));
    RIDEZ_READ(m.spaces_used, f->optional_u64("spacesUsed"));
    RIDEZ_READ(m.joined_at, f->optional_text("joinedAt"));
    RIDEZ_READ(m.leaving_until, f->optional_text("leavingUntil"));
    return m;
}

json::ReadResult<MeJson> MeJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "me");
    if (!f) return std::unexpected(f.error());
    MeJson m;
    RIDEZ_READ(m.state, f->text("state"));
    // The limit gets no default, unlike the counters below: 0 in place of a missing limit would
    // look like a real limit of zero.
    RIDEZ_READ(m.limit, f->optional_u64("limit"));
    RIDEZ_READ(m.used, f->u64_or("used", 0));
    RIDEZ_READ(m.reserved, f->u64_or("reserved", 0));
    RIDEZ_READ(m.spaces_used, f->u64_or("spacesUsed", 0));
    RIDEZ_READ(m.leaving_until, f->optional_text("leavingUntil"));
    return m;
}

json::ReadResult<FamilyJson> FamilyJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "family");
    if (!f) return std::unexpected(f.error());
    FamilyJson j;
    RIDEZ_READ(j.id, f->text("id"));
    RIDEZ_READ(j.owner, f->text("owner"));
    RIDEZ_READ(j.role, f->text("role"));
    RIDEZ_READ(j.state, f->text("state"));
    RIDEZ_READ(j.plan, f->record<PlanJson>("plan"));
    RIDEZ_READ(j.chain_seq, f->u64("chainSeq"));
    RIDEZ_READ(j.spaces, f->record<SpacesJson>("spaces"));
    RIDEZ_READ(j.pool, f->record<PoolJson>("pool"));
    // A missing list reads as no members, but one member that does not read refuses the whole
    // family.
    RIDEZ_READ(j.members, f->list_or_empty<MemberJson>("members"));
    RIDEZ_READ(j.me, f->optional_record<MeJson>("me"));
    RIDEZ_READ(j.created_at, f->optional_text("createdAt"));
    return j;
}

json::ReadResult<InvitationJson> InvitationJson::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "invitation");
    if (!f) return std::unexpected(f.error());
    InvitationJson i;
    RIDEZ_READ(i.family, f->text("family"));
    RIDEZ_READ(i.owner, f->text("owner"));
    RIDEZ_READ(i.invited_at, f->optional_text("invitedAt"));
    return i;
}

// The sequence number is required even when there is no family: {"seq": 7} reads as 7, no family
// and no invitations.
json::ReadResult<FamilyAnswer> FamilyAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "family answer");
    if (!f) return std::unexpected(f.error());
    FamilyAnswer a;
    RIDEZ_READ(a.seq, f->u64("seq"));
    RIDEZ_READ(a.family, f->optional_record<FamilyJson>("family"));
    RIDEZ_READ(a.invitations, f->list_or_empty<InvitationJson>("invitations"));
    return a;
}

// An empty object reads well and gives no family, so test for the family before using it.
json::ReadResult<FamilyReply> FamilyReply::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "family reply");
    if (!f) return std::unexpected(f.error());
    FamilyReply r;
    RIDEZ_READ(r.family, f->optional_record<FamilyJson>("family"));
    return r;
}

json::ReadResult<TransferItem> TransferItem::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "transfer item");
    if (!f) return std::unexpected(f.error());
    TransferItem t;
    // Read at full width first, so that the range can be checked before the value is narrowed.
    // Without the check 65736 would become 200 in 16 bits and pass for a transfer that worked.
    std::uint64_t status = 0;
    RIDEZ_READ(status, f->u64("status"));
    if (status > UINT16_MAX) return json::refuse("transfer item: \"status\" out of range");
    t.status = static_cast<std::uint16_t>(status);
    RIDEZ_READ(t.error, f->optional_text("error"));
    RIDEZ_READ(t.scope, f->optional_text("scope"));
    RIDEZ_READ(t.node, f->optional_record<ridez_desktop::wire::NodeJson>("node"));
    // The node reader takes "createdAt" of any shape; given twice it is
    // still a repeated key the record reads.
    if (t.node && t.node->created_at && t.node->created_at->repeated)
        return json::refuse("node: \"createdAt\" repeated");
    return t;
}

json::ReadResult<TransferAnswer> TransferAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "transfer answer");
    if (!f) return std::unexpected(f.error());
    TransferAnswer a;
    // Unlike the other lists here this one is required, so an answer without items is refused and
    // not taken for an empty result. The number of items is not compared with anything here.
    RIDEZ_READ(a.items, f->list<TransferItem>("items"));
    return a;
}

json::ReadResult<PlanOffer> PlanOffer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "plan offer");
    if (!f) return std::unexpected(f.error());
    PlanOffer p;
    RIDEZ_READ(p.code, f->text("code"));
    RIDEZ_READ(p.bytes, f->u64_or("bytes", 0));
    // Read as 32 bits: 4294967295 is the largest count that fits, and a larger one refuses the
    // offer.
    RIDEZ_READ(p.family_members, f->u32_or("familyMembers", 0));
    return p;
}

json::ReadResult<PlansAnswer> PlansAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "plans");
    if (!f) return std::unexpected(f.error());
    PlansAnswer a;
    RIDEZ_READ(a.plans, f->list_or_empty<PlanOffer>("plans"));
    return a;
}

// Only an absent text becomes null; an empty one stays "".
nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return nlohmann::ordered_json(*value);
}

// A present 0 is written as 0, so the page can tell it from an absent number.
nlohmann::ordered_json or_null(const std::optional<std::uint64_t>& value) {
    if (!value) return nullptr;
    return nlohmann::ordered_json(*value);
}

// Both values are encoded as text by the same function. Nothing checks that the link belongs to
// the share, so the caller must pair them correctly.
json::Value link_object(const kovra_ridez_core::Id& share, const kovra_ridez_core::Bytes& link) {
    json::Value object = json::Value::object();
    object["link"] = b64::encode(link);
    object["share"] = b64::encode(share);
    return object;
}

}  // namespace ridez_desktop::family::wire
