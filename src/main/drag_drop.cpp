/*
 * Turns drag events into "drag" and "dropped" messages for the page. A drop first ends the hover,
 * then takes a token from the shell's counter, stores the full paths under it and only then
 * announces it, so the page never hears of a token before its paths are stored.
 */
#include "main/drag_drop.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "photometa/text.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t named = 3;

// The last component of the path as the page shows it; none for a path that
// has none, such as the root.
std::optional<std::string> last_name(const std::filesystem::path& path) {
    std::string text = path.native();
    // "a/b/" and "a/b/." name "b".
    for (;;) {
        // The size checks keep "/" from shrinking to nothing. One pass may uncover the next
        // ending: "a/./" becomes "a/.", then "a".
        if (text.size() > 1 && text.ends_with('/'))
            text.pop_back();
        else if (text.size() > 2 && text.ends_with("/."))
            text.resize(text.size() - 2);
        else
            break;
    }
    const auto name = std::filesystem::path(text).filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // A file name may hold any bytes, while JSON text has to be UTF-8.
    return ridez_desktop::photometa::text::utf8_lossy(
        {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
}

void hover(shell::AppHandle& app, bool over) {
    (void)app.emit("drag", Json{{"over", over}});
}

}  // namespace

void on_drag_drop(shell::AppHandle& app, const DragDropEvent& event) {
    switch (event.kind) {
        case DragDropEvent::Kind::Enter:
        case DragDropEvent::Kind::Over:
            hover(app, true);
            return;
        case DragDropEvent::Kind::Leave:
            hover(app, false);
            return;
        case DragDropEvent::Kind::Drop:
            break;
    }
    hover(app, false);
    const auto shell = app.shell();
    if (!shell) return;
    const std::uint64_t token = shell->next_drop.fetch_add(1);
    auto names = Json::array();
    // A path without a name still uses up one of the three tries.
    for (std::size_t i = 0; i < event.paths.size() && i < named; ++i)
        if (auto name = last_name(event.paths[i])) names.push_back(std::move(*name));
    shell->put_dropped(token, event.paths);
    Json dropped = Json::object();
    // Counts every path, so five files give 5 here beside at most three names.
    dropped["count"] = event.paths.size();
    dropped["names"] = std::move(names);
    dropped["token"] = token;
    (void)app.emit("dropped", dropped);
}

}  // namespace kovra_ridez
