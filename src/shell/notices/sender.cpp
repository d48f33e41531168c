#include "shell/notices/sender.hpp"

#include "notify/notifications.hpp"
#include "notify/sending.hpp"
#include "session/session.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::notices {

namespace rd = ridez_desktop;

void sender(std::shared_ptr<rd::session::RidezSession> session, std::stop_token stop) {
    auto& notices = session->notifications();
    auto& clock = session->api().clock();
    // What an earlier run left due goes out first.
    rd::notify::send_due(*session, stop);
    while (!stop.stop_requested()) {
        // Taken before the batches are looked at: an item that joins one
        // meanwhile ends the wait at once.
        const auto seen = notices.wake().epoch();
        const auto due = rd::notify::next_due(notices);
        if (!due) {
            notices.wake().wait(seen, stop);
            continue;
        }
        if (*due > clock.now_ms()) {
            notices.wake().wait_until(seen, clock, *due, stop);
            continue;
        }
        rd::notify::send_due(*session, stop);
    }
}

void start_sender(const std::shared_ptr<AppHandle>& app,
                  std::shared_ptr<rd::session::RidezSession> session) {
    const auto shell = app->shell();
    if (!shell) return;
    shell->keep([session = std::move(session)](std::stop_token stop) { sender(session, stop); });
}

}  // namespace kovra_ridez::shell::notices
