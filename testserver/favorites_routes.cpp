// GET and PUT "/v1/favorites": each account's sealed favorites record, kept
// opaque under its revision. A PUT must name the next revision (else 409
// "changed" with the current record) and a sealed size the record can have;
// an accepted one tells every event stream of the account ("favorites").
// "/test/favorites" forces the next answers and replaces the stored record.
#include "prim/base64.hpp"
#include "server.hpp"

namespace ridez_testserver {

using json = nlohmann::json;

namespace {

constexpr std::size_t min_sealed = 4'136;
constexpr std::size_t max_sealed = 258'088;

json record_json(std::uint64_t revision, const std::optional<std::string>& sealed) {
    return json{{"revision", revision}, {"sealed", sealed ? json(*sealed) : json(nullptr)}};
}

bool sealed_size(const std::string& text) {
    const auto bytes = kovra_ridez_core::prim::from_base64url(text);
    if (!bytes) return false;
    const std::size_t n = bytes->size();
    return n >= min_sealed && n <= max_sealed && (n - 40) % 4096 == 0;
}

}  // namespace

void Server::favorites_routes() {
    // A forced answer, when one waits for the account; true when it was given.
    auto forced = [this](httplib::Response& res, const std::string& account) {
        auto it = favorites_forced_.find(account);
        if (it == favorites_forced_.end() || it->second.empty()) return false;
        const ForcedAnswer a = std::move(it->second.front());
        it->second.pop_front();
        json body = a.body ? *a.body : a.code ? json{{"error", *a.code}} : json::object();
        reply(res, a.status, body);
        if (a.retry_after) res.set_header("Retry-After", *a.retry_after);
        return true;
    };
    const std::string path = "/v1/favorites";
    http_.Get(path, signed_route([this, forced](const httplib::Request&, httplib::Response& res,
                                                const Caller& who) {
                  if (forced(res, who.account->id)) return;
                  const auto& r = favorites_[who.account->id];
                  reply(res, 200, record_json(r.revision, r.sealed));
              }));
    http_.Put(
        path, signed_route([this, forced](const httplib::Request& req, httplib::Response& res,
                                          const Caller& who) {
            if (forced(res, who.account->id)) return;
            const auto body = parse_object(req.body);
            if (!body) return refuse(res, 400, "bad_request");
            const auto revision = body->find("revision");
            const auto sealed = text_field(*body, "sealed");
            if (revision == body->end() || !revision->is_number_unsigned() || !sealed ||
                !sealed_size(*sealed))
                return refuse(res, 400, "bad_request");
            auto& r = favorites_[who.account->id];
            if (revision->get<std::uint64_t>() != r.revision + 1) {
                json answer = record_json(r.revision, r.sealed);
                answer["error"] = "changed";
                return reply(res, 409, answer);
            }
            r.revision += 1;
            r.sealed = *sealed;
            state_.publish(who.account->username, "favorites", json{{"seq", r.revision}}.dump());
            reply(res, 200, json{{"revision", r.revision}});
        }));

    // {"username": u, "answers": [{"status", "code", "body", "retryAfter"}],
    //  "record": {"revision": n, "sealed": text or null}}: queues the answers,
    // replaces the record; answers u's record as it then stands.
    http_.Post("/test/favorites", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        const auto name = text_field(*body, "username");
        const auto account = name ? state_.accounts.find(*name) : state_.accounts.end();
        if (account == state_.accounts.end()) return refuse(res, 404, "not_found");
        const std::string id = account->second.id;
        if (const auto answers = body->find("answers"); answers != body->end()) {
            if (!answers->is_array()) return refuse(res, 400, "bad_request");
            for (const auto& a : *answers) {
                if (!a.is_object() || !a.contains("status") || !a["status"].is_number_unsigned())
                    return refuse(res, 400, "bad_request");
                ForcedAnswer f;
                f.status = a["status"].get<int>();
                f.code = text_field(a, "code");
                if (a.contains("body")) f.body = a["body"];
                f.retry_after = text_field(a, "retryAfter");
                favorites_forced_[id].push_back(std::move(f));
            }
        }
        if (const auto record = body->find("record"); record != body->end()) {
            if (!record->is_object() || !record->contains("revision") ||
                !(*record)["revision"].is_number_unsigned())
                return refuse(res, 400, "bad_request");
            auto& r = favorites_[id];
            r.revision = (*record)["revision"].get<std::uint64_t>();
            r.sealed = text_field(*record, "sealed");
        }
        const auto& r = favorites_[id];
        reply(res, 200, record_json(r.revision, r.sealed));
    });
}

}  // namespace ridez_testserver
