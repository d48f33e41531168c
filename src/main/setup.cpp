#include "main/setup.hpp"

#include <glib.h>

#include "device/device.hpp"
#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "net/system_transport.hpp"
#include "secrets/secrets.hpp"
#include "setup/env.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::setup {

std::filesystem::path data_folder() {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') return {};
    return std::filesystem::path(base) / "com.dalvem.kovra.ridez";
}

std::expected<void, std::string> setup(shell::AppHandle& app, const Options& options) {
    namespace rd = ridez_desktop;
    rd::i18n::set(rd::i18n::at_start());

    auto data = data_folder();
    if (data.empty())
        return std::unexpected(std::string("the application data folder is not known"));
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    if (ec)
        return std::unexpected("the application data folder " + data.string() +
                               " cannot be made: " + ec.message());

    auto transport = rd::net::SystemTransport::create();
    if (!transport) return std::unexpected(transport.error());

    auto env = std::make_shared<rd::setup::Env>();
    env->data_dir = std::move(data);
    env->transport = std::move(*transport);
    env->secrets = std::make_shared<rd::secrets::Keychain>();
    env->clock = std::make_shared<rd::lanes::SystemClock>();
    env->accounts_url = options.server.value_or(accounts_base);
    env->ridez_url = options.server.value_or(ridez_base);
    env->device_name = rd::device::DeviceName::this_computer();

    app.manage(std::make_shared<shell::Shell>(std::move(env)));
    return {};
}

}  // namespace kovra_ridez::setup
