// Spells offline for tests: the listening socket closes, so new connections
// are refused as with a server that is down, and the state stays in memory.
#include "server.hpp"

namespace ridez_testserver {

void Server::offline_switch() {
    http_.Post("/test/offline", [this](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lock(state_.mu);
            ++state_.cut_generation;  // open event streams end
            state_.events_cv.notify_all();
        }
        {
            std::lock_guard lock(online_mu_);
            online_asked_ = false;
        }
        offline_ = true;
        res.status = 204;
        // Only the listening socket closes; this answer still goes out.
        http_.stop();
    });
}

bool Server::cut_offline(httplib::Response& res) {
    if (!offline_) return false;
    // Headers, then the connection ends before the body: no usable answer.
    res.status = 503;
    res.set_header("Connection", "close");
    res.set_chunked_content_provider("application/json",
                                     [](std::size_t, httplib::DataSink&) { return false; });
    return true;
}

bool Server::wait_online() {
    std::unique_lock lock(online_mu_);
    online_cv_.wait(lock, [&] {
        std::lock_guard state(state_.mu);
        return online_asked_ || state_.stopping;
    });
    std::lock_guard state(state_.mu);
    if (state_.stopping) return false;
    offline_ = false;
    return true;
}

void Server::online() {
    std::lock_guard lock(online_mu_);
    online_asked_ = true;
    online_cv_.notify_all();
}

}  // namespace ridez_testserver
