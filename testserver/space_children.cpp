// A folder's children in the caller's own tree, page by page and ordered by
// id as the shared folders list theirs, and the switch that makes the pages
// of both smaller, so a test sees several pages without thousands of nodes.
#include <charconv>

#include "server.hpp"
#include "tree.hpp"

namespace ridez_testserver {

namespace {

using json = nlohmann::json;

std::optional<std::uint64_t> count_of(const std::string& s) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

std::size_t page_size(const State& state, std::size_t limit) {
    return state.children_page == 0 ? limit : std::min(limit, state.children_page);
}

void Server::space_children() {
    http_.Get("/v1/nodes/([A-Za-z0-9_-]{22})/children",
              signed_route([this](const httplib::Request& req, httplib::Response& res,
                                  const Caller& who) {
                  const Account& a = *who.account;
                  const std::string folder = req.matches[1].str();
                  const auto limit = count_of(req.get_param_value("limit"));
                  if (!limit || *limit == 0 || *limit > tree::max_page)
                      return refuse(res, 400, "bad_request");
                  const Node* f = tree::live(a, folder);
                  if (!f || f->kind != "folder") return refuse(res, 404, "not_found");
                  const std::string after = req.get_param_value("after");
                  const std::size_t page = page_size(state_, *limit);
                  json nodes = json::array();
                  bool more = false;
                  for (const auto& [id, n] : a.nodes) {  // ordered by id: "after" pages
                      if (n.deleted || n.parent != folder || (!after.empty() && id <= after))
                          continue;
                      if (nodes.size() == page) {
                          more = true;
                          break;
                      }
                      nodes.push_back(n.record());
                  }
                  reply(res, 200, json{{"nodes", std::move(nodes)}, {"more", more}});
              }));

    // {"size": n}: at most n children per page from now on; 0 lifts it.
    http_.Post("/test/children-page", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body || !body->contains("size") || !body->at("size").is_number_unsigned())
            return refuse(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        state_.children_page = body->at("size").get<std::size_t>();
        res.status = 204;
    });
}

}  // namespace ridez_testserver
