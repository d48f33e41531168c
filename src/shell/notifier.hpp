// Desktop notifications as the shell raises them: a title, a body and our
// own id, and a click that comes back with that id. Start-up registers the
// desktop's one; tests register a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kovra_ridez::shell {

class Notifier {
  public:
    // Runs on the notifier's own thread; it must not wait for long.
    using Click = std::function<void(std::int32_t id)>;

    virtual ~Notifier() = default;

    // Hands the notification over and returns at once, from any thread. A
    // notification that cannot be shown (no bus, no daemon) is dropped.
    virtual void show(std::string_view title, std::string_view body, std::int32_t id) = 0;

    // The handler of clicks on notifications still open; replaces the one
    // before. Clicks before it is set are dropped.
    virtual void on_click(Click click) = 0;
};

}  // namespace kovra_ridez::shell
