/*
 * Shared helpers that turn the text a page sends into sessions, trees and ids, and turn share
 * errors into text for the user. Commands fetch the session first, since opening a tree needs it.
 * Errors are returned already worded, so callers pass them on unchanged. The last two helpers tell
 * the page what to reload.
 */
#include "shell/sharing/frame.hpp"

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "session/session.hpp"
#include "share/error.hpp"
#include "share/people.hpp"
#include "share/shares.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
using commands::refusal;

std::expected<Session, std::string> session(const std::shared_ptr<AppHandle>& app) {
    return commands::session(app);
}

// The id is checked before the tree is opened, so malformed text gets the bad-item refusal and not
// a share error.
std::expected<Tree, std::string> tree(rd::session::RidezSession& session, std::string_view share) {
    auto share_id = id(share);
    if (!share_id) return std::unexpected(std::move(share_id.error()));
    auto opened = session.shares().tree(session.api().clock(), *share_id);
    if (!opened) return failed(opened.error());
    return std::move(*opened);
}

std::expected<Id, std::string> id(std::string_view text) {
    auto got = rd::b64::id(text);
    if (!got) return refusal("common.bad_item");
    return *got;
}

std::expected<Id, std::string> account(std::string_view text) {
    auto got = rd::b64::account_id(text);
    if (!got) return refusal("common.bad_item");
    return *got;
}

std::expected<std::string, std::string> first(const std::vector<std::string>& ids) {
    if (ids.empty()) return refusal("common.bad_item");
    return ids.front();
}

// People already found are used first, and the API is asked only when there is no such entry. A
// failed request and an unknown account both give an empty result.
std::optional<kovra_ridez_core::card::IdentityCard> current_keys(rd::session::RidezSession& session,
                                                                 const Id& account) {
    if (auto found = session.shares().found_people().get(account)) return found->identity;
    auto person = rd::share::by_account(session.api(), account);
    if (!person) return std::nullopt;
    return person->identity;
}

std::unexpected<std::string> failed(const rd::share::ShareError& error) {
    return std::unexpected(rd::share::explain(error));
}

// The result of emit is dropped, so a lost event does not turn a finished change into a failed
// command.
void shares_changed(AppHandle& app) { (void)app.emit("shares", nullptr); }

void tree_changed(AppHandle& app, std::string_view share) {
    nlohmann::ordered_json payload;
    payload["share"] = std::string(share);
    (void)app.emit("share-tree", payload);
}

}  // namespace kovra_ridez::shell::sharing
