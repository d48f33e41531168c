/*
 * Reads the quota answer with its nested family, grace and grant records, and writes the same tree
 * back as JSON. Quota drives both directions, calling from_json and to_json of the nested records.
 * Each pair names its keys separately, so a field added to a reader must also be added to its
 * writer, at the place where its key should appear.
 */
#include "wire/quota.hpp"

#include <nlohmann/json.hpp>

#include "i18n/i18n.hpp"

namespace ridez_desktop::wire {

namespace {

// Writes null for an empty optional, a string as it is, and a record through its own to_json. The
// choice must be made with if constexpr: std::string has no to_json, so an ordinary if would not
// compile for it.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
    if (!v) return nullptr;
    if constexpr (std::is_same_v<T, std::string>) {
        return *v;
    } else {
        return v->to_json();
    }
}

}  // namespace

json::ReadResult<FamilyQuota> FamilyQuota::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "family quota");
    if (!f) return std::unexpected(f.error());
    FamilyQuota q;
    RIDEZ_READ(q.id, f->text("id"));
    RIDEZ_READ(q.role, f->text("role"));
    RIDEZ_READ(q.limit, f->u64("limit"));
    RIDEZ_READ(q.used, f->u64("used"));
    // An absent value becomes 0 here and is written out as 0, so the output does not show whether
    // the server sent it.
    RIDEZ_READ(q.reserved, f->u64_or("reserved", 0));
    RIDEZ_READ(q.read_only, f->flag_or("readOnly", false));
    return q;
}

nlohmann::ordered_json FamilyQuota::to_json() const {
    nlohmann::ordered_json o;
    o["id"] = id;
    o["role"] = role;
    o["limit"] = limit;
    o["used"] = used;
    o["reserved"] = reserved;
    o["readOnly"] = read_only;
    return o;
}

json::ReadResult<Grace> Grace::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "grace");
    if (!f) return std::unexpected(f.error());
    Grace g;
    RIDEZ_READ(g.until, f->text("until"));
    RIDEZ_READ(g.limit, f->u64("limit"));
    return g;
}

nlohmann::ordered_json Grace::to_json() const {
    nlohmann::ordered_json o;
    o["until"] = until;
    o["limit"] = limit;
    return o;
}

json::ReadResult<GrantName> GrantName::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "grant name");
    if (!f) return std::unexpected(f.error());
    GrantName n;
    RIDEZ_READ(n.tr, f->text("tr"));
    RIDEZ_READ(n.en, f->text("en"));
    return n;
}

nlohmann::ordered_json GrantName::to_json() const {
    nlohmann::ordered_json o;
    o["tr"] = tr;
    o["en"] = en;
    return o;
}

json::ReadResult<Grant> Grant::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "grant");
    if (!f) return std::unexpected(f.error());
    Grant g;
    RIDEZ_READ(g.plan, f->text("plan"));
    RIDEZ_READ(g.name_texts, f->record<GrantName>("name"));
    RIDEZ_READ(g.bytes, f->u64("bytes"));
    RIDEZ_READ(g.family_members, f->u32_or("familyMembers", 0));
    RIDEZ_READ(g.until, f->optional_text("until"));
    return g;
}

nlohmann::ordered_json Grant::to_json() const {
    nlohmann::ordered_json o;
    o["plan"] = plan;
    // Both languages are written, whatever name() would pick.
    o["name"] = name_texts.to_json();
    o["bytes"] = bytes;
    o["familyMembers"] = family_members;
    o["until"] = optional_json(until);
    return o;
}

// The view points into this grant's own strings, so it must not be used after the grant is changed
// or destroyed. The language is looked up on each call.
std::string_view Grant::name() const {
    return i18n::current() == i18n::Lang::English ? std::string_view(name_texts.en)
                                                  : std::string_view(name_texts.tr);
}

json::ReadResult<Quota> Quota::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "quota");
    if (!f) return std::unexpected(f.error());
    Quota q;
    RIDEZ_READ(q.limit, f->u64("limit"));
    RIDEZ_READ(q.used, f->u64("used"));
    RIDEZ_READ(q.read_only, f->flag_or("readOnly", false));
    RIDEZ_READ(q.plan, f->optional_text("plan"));
    RIDEZ_READ(q.reserved, f->u64_or("reserved", 0));
    RIDEZ_READ(q.family, f->optional_record<FamilyQuota>("family"));
    RIDEZ_READ(q.grace, f->optional_record<Grace>("grace"));
    RIDEZ_READ(q.grant, f->optional_record<Grant>("grant"));
    return q;
}

// With limit 100, used 40 and nothing else set, the output still has eight keys: readOnly is
// false, reserved is 0, and plan, family, grace and grant are null.
nlohmann::ordered_json Quota::to_json() const {
    nlohmann::ordered_json o;
    o["limit"] = limit;
    o["used"] = used;
    o["readOnly"] = read_only;
    o["plan"] = optional_json(plan);
    o["reserved"] = reserved;
    o["family"] = optional_json(family);
    o["grace"] = optional_json(grace);
    o["grant"] = optional_json(grant);
    return o;
}

}  // namespace ridez_desktop::wire
