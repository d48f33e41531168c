/*
 * Keeps the per-account share lists and builds the record of a share that one account gets to see.
 * The record is put together from the share's seats, its chain and the owner's node tree, where
 * walking parent links decides what belongs to the share. The test lies go in last and override
 * the true fields.
 */
#include "sharing.hpp"

#include <ctime>

namespace ridez_testserver::sharing {

using json = nlohmann::json;

namespace {

std::string rfc3339_ms(std::uint64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

std::uint64_t Sharing::relist(const std::string& user, const std::string& share) {
    Listing& l = listings[user];
    // Moves the share to the newest number, so a share changed twice is listed once: from 3 to 8
    // when the sequence stood at 7.
    l.at[share] = ++l.seq;
    return l.seq;
}

bool under(const Account& owner, const std::string& node, const std::string& root) {
    std::string at = node;
    // Trees are at most a few hundred deep; the bound stops a cycle.
    for (int steps = 0; steps < 1000; ++steps) {
        if (at == root) return true;
        const auto it = owner.nodes.find(at);
        if (it == owner.nodes.end() || !it->second.parent) return false;
        at = *it->second.parent;
    }
    return false;
}

std::uint64_t last_change(const Account& owner, const std::string& root) {
    std::uint64_t last = 0;
    // Compares the change number first, so the walk up the tree is made just for nodes that could
    // raise the result. Without a matching node it stays 0.
    for (const auto& [id, n] : owner.nodes)
        if (n.change > last && under(owner, id, root)) last = n.change;
    return last;
}

json share_record(const State& state, const Share& share, const std::string& user) {
    const Account& owner = state.accounts.at(share.owner);
    const auto seat = share.seats.find(user);
    std::uint32_t members = 0;
    for (const auto& [name, s] : share.seats)
        if (s.role != "owner" && s.ended.empty()) ++members;
    std::string st = share.state;
    // An ended seat hides the share's own state.
    if (seat != share.seats.end() && !seat->second.ended.empty()) st = seat->second.ended;
    json r{{"id", share.id},
           {"owner", owner.id},
           {"root", share.root},
           {"role", seat == share.seats.end() ? "viewer" : seat->second.role},
           {"view",
            seat == share.seats.end() || !seat->second.view ? json() : json(*seat->second.view)},
           {"state", st},
           {"available", true},
           {"keyVersion", share.chain.key_version},
           {"chainSeq", share.links.empty() ? 0 : share.links.size() - 1},
           {"last", last_change(owner, share.root)},
           {"memberCount", members},
           {"updatedAt", rfc3339_ms(share.updated_ms)}};
    if (share.family) r["family"] = *share.family;
    // An open closing window outranks an ended seat.
    if (const auto c = share.closing.find(user);
        share.family && c != share.closing.end() && state.now_ms() < c->second) {
        r["state"] = "active";
        r["family"]["closingUntil"] = rfc3339_ms(c->second);
    }
    r.update(share.record_lie);
    return r;
}

}  // namespace ridez_testserver::sharing
