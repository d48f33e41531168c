// A computer's set-up environment in a test, with the account and Ridez
// services both at `base`.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "device/device.hpp"
#include "lanes/clock.hpp"
#include "net/http.hpp"
#include "secrets/secrets.hpp"
#include "setup/env.hpp"

namespace ridez_desktop::setup {

// Takes its arguments by value and moves them into the Env; fields not set here keep their
// defaults. Without a name the device name is a default-constructed one.
inline std::shared_ptr<Env> test_env(std::string base, std::filesystem::path data_dir,
                                     std::shared_ptr<net::Transport> transport,
                                     std::shared_ptr<secrets::SecretStore> secrets,
                                     std::shared_ptr<lanes::Clock> clock,
                                     device::DeviceName name = {}) {
    auto env = std::make_shared<Env>();
    // base is copied here and moved on the next line. In the opposite order accounts_url would be
    // read from a moved-from string.
    env->accounts_url = base;
    env->ridez_url = std::move(base);
    env->data_dir = std::move(data_dir);
    env->device_name = std::move(name);
    env->transport = std::move(transport);
    env->secrets = std::move(secrets);
    env->clock = std::move(clock);
    return env;
}

}  // namespace ridez_desktop::setup
