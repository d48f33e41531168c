#include "main/entry.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backup/stand_in.hpp"
#include "icloud/scan.hpp"
#include "main/context.hpp"
#include "main/dispatch.hpp"
#include "main/notifier_libnotify.hpp"
#include "main/setup.hpp"
#include "main/window.hpp"
#include "selfupdate/updater.hpp"
#include "shell/media_listener.hpp"
#include "shell/wind_down.hpp"

namespace kovra_ridez::main {

namespace {

constexpr int start_failed = 101;
constexpr std::size_t context_stack = 8 * 1024 * 1024;

struct Args {
    setup::Options setup;
    WindowOptions window;
};

std::optional<Args> read_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--server" && i + 1 < argc) {
            a.setup.server = argv[++i];
        } else if (arg == "--photo-library" && i + 1 < argc) {
            ridez_desktop::backup::stand_in::set_folder(std::filesystem::path(argv[++i]));
        } else if (arg == "--automation") {
            a.window.automation = true;
        } else if (arg == "--move-from" && i + 1 < argc) {
            // The other provider's cloud folder stands in a folder of the user's choosing.
            std::error_code ec;
            auto dir = std::filesystem::absolute(argv[++i], ec);
            if (ec) return std::nullopt;
            ridez_desktop::icloud::scan::set_move_from(std::move(dir));
        } else {
            return std::nullopt;
        }
    }
    return a;
}

struct ContextJob {
    std::optional<std::expected<Context, std::string>> result;
};

void* build_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->result = inner();
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    }
    return nullptr;
}

// The window through which the media listener finds the shell; set once the
// window is made, which is after the listener has to be running.
class ShellSlot {
  public:
    void set(const std::shared_ptr<shell::AppHandle>& app) {
        std::lock_guard g(m_);
        app_ = app;
    }
    std::shared_ptr<const shell::Shell> get() const {
        std::lock_guard g(m_);
        const auto app = app_.lock();
        return app ? app->shell() : nullptr;
    }

  private:
    mutable std::mutex m_;
    std::weak_ptr<shell::AppHandle> app_;
};

}  // namespace

void restart_program(const std::filesystem::path& executable, char** argv) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(executable.c_str(), argv);
}

int run(int argc, char** argv) {
    prepare_web_processes();
    // Read before an update can rename a new program over it.
    const auto& executable = ridez_desktop::selfupdate::running_executable();
    auto args = read_args(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: kovra_ridez [--server URL] [--photo-library DIR] [--automation] [--move-from DIR]\n");
        return 2;
    }

    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack);
    pthread_t thread;
    if (int err = pthread_create(&thread, &attr, build_context, &job); err != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
        return start_failed;
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                     job.result ? job.result->error().c_str() : "no result");
        return start_failed;
    }
    Context context = std::move(**job.result);

    g_set_prgname(context.package.identifier.c_str());
    g_set_application_name(context.package.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "kovra Ridez could not start: no display to open the window on\n");
        return start_failed;
    }

    // The videos' listener, for the program's life: the window's page needs
    // its port, and it serves only what the window's shell registers. Without
    // it videos do not play; the rest of the program works.
    auto shell_slot = std::make_shared<ShellSlot>();
    auto listener = shell::media::Listener::start([shell_slot] { return shell_slot->get(); });
    if (listener)
        args->window.media_origin = (*listener)->origin();
    else
        std::fprintf(stderr, "kovra Ridez cannot play videos: %s\n", listener.error().c_str());

    auto window = std::make_shared<Window>(std::move(context), command_table(), args->window);
    shell_slot->set(window);
    window->manage(std::static_pointer_cast<shell::Notifier>(
        std::make_shared<DesktopNotifier>(window->context().package.product_name)));
    window->open();
    const setup::UpdateConfig updates{window->context().updates.endpoint,
                                      window->context().updates.public_key,
                                      window->context().package.version_text};
    if (auto ready = setup::setup(window, args->setup, updates); !ready) {
        std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
        return start_failed;
    }

    // An interrupt or a termination request closes the window, so the
    // program ends through the same wind-down as a click on the close button.
    for (int sig : {SIGINT, SIGTERM})
        g_unix_signal_add(
            sig,
            [](gpointer w) -> gboolean {
                static_cast<Window*>(w)->close();
                return G_SOURCE_CONTINUE;
            },
            window.get());

    gtk_main();

    shell::wind_down(*window);
    std::fflush(stdout);
    std::fflush(stderr);
    if (window->restart_requested()) {
        if (executable.empty()) {
            std::fprintf(stderr, "kovra Ridez cannot restart: its program file is not known\n");
        } else {
            restart_program(executable, argv);
            std::fprintf(stderr, "kovra Ridez cannot restart: %s\n", std::strerror(errno));
        }
    }
    // Commands may still be running on their own threads; the process ends
    // without tearing down what they use.
    std::quick_exit(0);
}

}  // namespace kovra_ridez::main
