/*
 * Compares the stored family answer with a fresh one and turns the differences into notices. With
 * no stored family the list stays empty, and a fresh answer that has no family or another family's
 * id returns before the member rules run. Otherwise the rules append in a fixed order: joins,
 * departures, this account's own exit, then the pool warning.
 */
#include "family/notices.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "family/records.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;

namespace {
namespace notice_rules {

const wire::MemberJson* member_of(const wire::FamilyJson& family, std::string_view account) {
    for (const auto& m : family.members)
        if (m.account == account) return &m;
    return nullptr;
}

// (used + reserved) × 100 / limit, held at the largest value rather than
// wrapping; the limit is not 0.
std::uint64_t fill(const wire::PoolJson& pool) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    // The room left is found by subtraction, since used + reserved could wrap before it is
    // compared.
    const std::uint64_t taken = pool.used > most - pool.reserved ? most : pool.used + pool.reserved;
    // With used 80, reserved 10 and limit 100, taken is 90, scaled is 9000 and the result is 90.
    const std::uint64_t scaled = taken > most / 100 ? most : taken * 100;
    return scaled / pool.limit;
}

}  // namespace notice_rules
}  // namespace

nlohmann::ordered_json Notice::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = kind;
    if (name)
        out["name"] = *name;
    else
        out["name"] = nullptr;
    return out;
}

nlohmann::ordered_json notices_json(const std::vector<Notice>& list) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& notice : list) out.push_back(notice.to_json());
    return out;
}

std::vector<Notice> notices(std::string_view me, const std::optional<wire::FamilyAnswer>& kept,
                            const wire::FamilyAnswer& fresh,
                            const std::vector<share::KeptShare>& shares, const NameOf& name_of) {
    std::vector<Notice> out;
    if (!kept || !kept->family) return out;
    const auto& before = *kept->family;
    const auto name = [&](const std::string& account) -> std::optional<std::string> {
        // An id that does not read, or an empty `name_of`, costs only the name; the notice is
        // still raised.
        auto id = b64::account_id(account);
        if (!id || !name_of) return std::nullopt;
        return name_of(*id);
    };

    if (!fresh.family) {
        if (before.role != "member") return out;
        // A closed space share of the family tells a dissolution from a removal.
        bool closed = false;
        for (const auto& s : shares)
            if (s.state == "closed" && s.family && b64::encode(s.family->id) == before.id)
                closed = true;
        out.push_back({closed ? "dissolved" : "removed", std::nullopt});
        return out;
    }
    const auto& after = *fresh.family;
    if (after.id != before.id) return out;

    for (const auto& m : after.members) {
        // This account's own changes are left to the role rule further down.
        if (m.state != "member" || m.account == me) continue;
        const auto* was = notice_rules::member_of(before, m.account);
        // Needs an "invited" entry in the stored answer, so a member it did not list at all raises
        // nothing.
        if (was && was->state == "invited") out.push_back({"joined", name(m.account)});
    }
    // A dissolution gives one notice, not a departure for each member.
    if (after.state != "dissolved") {
        for (const auto& k : before.members) {
            if (k.state != "member" || k.account == me) continue;
            const auto* now = notice_rules::member_of(after, k.account);
            if (!now || now->state == "leaving") out.push_back({"left", name(k.account)});
        }
    }
    if (before.role == "member" && after.role == "leaving")
        out.push_back({after.state == "dissolved" ? "dissolved" : "removed", std::nullopt});
    if (after.state == "active") {
        // Raised on the way up only: a pool that was nearly full already stays quiet.
        const bool was_full = before.pool.limit != 0 && notice_rules::fill(before.pool) > 89;
        // The limit is tested first because `fill` divides by it. The division rounds down: 179 of
        // 200 gives 89 and stays quiet, 180 of 200 gives 90 and raises the notice.
        if (!was_full && after.pool.limit != 0 && notice_rules::fill(after.pool) >= 90)
            out.push_back({"nearly_full", std::nullopt});
    }
    return out;
}

}  // namespace ridez_desktop::family
