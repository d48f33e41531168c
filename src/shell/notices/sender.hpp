// The account's notice sender: sends the batches that are due, then sleeps
// until the next one falls due or an item joins a batch, until stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "lanes/clock.hpp"
#include "lanes/notifier.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::notices {

// What the sender's loop works with: the session's in the program.
struct SenderLoop {
    std::function<void(std::stop_token)> send_due;
    std::function<std::optional<std::uint64_t>()> next_due;
    ridez_desktop::lanes::Notifier* wake = nullptr;
    ridez_desktop::lanes::Clock* clock = nullptr;
};

// Sends once, then each time the earliest batch falls due; ends once `stop`
// is requested, which every wait and request takes.
void run_sender(const SenderLoop& loop, std::stop_token stop);

// `run_sender` over the session's notice service.
void sender(std::shared_ptr<ridez_desktop::session::RidezSession> session, std::stop_token stop);

// Spawns `sender` and keeps it in the `Shell`.
void start_sender(const std::shared_ptr<AppHandle>& app,
                  std::shared_ptr<ridez_desktop::session::RidezSession> session);

}  // namespace kovra_ridez::shell::notices
