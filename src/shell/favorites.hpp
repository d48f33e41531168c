// The account's favorites in the program: each change goes to the page as
// the event "favorites", and the favorites task runs until stopped. The
// page's commands read, change and dismiss them; they emit nothing of their
// own, the listener tells the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::favorites {

// Installs the listener and spawns the favorites task, kept in the `Shell`.
void start(const std::shared_ptr<AppHandle>& app,
           std::shared_ptr<ridez_desktop::session::RidezSession> session);

// The most ids one "favorites_set" takes.
inline constexpr std::size_t max_set_ids = 1'000'000;

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// "favorites_view": the favorites `View`.
Answer view(const std::shared_ptr<AppHandle>& app);
// "favorites_dismiss": clears the notice of the last change, then the view.
Answer dismiss(const std::shared_ptr<AppHandle>& app);
// "favorites_set": marks (`on`) or unmarks the ids, told as `told` items;
// {"outcome", "view"}. The ids are checked before the sign-in.
Answer set(const std::shared_ptr<AppHandle>& app, std::span<const std::string> ids, bool on,
           std::optional<std::uint64_t> told);

}  // namespace kovra_ridez::shell::favorites
