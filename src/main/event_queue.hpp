// Events to the page, queued in order from any thread and taken out in one
// batch on the main loop. Pushing never waits for the main thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>

namespace kovra_ridez::main {

class EventQueue {
  public:
    enum class Pushed { Dropped, Queued, QueuedAndWake };

    // QueuedAndWake when the main loop must be asked to take a batch (none is
    // asked for yet); Dropped once the queue is closed.
    Pushed push(std::string item);
    // Everything queued, oldest first; the next push asks for a new batch.
    std::deque<std::string> take();
    // Drops what waits and refuses every later push.
    void close();

  private:
    std::mutex m_;
    std::deque<std::string> items_;
    bool wake_pending_ = false;
    bool closed_ = false;
};

}  // namespace kovra_ridez::main
