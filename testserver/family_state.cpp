/*
 * Turns the stored families into the JSON the server answers with, and parks requests on demand.
 * The answer for an account starts from its newest family by set-up order, leaving out those it is
 * merely invited to, then adds the open invitations and the sequence number. A family record is
 * built from the stored state first and patched with the lies last, so a lie can override what the
 * state says. Hold stands apart with its own mutex and counters, and needs each enter() paired
 * with one leave().
 */
#include "family_state.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "prim/base64.hpp"

namespace ridez_testserver::family {

using json = nlohmann::json;

namespace {

json optional_number(const std::optional<std::uint64_t>& n) {
    return n ? json(*n) : json();
}

json optional_time(const std::optional<std::uint64_t>& ms) {
    return ms ? json(iso(*ms)) : json();
}

}  // namespace

// Whole seconds go through gmtime_r, so the text is in UTC. The remainder is printed apart because
// strftime has no milliseconds: 1500 gives 1970-01-01T00:00:01.500Z.
std::string iso(std::uint64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03uZ", static_cast<unsigned>(ms % 1000));
    return std::string(buf, n) + frac;
}

Person* Family::person(const std::string& username) {
    for (auto& p : people)
        if (p.username == username) return &p;
    return nullptr;
}

const Person* Family::person(const std::string& username) const {
    for (const auto& p : people)
        if (p.username == username) return &p;
    return nullptr;
}

json Family::record(const State& st, const std::string& username) const {
    // at() throws for a username without an account, so everyone in people must still have one.
    auto uuid = [&](const std::string& user) { return st.accounts.at(user).id; };
    json members = json::array();
    for (const Person& p : people)
        members.push_back({{"account", uuid(p.username)},
                           {"state", p.state},
                           {"limit", optional_number(p.limit)},
                           {"used", p.used},
                           {"reserved", p.reserved},
                           {"spacesUsed", p.spaces_used},
                           {"joinedAt", optional_time(p.joined_ms)},
                           {"leavingUntil", optional_time(p.leaving_until_ms)}});
    json spaces_json = json::object();
    for (const SpaceRef& s : spaces) spaces_json[s.kind] = {{"share", s.share}, {"root", s.root}};
    const Person* me = person(username);
    // chainSeq is the index of the last link: three links give 2, while one link and none both
    // give 0. A viewer who is not in people gets the role "member" and a null "me".
    json r{{"id", id},
           {"owner", uuid(owner)},
           {"role", me ? me->state : "member"},
           {"state", state},
           {"plan", {{"code", plan_code ? json(*plan_code) : json()}, {"state", plan_state}}},
           {"chainSeq", links.empty() ? 0 : links.size() - 1},
           {"spaces", spaces_json},
           {"pool",
            {{"limit", pool.limit},
             {"used", pool.used},
             {"reserved", pool.reserved},
             {"readOnly", pool.read_only}}},
           {"members", members},
           {"me", me ? json{{"state", me->state},
                            {"limit", optional_number(me->limit)},
                            {"used", me->used},
                            {"reserved", me->reserved},
                            {"spacesUsed", me->spaces_used},
                            {"leavingUntil", optional_time(me->leaving_until_ms)}}
                     : json()},
           {"createdAt", iso(created_ms)}};
    // A lie patches the record: nested objects merge, null removes a key.
    r.merge_patch(lies.record);
    return r;
}

json Family::links_answer() const {
    json out = json::array();
    // Replacement links go out as the strings they are, while stored ones are bytes and get
    // encoded. An empty replacement list still counts and serves no links.
    if (lies.links)
        for (std::size_t i = 0; i < lies.links->size(); ++i)
            out.push_back({{"seq", i}, {"link", (*lies.links)[i]}});
    else
        for (std::size_t i = 0; i < links.size(); ++i)
            out.push_back({{"seq", i}, {"link", kovra_ridez_core::prim::base64url(links[i])}});
    return json{{"links", out}};
}

Family* Families::current(const std::string& username) {
    Family* best = nullptr;
    for (auto& [id, f] : by_id) {
        const Person* p = f.person(username);
        // The family's own state is not looked at, so a dissolved family can still be the current
        // one.
        if (!p || p->state == "invited") continue;
        if (!best || f.order > best->order) best = &f;
    }
    return best;
}

bool Families::engaged(const std::string& username) const {
    for (const auto& [id, f] : by_id) {
        const Person* p = f.person(username);
        if (!p) continue;
        if (p->state == "member" || p->state == "leaving") return true;
        // A lapsed family still binds its owner; a dissolved one does not.
        if (p->state == "owner" && f.state != "dissolved") return true;
    }
    return false;
}

std::string Families::answer(const State& st, const std::string& username) {
    std::vector<const Family*> inviting;
    for (const auto& [id, f] : by_id)
        if (const Person* p = f.person(username); p && p->state == "invited")
            inviting.push_back(&f);
    // by_id iterates by id, so set-up order has to be restored here.
    std::sort(inviting.begin(), inviting.end(),
              [](const Family* a, const Family* b) { return a->order < b->order; });
    json invitations = json::array();
    for (const Family* f : inviting)
        invitations.push_back({{"family", f->id},
                               {"owner", st.accounts.at(f->owner).id},
                               {"invitedAt", iso(f->person(username)->invited_ms)}});
    // seqs[] creates a 0 for an account not seen before, so this method cannot be const.
    const json rest{{"seq", seqs[username]}, {"invitations", invitations}};
    const Family* f = current(username);
    if (!f)
        return json{{"seq", seqs[username]}, {"family", nullptr}, {"invitations", invitations}}
            .dump();
    const json rec = f->record(st, username);
    std::string family_text = rec.dump();
    // A json object holds a key once, so the second copy is spliced in as text: {"chainSeq":2,...}
    // becomes {"state":"active","chainSeq":2,...}. The contains check also ensures that a member
    // follows the comma.
    if (const auto& key = f->lies.repeated_key; key && rec.contains(*key))
        family_text =
            "{" + json(*key).dump() + ":" + rec.at(*key).dump() + "," + family_text.substr(1);
    return "{\"family\":" + family_text + "," + rest.dump().substr(1);
}

void Hold::enter() {
    std::unique_lock lock(mu_);
    // Requests that go on to wait count as inside too, so most_ and overlaps_ include them.
    ++inside_;
    if (inside_ > 1) ++overlaps_;
    most_ = std::max(most_, inside_);
    if (!on_) return;
    ++waiting_;
    // Waiters leave once the generation differs from the one they noted: release() turns 0 into 1
    // and frees them, while a request entering afterwards notes 1 and waits.
    const std::uint64_t generation = generation_;
    cv_.wait(lock, [&] { return !on_ || stopping_ || generation_ != generation; });
    --waiting_;
}

void Hold::leave() {
    std::lock_guard lock(mu_);
    --inside_;
    ++served_;
}

void Hold::set(bool on) {
    std::lock_guard lock(mu_);
    on_ = on;
    cv_.notify_all();
}

void Hold::release() {
    std::lock_guard lock(mu_);
    ++generation_;
    cv_.notify_all();
}

void Hold::stop() {
    std::lock_guard lock(mu_);
    // This is never set back, so later calls of enter() pass even while the hold is on.
    stopping_ = true;
    cv_.notify_all();
}

json Hold::report() {
    std::lock_guard lock(mu_);
    return json{{"waiting", waiting_},
                {"inside", inside_},
                {"most", most_},
                {"overlaps", overlaps_},
                {"served", served_}};
}

void Hold::reset() {
    std::lock_guard lock(mu_);
    // Requests still in flight stay counted, so the new peak starts from them and not from zero.
    most_ = inside_;
    overlaps_ = 0;
    served_ = 0;
}

}  // namespace ridez_testserver::family
