// Set-up, once the main loop is ready: the UI language, the data folder, the
// HTTP client, the keychain, the clock, the server addresses and this
// computer's name go into the environment, and the `Shell` is made with it.
#pragma once

#include <expected>
#include <filesystem>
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

// "$XDG_DATA_HOME/com.dalvem.kovra.ridez", through GLib's reading of the
// user's data folder.
std::filesystem::path data_folder();

// Registers the `Shell` with the application. The error is the text of what
// could not be made (no data folder, no HTTP client).
std::expected<void, std::string> setup(shell::AppHandle& app, const Options& options);

}  // namespace kovra_ridez::setup
