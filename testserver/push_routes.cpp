// GET and PUT "/v1/push/settings", PUT and DELETE "/v1/push/mutes/{share}":
// the account's push switches and muted shares. "/test/push" sets how many
// mutes an account may hold and reads an account's settings.
#include <algorithm>

#include "server.hpp"

namespace ridez_testserver {

using json = nlohmann::json;

namespace {

// Both settings routes and "/test/push" answer with this one shape, so a change here reaches all
// of them. "muted" keeps the vector's order, oldest mute first.
json push_settings_json(const push::Settings& s) {
    return json{{"kinds", {{"content", s.content}, {"invites", s.invites}, {"family", s.family}}},
                {"muted", s.muted}};
}

}  // namespace

void Server::push_routes() {
    const std::string settings = "/v1/push/settings";
    http_.Get(settings, signed_route([this](const httplib::Request&, httplib::Response& res,
                                            const Caller& who) {
                  // operator[] makes an entry on first use, so an account that never set anything
                  // reads as all three switches on and nothing muted.
                  reply(res, 200, push_settings_json(push_.by_account[who.account->id]));
              }));
    // Only the switches change here; every one of the three must be given.
    http_.Put(settings, signed_route([this](const httplib::Request& req, httplib::Response& res,
                                            const Caller& who) {
                  const auto body = parse_object(req.body);
                  const auto kinds = body ? body->find("kinds") : json::const_iterator();
                  // The missing body is tested first: without one, `kinds` is a bare iterator that
                  // must not be compared or followed.
                  if (!body || kinds == body->end() || !kinds->is_object())
                      return refuse(res, 400, "bad_request");
                  // All three are checked before one is stored, so a refused request leaves the
                  // old switches as they were.
                  for (const char* key : {"content", "invites", "family"})
                      if (!kinds->contains(key) || !(*kinds)[key].is_boolean())
                          return refuse(res, 400, "bad_request");
                  push::Settings& s = push_.by_account[who.account->id];
                  s.content = (*kinds)["content"];
                  s.invites = (*kinds)["invites"];
                  s.family = (*kinds)["family"];
                  reply(res, 200, push_settings_json(s));
              }));

    const std::string mute = "/v1/push/mutes/([A-Za-z0-9_-]{22})";
    http_.Put(mute, signed_route([this](const httplib::Request& req, httplib::Response& res,
                                        const Caller& who) {
                  const std::string share = req.matches[1];
                  // The route's pattern checks just alphabet and length; id_of() also wants 16
                  // decoded bytes that are not all zero.
                  if (!id_of(share)) return refuse(res, 400, "bad_request");
                  push::Settings& s = push_.by_account[who.account->id];
                  // Muting twice succeeds without a second entry, even at the limit. With a limit
                  // of 2 and shares A and B muted, A again answers 204 and C answers 409.
                  if (std::find(s.muted.begin(), s.muted.end(), share) == s.muted.end()) {
                      if (s.muted.size() >= push_.mute_limit)
                          return refuse(res, 409, "too_many_mutes");
                      s.muted.push_back(share);
                  }
                  res.status = 204;
              }));
    http_.Delete(mute, signed_route([this](const httplib::Request& req, httplib::Response& res,
                                           const Caller& who) {
                     push::Settings& s = push_.by_account[who.account->id];
                     // PUT keeps the list free of duplicates, so this removes one entry or none,
                     // and none means the share was not muted.
                     if (std::erase(s.muted, req.matches[1].str()) == 0)
                         return refuse(res, 404, "not_muted");
                     res.status = 204;
                 }));

    // {"muteLimit": n} sets the limit; {"username": u} answers u's settings.
    http_.Post("/test/push", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        // signed_route() holds this lock for the routes above; this route is registered without it
        // and must take the lock itself before touching `push_`.
        std::lock_guard lock(state_.mu);
        // Lowering the limit drops no mutes: an account already above it keeps its list and is
        // refused new shares until it is below the limit.
        if (const auto it = body->find("muteLimit"); it != body->end()) {
            if (!it->is_number_unsigned()) return refuse(res, 400, "bad_request");
            push_.mute_limit = it->get<std::size_t>();
        }
        // Read after the limit is set, so one body can do both, and the answer is then the
        // settings.
        if (const auto name = text_field(*body, "username")) {
            const auto account = state_.accounts.find(*name);
            if (account == state_.accounts.end()) return refuse(res, 404, "not_found");
            return reply(res, 200, push_settings_json(push_.by_account[account->second.id]));
        }
        res.status = 204;
    });
}

}  // namespace ridez_testserver
