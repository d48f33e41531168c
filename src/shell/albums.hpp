// The albums screen: listing and opening albums from the local index, and
// the album changes, each of which tells the page how many changes are held.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::changes {
struct Submitted;
}

namespace kovra_ridez::shell::albums {

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The ids in the given order; the bad-item text at the first malformed one.
std::expected<std::vector<kovra_ridez_core::Id>, std::string> ids(
    const std::vector<std::string>& texts);
// "done", "queued", or the reason a dropped change was given up.
std::string word(const ridez_desktop::changes::Submitted& outcome);

Answer list(const std::shared_ptr<AppHandle>& app);
Answer open(const std::shared_ptr<AppHandle>& app, std::string_view album);

// {id, sameName}; sent at once or failed, so nothing is announced.
Answer create(const std::shared_ptr<AppHandle>& app, std::string_view name);
Answer rename(const std::shared_ptr<AppHandle>& app, std::string_view album,
              std::string_view name);
Answer remove(const std::shared_ptr<AppHandle>& app, std::string_view album);
// No photo clears the chosen cover.
Answer cover(const std::shared_ptr<AppHandle>& app, std::string_view album,
             const std::optional<std::string>& photo);
Answer members(const std::shared_ptr<AppHandle>& app, std::string_view album,
               const std::vector<std::string>& photos, bool add);

}  // namespace kovra_ridez::shell::albums
