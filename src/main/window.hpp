// The one window: a GTK window holding the web view that shows the embedded
// page. It serves the page and the media scheme, carries command calls from
// the page to the dispatcher and their answers back, and delivers events in
// order. Every WebKit and GTK call happens on the main thread; workers only
// post to it and never wait for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/context.hpp"
#include "main/dispatch.hpp"
#include "main/event_queue.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::lanes {
class Pool;
}

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace kovra_ridez::main {

struct WindowOptions {
    // Lets a WebDriver session drive the window; a test switch only.
    bool automation = false;
    // "http://127.0.0.1:<port>" of the media listener that the page's videos
    // play from; empty without one.
    std::string media_origin;
};

// Sets what the web view's processes inherit from this one: its own C
// library read it at start, so only the processes started later follow it;
// on a machine without a GPU device, it asks the display's GL first. A value
// the user set is kept. Call before any other thread starts, since setting
// the environment races with every read of it.
void prepare_web_processes();

// The folder of the page's helper in the engine's process for the program in
// `program_dir`: beside it in a build, where the install put it next to the
// installed program, else the folder of the configured prefix; empty in a
// build without the helper.
std::string web_extensions_folder(const std::filesystem::path& program_dir);

class Window final : public shell::AppHandle, public std::enable_shared_from_this<Window> {
  public:
    Window(Context context, Commands commands, WindowOptions options);
    ~Window() override;

    // Registers the schemes, the bridge and the policies, makes the window and
    // starts loading the page. Main thread, once, after GTK is initialised.
    void open();

    bool emit(std::string_view event, const nlohmann::ordered_json& payload) override;

    // Closes the window as its close button does; the program then winds
    // down. Main thread.
    void close();

    // Closes the window from any thread; the program then winds down and
    // starts its executable anew.
    void restart() override;
    bool restart_requested() const { return restart_.load(); }

    std::optional<WindowState> window_state() const override;
    void bring_forward() override;

    const Context& context() const { return context_; }

  private:
    struct Glue;
    void flush_events();
    void answer_ready(std::uint64_t page, const std::string& id, SecretString text);
    void closed();

    Context context_;
    Commands commands_;
    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool handed_to_automation_ = false;
    std::atomic<bool> restart_{false};

    // Mirrors of the window's state, written by its signals on the main
    // thread, so other threads read them without waiting for it.
    std::atomic<bool> shown_window_{false};
    std::atomic<bool> focused_{false};
    std::atomic<bool> visible_{false};
    std::atomic<bool> minimized_{false};

    // Main thread only.
    struct DragState {
        bool inside = false;    // files from outside hover over the window
        bool awaiting = false;  // dropped; their list is on its way
        double x = 0, y = 0;
        unsigned leave_source = 0;
        void cancel_leave();
    } drag_;

    EventQueue events_;  // scripts that deliver them

    // Main thread only: the document shown, counted by its loads, and the
    // answers its calls are to collect, by the page's id of each call.
    std::uint64_t page_ = 0;
    std::map<std::string, SecretString, std::less<>> ready_;

    // The media scheme's work: a few pictures decoded at once, whatever the
    // page asks. The document count again, for its jobs to see that the
    // page that asked is gone.
    std::unique_ptr<ridez_desktop::lanes::Pool> media_;
    std::shared_ptr<std::atomic<std::uint64_t>> media_page_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace kovra_ridez::main
