// The working side of the update service: made at start-up with its periodic
// check, it checks the manifest, decides whether and how a newer version is
// fetched, follows the download, has the package verified and put in place,
// and turns every failure into a `Failure` kept in the state. Also the six
// commands through which the page drives it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "shell/updates/state.hpp"

namespace kovra_ridez::shell::updates {

using ridez_desktop::selfupdate::Placement;

inline constexpr std::uint64_t first_check_ms = 20'000;
inline constexpr std::uint64_t tick_ms = 600'000;
inline constexpr std::uint64_t due_after_ms = 21'600'000;
inline constexpr std::uint32_t request_timeout_ms = 30'000;
inline constexpr std::uint64_t download_timeout_ms = 900'000;
inline constexpr std::uint64_t unknown_size_step = 1'048'576;

enum class Mode : std::uint8_t { None = 0, Install = 1, Stage = 2, Refuse = 3 };

// What a caller does with a placement: automatic delivery (a check with auto
// on, switching auto on) leaves a copy outside an app alone, the user's
// install refuses it.
Mode automatic_mode(Placement placement);
Mode requested_mode(Placement placement);

// Reads "updates.json" in `dir`, registers the service with `app` and starts
// the periodic task, which runs for the life of the service.
std::shared_ptr<Updates> start(const std::shared_ptr<AppHandle>& app,
                               const std::filesystem::path& dir, Platform platform);

// Whether a tick checks: never counted, clock set back, six hours passed, or
// a known update whose fetch failed for the network with auto on.
bool due(const Inner& inner, std::uint64_t now_ms);

// One check; skipped when another operation is busy or a package is held or
// installed. Never fails to its caller.
void check(const std::shared_ptr<AppHandle>& app);

std::expected<ridez_desktop::selfupdate::Updater, Failure> updater(const Updates& updates);
Placement placement(const Updates& updates);

// Acts on the held update record with the busy lock `busy`, which it takes
// over: a download task for install and stage (that task frees the lock),
// the "not_an_app" failure for refuse.
void deliver(const std::shared_ptr<AppHandle>& app, Busy busy, Mode mode);

// Verifies the package and puts it in place of the running program.
std::expected<void, Failure> put_in_place(const Updates& updates, const Record& record,
                                          const Bytes& package);

// The commands. Texts of errors are in the UI language.
View state(Updates& updates);
View check_now(const std::shared_ptr<AppHandle>& app);
std::expected<View, std::string> install(const std::shared_ptr<AppHandle>& app);
// Winds the program down and asks for the restart once the new version is in
// place.
std::expected<void, std::string> restart(const std::shared_ptr<AppHandle>& app);
std::expected<View, std::string> set_auto(const std::shared_ptr<AppHandle>& app, bool on);

}  // namespace kovra_ridez::shell::updates
