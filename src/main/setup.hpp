// Set-up, once the main loop is ready: the UI language, the data folder, the
// HTTP client, the keychain, the clock, the server addresses and this
// computer's name go into the environment, and the `Shell` is made with it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace kovra_ridez::setup {

// The servers the program talks to unless a run names others.
inline constexpr const char* accounts_base = "https://accounts.kovra.com";
inline constexpr const char* ridez_base = "https://ridez.kovra.com";

struct Options {
    // Both servers at one address (the loopback test server); the built-in
    // ones when absent.
    std::optional<std::string> server;
};

// Everything the update service takes from the built-in configuration.
struct UpdateConfig {
    std::string endpoint;
    std::string public_key;
    std::string version;
};

// "$XDG_DATA_HOME/com.dalvem.kovra.ridez", through GLib's reading of the
// user's data folder.
std::filesystem::path data_folder();

// Clicks on the program's desktop notifications each start
// `notices::on_click` on a thread of their own, so the notifier never waits
// for the phase lock. Nothing without a notifier.
void handle_clicks(const std::shared_ptr<shell::AppHandle>& app);

// Registers the `Shell` with the application. The error is the text of what
// could not be made (no data folder, no HTTP client).
// Starts the update service before the HTTP client of the servers is made.
std::expected<void, std::string> setup(const std::shared_ptr<shell::AppHandle>& app,
                                       const Options& options, const UpdateConfig& updates);

}  // namespace kovra_ridez::setup
