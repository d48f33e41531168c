// The desktop's notifications through libnotify (the freedesktop
// notification service on the session bus). Every libnotify call runs on a
// thread of its own with its own GLib main context, so a daemon that never
// answers holds that thread and never the window's; the clicks of the
// notifications it shows arrive there too.
#pragma once

#include <memory>
#include <string>

#include "shell/notifier.hpp"

namespace kovra_ridez::main {

class DesktopNotifier final : public shell::Notifier {
  public:
    // Starts the thread, which calls notify_init with `app_name`. Never fails:
    // without a bus or a daemon each show fails on the thread and is dropped.
    explicit DesktopNotifier(std::string app_name);
    // Ends the thread after the show it is in; notifications on screen stay,
    // and clicks on them are no longer heard.
    ~DesktopNotifier() override;

    // The body goes as markup, escaped, when the daemon lists "body-markup";
    // as plain text otherwise. A click (the "default" action) calls the
    // handler with `id` for as long as the notification is open.
    void show(std::string_view title, std::string_view body, std::int32_t id) override;
    void on_click(Click click) override;

    struct Loop;

  private:
    std::unique_ptr<Loop> loop_;
};

}  // namespace kovra_ridez::main
