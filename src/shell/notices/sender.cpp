#include "shell/notices/sender.hpp"

#include "notify/notifications.hpp"
#include "notify/sending.hpp"
#include "session/session.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::notices {

namespace rd = ridez_desktop;

void run_sender(const SenderLoop& loop, std::stop_token stop) {
    // What an earlier run left due goes out first.
    loop.send_due(stop);
    while (!stop.stop_requested()) {
        // Taken before the batches are looked at: an item that joins one
        // meanwhile ends the wait at once.
        const auto seen = loop.wake->epoch();
        const auto due = loop.next_due();
        if (!due) {
            loop.wake->wait(seen, stop);
        } else if (*due > loop.clock->now_ms()) {
            loop.wake->wait_until(seen, *loop.clock, *due, stop);
        } else {
            loop.send_due(stop);
        }
    }
}

void sender(std::shared_ptr<rd::session::RidezSession> session, std::stop_token stop) {
    auto& notices = session->notifications();
    SenderLoop loop;
    loop.send_due = [&session](std::stop_token s) { rd::notify::send_due(*session, s); };
    loop.next_due = [&notices] { return rd::notify::next_due(notices); };
    loop.wake = &notices.wake();
    loop.clock = &session->api().clock();
    run_sender(loop, stop);
}

void start_sender(const std::shared_ptr<AppHandle>& app,
                  std::shared_ptr<rd::session::RidezSession> session) {
    const auto shell = app->shell();
    if (!shell) return;
    shell->keep([session = std::move(session)](std::stop_token stop) { sender(session, stop); });
}

}  // namespace kovra_ridez::shell::notices
