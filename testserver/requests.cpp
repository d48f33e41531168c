// The request log: tests read which requests reached the server and how
// each was answered, without a stand-in for the client.
#include "server.hpp"

namespace ridez_testserver {

namespace {

constexpr const char* log_path = "/test/requests";

}  // namespace

void Server::request_log() {
    // Runs once the status is settled and before the answer goes out, so a
    // client that has its answer finds the request in the log.
    http_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.path == log_path) return;
        std::lock_guard lock(state_.mu);
        if (state_.logged.size() >= State::max_logged) {
            state_.logged.pop_front();
            ++state_.logged_dropped;
        }
        const auto mark = req.target.find('?');
        std::optional<std::string> body;
        if (!req.body.empty() && req.body.size() <= max_logged_body &&
            nlohmann::json::accept(req.body)) {
            body = req.body;
        }
        state_.logged.push_back(Logged{req.method, req.path, res.status,
                                       mark == std::string::npos ? std::string()
                                                                 : req.target.substr(mark + 1),
                                       std::move(body)});
    });

    // {"requests": [{"method", "path", "status", "query", "body"}, ...] oldest
    // first, "body" the JSON text as sent or null,
    // "dropped": n}; the log starts afresh.
    http_.Post(log_path, [this](const httplib::Request&, httplib::Response& res) {
        auto list = nlohmann::json::array();
        std::uint64_t dropped = 0;
        {
            std::lock_guard lock(state_.mu);
            for (const Logged& l : state_.logged)
                list.push_back({{"method", l.method},
                                {"path", l.path},
                                {"status", l.status},
                                {"query", l.query},
                                {"body", l.body ? nlohmann::json(*l.body) : nlohmann::json()}});
            state_.logged.clear();
            dropped = std::exchange(state_.logged_dropped, 0);
        }
        nlohmann::json answer = {{"requests", std::move(list)}, {"dropped", dropped}};
        res.set_content(answer.dump(), "application/json");
    });
}

}  // namespace ridez_testserver
