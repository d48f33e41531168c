// What the sharing commands share: the signed-in session, the open tree of a
// share the page names, id and account texts turned into ids, and the two
// events that tell the page its share lists or a shared folder changed.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "card.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
class ShareError;
}  // namespace ridez_desktop::share

namespace kovra_ridez::shell::sharing {

using kovra_ridez_core::Id;
using Session = std::shared_ptr<ridez_desktop::session::RidezSession>;
using Tree = std::shared_ptr<ridez_desktop::share::MemberTree>;

// The ready account's session; "common.sign_in_first" otherwise.
std::expected<Session, std::string> session(const std::shared_ptr<AppHandle>& app);

// The open tree of a share someone else shares with this account:
// "common.bad_item" for a text that is no id, else the sharing text of the
// refusal ("share.unknown" for an own, unaccepted or ended share).
std::expected<Tree, std::string> tree(ridez_desktop::session::RidezSession& session,
                                      std::string_view share);

// A share, item or version id: unpadded base64url of 16 bytes, not all zero.
std::expected<Id, std::string> id(std::string_view text);
// An account id as hyphenated UUID text, in either case.
std::expected<Id, std::string> account(std::string_view text);
// The first text of an id list; "common.bad_item" for an empty list.
std::expected<std::string, std::string> first(const std::vector<std::string>& ids);

// The account's current checked keys: the person found by name in this run,
// else the directory's; none when the directory lookup fails.
std::optional<kovra_ridez_core::card::IdentityCard> current_keys(
    ridez_desktop::session::RidezSession& session, const Id& account);

// The answer text of a sharing failure.
std::unexpected<std::string> failed(const ridez_desktop::share::ShareError& error);

// "shares" (null): the share lists are stale. A failure to emit is dropped.
void shares_changed(AppHandle& app);
// "share-tree" {"share": the id text as the page sent it}.
void tree_changed(AppHandle& app, std::string_view share);

}  // namespace kovra_ridez::shell::sharing
