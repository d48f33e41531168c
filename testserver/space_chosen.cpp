// Chosen family spaces on the sharing side: a share whose chain carries a
// family mark is taken only when the family knows its host and every member
// with the keys the chain names; its records are tagged as chosen. A host's
// removal with a copy window, or the host leaving the family, keeps the space
// readable to its people until the window ends.
#include "prim/base64.hpp"
#include "server.hpp"
#include "sharing.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {

bool chosen(const sharing::Share& s) {
    return s.family && s.family->is_object() && s.family->value("scope", "") == "chosen";
}

// Opens a copy window for `user`: the seat reads and the record stays live.
void hold(sharing::Share& s, const std::string& user, std::uint64_t until) {
    s.held[user] = until;
    s.closing[user] = until;
}

}  // namespace

std::optional<std::string> Server::chosen_share(const Account& host, sharing::Share& s) {
    const auto& mark = *s.chain.family;
    const auto family = families_.by_id.find(core::prim::base64url(mark.family));
    if (family == families_.by_id.end()) return "refused";
    const core::family::Family& chain = family->second.chain;
    const auto host_id = uploads::uuid_bytes(host.id);
    const auto host_key = host_id ? chain.identity_key(*host_id) : std::nullopt;
    if (!host_key || *host_key != s.chain.owner_key || chain.dissolved) return "refused";
    for (const auto& m : s.chain.members) {
        const auto key = chain.identity_key(m.account);
        if (!key || *key != m.key) return "refused";
    }
    if (space_lies_.too_many_spaces > 0) {
        --space_lies_.too_many_spaces;
        return "too_many_spaces";
    }
    // Family members take no invitation: they are in the space at once.
    for (auto& [user, seat] : s.seats)
        if (seat.role != "owner") seat.view = "accepted";
    s.family = json{{"id", family->first},
                    {"space", mark.kind == core::family::SpaceKind::Album ? "album" : "folder"},
                    {"scope", "chosen"}};
    return std::nullopt;
}

bool Server::chosen_link_ok(const sharing::Share& s, const core::share_chain::ShareState& appended,
                            const json& body) {
    if (!chosen(s) || !std::holds_alternative<core::share_chain::Remove>(*appended.last_event))
        return true;
    const auto window = body.find("copyWindow");
    if (appended.last_author != appended.owner_key) return window == body.end();
    return window != body.end() && window->is_boolean();
}

void Server::chosen_removed(sharing::Share& s, const std::string& user, const json& body,
                            bool self) {
    s.closing.erase(user);
    if (self || !chosen(s)) return;
    const auto window = body.find("copyWindow");
    if (window != body.end() && window->is_boolean() && window->get<bool>())
        hold(s, user, now_ms() + family::copy_window_ms);
}

void Server::chosen_closing(sharing::Share& s) {
    if (!chosen(s)) return;
    const std::uint64_t until = now_ms() + family::copy_window_ms;
    for (const auto& [user, seat] : s.seats)
        if (seat.role != "owner" && seat.ended.empty()) hold(s, user, until);
}

bool Server::refused_link() {
    if (space_lies_.refused_links == 0) return false;
    --space_lies_.refused_links;
    return true;
}

void Server::chosen_routes() {
    // Every member is optional: "refuseLinks" (the next n chain appends of
    // any share answered 409 "refused"), "tooManySpaces" (the next n chosen
    // spaces answered 409 "too_many_spaces"), "pose" ({"share", "family",
    // "space"}: any share tagged as a chosen space of that family, its chain
    // saying otherwise), "endWindows" (every chosen space's copy window ends).
    http_.Post("/test/spaces", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        auto count = [&](const char* key, std::uint32_t& into) {
            const auto it = body->find(key);
            if (it == body->end()) return true;
            if (!it->is_number_unsigned()) return false;
            into = it->get<std::uint32_t>();
            return true;
        };
        if (!count("refuseLinks", space_lies_.refused_links) ||
            !count("tooManySpaces", space_lies_.too_many_spaces))
            return refuse(res, 400, "bad_request");
        std::vector<sharing::Share*> changed;
        if (const auto it = body->find("pose"); it != body->end()) {
            const auto share = it->is_object() ? text_field(*it, "share") : std::nullopt;
            const auto family = it->is_object() ? text_field(*it, "family") : std::nullopt;
            const auto space = it->is_object() ? text_field(*it, "space") : std::nullopt;
            const auto s = share ? sharing_.shares.find(*share) : sharing_.shares.end();
            if (!family || !space || s == sharing_.shares.end())
                return refuse(res, 400, "bad_request");
            s->second.family = json{{"id", *family}, {"space", *space}, {"scope", "chosen"}};
            changed.push_back(&s->second);
        }
        if (body->value("endWindows", false)) {
            const std::uint64_t now = now_ms();
            for (auto& [id, s] : sharing_.shares) {
                if (!chosen(s) || s.closing.empty()) continue;
                for (auto& [user, until] : s.closing) {
                    until = std::min(until, now);
                    if (auto held = s.held.find(user); held != s.held.end())
                        held->second = std::min(held->second, now);
                }
                changed.push_back(&s);
            }
        }
        family_shares_changed(changed);
        res.status = 204;
    });
}

}  // namespace ridez_testserver
