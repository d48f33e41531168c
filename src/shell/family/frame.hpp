// What the family commands share: the signed-in session, the item ids of the
// page, the announcement after a change, the follow-up that sends notices
// after the answer, and the text of a family error.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::family {
class FamilyError;
}

namespace kovra_ridez::shell::family {

using kovra_ridez_core::Id;
using Session = std::shared_ptr<ridez_desktop::session::RidezSession>;
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The ready account's session; "common.sign_in_first" otherwise.
std::expected<Session, std::string> session(const std::shared_ptr<AppHandle>& app);

// One id of the page, and a list of them in order: the first text that is not
// 16 bytes of unpadded base64url, or all zero, gives "common.bad_item".
std::expected<Id, std::string> item(std::string_view text);
std::expected<std::vector<Id>, std::string> ids(const std::vector<std::string>& texts);

// Tells the page the family changed: "family" with the pending notices (each
// taken once), then "tree" and "shares". Never fails.
void changed(AppHandle& app, ridez_desktop::session::RidezSession& session);

// Runs `task` after the answer on a thread of its own holding the session.
// Signing out does not stop it; the wind-down waits for it within its limit.
// Its outcome is dropped.
using FollowUp = std::move_only_function<void(ridez_desktop::session::RidezSession&)>;
void background(const std::shared_ptr<AppHandle>& app, Session session, FollowUp task);

// The page's text of a family error.
std::string text(const ridez_desktop::family::FamilyError& error);

// A refusal under the key, in the UI language.
std::unexpected<std::string> refused(std::string_view key);

}  // namespace kovra_ridez::shell::family
