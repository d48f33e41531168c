// The events of one account's stream, read as the live loop reads them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>

#include "api/ridez_api.hpp"
#include "events/events.hpp"
#include "lanes/channel.hpp"

namespace integration {

class EventStream {
    using Event = ridez_desktop::events::RidezEvent;

  public:
    explicit EventStream(std::shared_ptr<ridez_desktop::api::RidezApi> api)
        : EventStream(std::move(api), ridez_desktop::lanes::channel<Event>(64)) {}

    // The next event of the kind; events of other kinds are passed over.
    template <class Kind>
    std::optional<Kind> next() {
        // The polling only guards against a hang.
        for (int i = 0; i < 6000; ++i) {
            if (auto event = receiver_.try_receive()) {
                if (const auto* kind = std::get_if<Kind>(&event->value)) return *kind;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

  private:
    EventStream(std::shared_ptr<ridez_desktop::api::RidezApi> api,
                std::pair<ridez_desktop::lanes::Sender<Event>, ridez_desktop::lanes::Receiver<Event>> ends)
        : receiver_(std::move(ends.second)),
          task_([api = std::move(api), sender = std::move(ends.first)](std::stop_token stop) mutable {
              ridez_desktop::events::run(api, std::move(sender), stop);
          }) {}

    ridez_desktop::lanes::Receiver<Event> receiver_;
    // Last, so it stops and joins before the receiver goes.
    std::jthread task_;
};

}  // namespace integration
