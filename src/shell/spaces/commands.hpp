// The commands of the chosen-space screens: the spaces for chosen family
// members, their people sheet and the screen for a new family album or
// folder. Each takes the signed-in session, does its work through the
// family-space service and answers one value or a text for the page; every
// change is announced with "spaces", "tree" and "shares", success or not.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::family {
class FamilyError;
}

namespace kovra_ridez::shell::spaces {

using Session = ridez_desktop::session::RidezSession;
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The ready account's session; the text of "common.sign_in_first" otherwise.
std::expected<std::shared_ptr<Session>, std::string> session(const std::shared_ptr<AppHandle>& app);

// "spaces", "tree", then "shares", each with a null payload; a failed emit
// is dropped.
void changed(AppHandle* app);

// The text of a failed creation: a missing name, a lapsed plan and too many
// spaces in a day name the kind (`kind` non-zero: album); everything else is
// the family's own text.
std::string fail(const ridez_desktop::family::FamilyError& error, std::uint8_t kind);

// The answer of "space_create": the new chosen space, none for the whole family.
struct Created {
    std::optional<std::string> share;

    // {"share": text or null}
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Created&, const Created&) = default;
};

Answer space_people(const std::shared_ptr<AppHandle>& app, std::string_view share);
Answer space_choices(const std::shared_ptr<AppHandle>& app);
Answer chosen_spaces(const std::shared_ptr<AppHandle>& app);

// `kind` "album" or "folder", `scope` "whole" or "chosen"; `members` are read
// for "chosen" only.
std::expected<Created, std::string> space_create(const std::shared_ptr<AppHandle>& app,
                                                 std::string_view kind, std::string_view scope,
                                                 std::string_view name,
                                                 const std::vector<std::string>& members);

// `action` "add", "remove" or "leave"; "leave" ignores `account`, and a
// missing `copy_window` counts as granted.
std::expected<void, std::string> space_member(const std::shared_ptr<AppHandle>& app,
                                              std::string_view share, std::string_view account,
                                              std::string_view action,
                                              std::optional<bool> copy_window);

std::expected<void, std::string> space_close(const std::shared_ptr<AppHandle>& app,
                                             std::string_view share);
std::expected<void, std::string> space_release(const std::shared_ptr<AppHandle>& app,
                                               std::string_view share);

}  // namespace kovra_ridez::shell::spaces
