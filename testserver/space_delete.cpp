// A member's delete for good of an item in a shared folder: only the one who
// added the item may, with a fresh step-up, and only while the seat is live.
#include "server.hpp"
#include "sharing.hpp"
#include "tree.hpp"

namespace ridez_testserver {

using json = nlohmann::json;

void Server::space_delete_routes() {
    const std::string path = "/v1/shares/([A-Za-z0-9_-]{22})/nodes/([A-Za-z0-9_-]{22})";
    http_.Delete(path, signed_route([this](const httplib::Request& req, httplib::Response& res,
                                           const Caller& who) {
        const std::string share = req.matches[1].str();
        const std::string node = req.matches[2].str();
        Account* owner = shared_tree(res, who, share, node);
        if (!owner) return;
        const auto body = parse_object(req.body);
        if (!body) return refuse(res, 400, "bad_request");
        if (!step_up(*body, who)) return refuse(res, 403, "step_up_required");
        const Node* n = tree::live(*owner, node);
        if (!n) return refuse(res, 404, "not_found");
        if (node == sharing_.shares.at(share).root) return refuse(res, 409, "root");
        if (n->author != who.account->id) return refuse(res, 403, "not_author");

        const std::uint64_t before = owner->change_seq;
        const tree::Outcome out =
            tree::remove(*owner, node, *body, tree::Maker{who.device, now_ms()});
        reply(res, out.status, out.body);
        if (owner->change_seq != before) {
            state_.publish(owner->username, "change", json{{"last", owner->change_seq}}.dump());
            share_events(*owner);
        }
    }));
}

}  // namespace ridez_testserver
