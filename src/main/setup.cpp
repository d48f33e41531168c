/*
 * Brings the program up step by step: language, notification clicks, data folder, clean-up thread,
 * update service, and last the environment from which the `Shell` is made. An error returns at
 * once and leaves running what was started before it. The app handle is shared with the click
 * handler and the update service, and receives the finished `Shell`.
 */
#include "main/setup.hpp"

#include <glib.h>

#include <thread>

#include "device/device.hpp"
#include "download/part.hpp"
#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "net/system_transport.hpp"
#include "secrets/secrets.hpp"
#include "selfupdate/updater.hpp"
#include "setup/env.hpp"
#include "shell/notices/click.hpp"
#include "shell/notifier.hpp"
#include "shell/shell.hpp"
#include "shell/updates/service.hpp"

namespace kovra_ridez::setup {

// An empty path means that the folder is not known; `setup` turns it into an error. The string
// belongs to GLib and is not freed here.
std::filesystem::path data_folder() {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return {};
    return std::filesystem::path(base) / "com.dalvem.kovra.ridez";
}

void handle_clicks(const std::shared_ptr<shell::AppHandle>& app) {
    auto notifier = app->notifier();
    if (!notifier) return;
    // Weak: the handle owns the notifier, which owns this handler.
    notifier->on_click([weak = std::weak_ptr<shell::AppHandle>(app)](std::int32_t id) {
        // A click that arrives after the last owner let the handle go is dropped.
        auto app = weak.lock();
        if (!app) return;
        // The thread takes over the strong reference, so the handle lives until `on_click`
        // returns, although nobody joins the thread.
        std::thread([app = std::move(app), id] { shell::notices::on_click(app, id); }).detach();
    });
}

std::expected<void, std::string> setup(const std::shared_ptr<shell::AppHandle>& app,
                                       const Options& options, const UpdateConfig& updates) {
    namespace rd = ridez_desktop;
    rd::i18n::set(rd::i18n::at_start());
    handle_clicks(app);

    auto data = data_folder();
    if (data.empty())
        return std::unexpected(std::string("the application data folder is not known"));
    std::error_code ec;
    // A folder that already exists leaves `ec` clear, so later runs pass through here as well.
    std::filesystem::create_directories(data, ec);
    if (ec)
        return std::unexpected("the application data folder " + data.string() +
                               " cannot be made: " + ec.message());

    // Partial downloads that an earlier run left behind; nobody waits for it,
    // and a live download's files stay because their markers are locked.
    std::thread([base = data] { (void)rd::download::part::clean_up(base); }).detach();

    // One clock serves both the update service and the environment.
    auto clock = std::make_shared<rd::lanes::SystemClock>();
    // The update service has an HTTP client of its own: it lives for the whole
    // process, apart from any account.
    if (auto own = rd::net::SystemTransport::create()) {
        // Without this client the update service is left out and set-up goes on; the failure of
        // the second client below ends it.
        shell::updates::Platform platform;
        platform.updater.endpoint = updates.endpoint;
        platform.updater.public_key = updates.public_key;
        platform.updater.current_version = updates.version;
        platform.updater.executable = rd::selfupdate::running_executable();
        platform.updater.transport = std::move(*own);
        platform.clock = clock;
        shell::updates::start(app, data, std::move(platform));
    }

    auto transport = rd::net::SystemTransport::create();
    if (!transport) return std::unexpected(transport.error());

    auto env = std::make_shared<rd::setup::Env>();
    // `data` is moved here because the clean-up thread and the update service were given it above;
    // a use after this line would find it emptied.
    env->data_dir = std::move(data);
    env->transport = std::move(*transport);
    env->secrets = std::make_shared<rd::secrets::Keychain>();
    env->clock = std::move(clock);
    // One given server replaces both addresses; without it each keeps its own built-in one.
    env->accounts_url = options.server.value_or(accounts_base);
    env->ridez_url = options.server.value_or(ridez_base);
    env->device_name = rd::device::DeviceName::this_computer();

    // Registering comes last, so the app never hands out a `Shell` whose environment is half
    // filled.
    app->manage(std::make_shared<shell::Shell>(std::move(env)));
    return {};
}

}  // namespace kovra_ridez::setup
