// The application handle as commands and background tasks see it: events to
// the page and the one managed `Shell`. The window implements it; tests put a
// recording page in its place.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kovra_ridez::shell {

struct Shell;
class Dialogs;
class Notifier;
namespace updates {
class Updates;
}

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Sends and forgets: queued in order from any thread, delivered to the
    // page's listeners on the main loop. False when it could not be queued
    // (the window is gone); callers drop the failure.
    // The payload keeps the key order in which it was written.
    virtual bool emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // Asks the program to end and start its executable anew after the
    // wind-down. Handles that cannot restart ignore it.
    virtual void restart() {}

    // The window as the window system last told it, from any thread; none
    // when there is no window (not yet made, or closed).
    struct WindowState {
        bool focused = false;
        bool visible = false;
        bool minimized = false;
    };
    virtual std::optional<WindowState> window_state() const { return std::nullopt; }

    // Unminimizes, shows and focuses the window, in that order, at the main
    // loop's next turn; returns at once. Nothing without a window.
    virtual void bring_forward() {}

    // The managed state; null until set-up has made it.
    std::shared_ptr<Shell> shell() const {
        std::lock_guard g(m_);
        return shell_;
    }
    // Set-up calls it once; the `Shell` is never replaced afterwards.
    void manage(std::shared_ptr<Shell> shell) {
        std::lock_guard g(m_);
        if (!shell_) shell_ = std::move(shell);
    }

    // The update service, made once at start-up and never replaced.
    std::shared_ptr<updates::Updates> updates() const {
        std::lock_guard g(m_);
        return updates_;
    }
    void manage(std::shared_ptr<updates::Updates> updates) {
        std::lock_guard g(m_);
        if (!updates_) updates_ = std::move(updates);
    }

    // The native pickers, registered once at start-up; null without them.
    std::shared_ptr<Dialogs> dialogs() const {
        std::lock_guard g(m_);
        return dialogs_;
    }
    void manage(std::shared_ptr<Dialogs> dialogs) {
        std::lock_guard g(m_);
        if (!dialogs_) dialogs_ = std::move(dialogs);
    }

    // The desktop notifications, registered once at start-up; null without
    // them.
    std::shared_ptr<Notifier> notifier() const {
        std::lock_guard g(m_);
        return notifier_;
    }
    void manage(std::shared_ptr<Notifier> notifier) {
        std::lock_guard g(m_);
        if (!notifier_) notifier_ = std::move(notifier);
    }

  private:
    mutable std::mutex m_;
    std::shared_ptr<Shell> shell_;
    std::shared_ptr<updates::Updates> updates_;
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<Notifier> notifier_;
};

}  // namespace kovra_ridez::shell
