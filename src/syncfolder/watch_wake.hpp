// The wake channel of a sync pair's watch loop: an unbounded channel of empty
// messages. A message carries nothing, so the channel holds a count: a flood
// of folder events costs no memory, and sending never waits. The channel
// closes when the receiver or the last sender goes, or on `close`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "lanes/clock.hpp"

namespace ridez_desktop::syncfolder::watch {

struct Wakes;

class WakeSender {
  public:
    explicit WakeSender(std::shared_ptr<Wakes> wakes);
    WakeSender(const WakeSender& other);
    WakeSender(WakeSender&& other) noexcept = default;
    WakeSender& operator=(WakeSender other) noexcept;
    ~WakeSender();

    // Sends one message; false (nothing sent) once the channel is closed.
    // Never blocks beyond a short lock.
    bool wake() const;
    // Closes the channel for every end: the loop that waits on it ends.
    void close() const;
    bool closed() const;

  private:
    std::shared_ptr<Wakes> wakes_;
};

class WakeReceiver {
  public:
    explicit WakeReceiver(std::shared_ptr<Wakes> wakes);
    WakeReceiver(WakeReceiver&&) noexcept = default;
    WakeReceiver& operator=(WakeReceiver&&) = delete;
    WakeReceiver(const WakeReceiver&) = delete;
    ~WakeReceiver();

    enum class Got { wake, deadline, closed };
    // Takes one message, waiting on `clock` until `deadline_ms` at most.
    // `closed` once the channel is closed and every message sent before was
    // taken, or when a stop is requested.
    Got receive_until(lanes::Clock& clock, std::uint64_t deadline_ms, std::stop_token stop = {});

  private:
    std::shared_ptr<Wakes> wakes_;
};

std::pair<WakeSender, WakeReceiver> wake_channel();

}  // namespace ridez_desktop::syncfolder::watch
