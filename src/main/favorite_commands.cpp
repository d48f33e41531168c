/*
 * Connects the page's favorites commands to the functions in `shell::favorites`. Viewing and
 * dismissing need only the app, while setting first reads its ids, its switch and an optional
 * count, and stops at the first one that fails.
 */
#include "main/favorite_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/favorites.hpp"

namespace kovra_ridez::main {

namespace {

namespace favorites = shell::favorites;

// The count the page told of, left out or null: none. A negative or
// fractional number is refused rather than wrapped.
std::expected<std::optional<std::uint64_t>, std::string> told_arg(const Call& call) {
    constexpr std::string_view key = "told";
    // Arguments that are not an object count as having no "told", which gives none and not an
    // error.
    auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
    if (it == call.args.end() || it->is_null()) return std::optional<std::uint64_t>();
    if (it->is_number_unsigned()) return std::optional(it->get<std::uint64_t>());
    // The JSON library keeps signed and unsigned integers apart, so a 5 stored as signed is
    // accepted here. A number stored as floating point is refused even when whole, such as 5.0.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::optional(static_cast<std::uint64_t>(it->get<std::int64_t>()));
    return std::unexpected(call.argument_error(key, "not an unsigned integer"));
}

}  // namespace

void favorite_commands(Commands& c) {
    c.task("favorites_view",
           [](const Call& call) -> Answer { return answer_of(favorites::view(call.app)); });
    c.task("favorites_dismiss",
           [](const Call& call) -> Answer { return answer_of(favorites::dismiss(call.app)); });
    c.task("favorites_set", [](const Call& call) -> Answer {
        auto ids = call.arg<std::vector<std::string>>("ids");
        if (!ids) return std::unexpected(ids.error());
        auto on = call.arg<bool>("on");
        if (!on) return std::unexpected(on.error());
        auto told = told_arg(call);
        if (!told) return std::unexpected(told.error());
        return answer_of(favorites::set(call.app, *ids, *on, *told));
    });
}

}  // namespace kovra_ridez::main
