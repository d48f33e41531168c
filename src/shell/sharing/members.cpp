// The owner's member list of a share and the changes to it (a role, a
// removal, closing the share), each one signed link on the share chain.
#include <nlohmann/json.hpp>

#include "session/session.hpp"
#include "share/owner.hpp"
#include "share/shares.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/sharing/frame.hpp"
#include "shell/sharing/sharing.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
namespace share = ridez_desktop::share;
namespace sc = kovra_ridez_core::share_chain;
using commands::refusal;

// Session, share id and view are obtained in that order, and the first failure is the answer.
// Nothing is changed here, so the page gets no stale-list event.
Answer share_members(const std::shared_ptr<AppHandle>& app, std::string_view share_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto share_id = id(share_text);
    if (!share_id) return std::unexpected(std::move(share_id.error()));
    auto view = share::members_view(**s, *share_id);
    if (!view) return failed(view.error());
    return view->to_json();
}

// Turns the action and its texts into a builder for one owner event, which share::owner_link then
// calls for. A malformed share or account text is refused before the action is looked at,
// whichever action it is.
Answer share_member_change(const std::shared_ptr<AppHandle>& app, std::string_view share_text,
                           std::string_view action, const Text& account_text,
                           const Text& role_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto share_id = id(share_text);
    if (!share_id) return std::unexpected(std::move(share_id.error()));
    std::optional<Id> member;
    if (account_text) {
        auto decoded = account(*account_text);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        member = *decoded;
    }

    share::OwnerBuild build;
    if (action == "role" && member) {
        auto role = share::owner::role(role_text.value_or(""));
        if (!role) return failed(role.error());
        build = [who = *member, role = *role](const share::ShareState& state,
                                              const share::AccountKeys&)
            -> share::ShareResult<share::OwnerEvent> {
            // The role is compared in the state handed to the builder, not in what the page last
            // showed. Asking for the role a member already holds gives AlreadyMember and no event;
            // another role goes on to SetRole.
            if (const auto held = state.member(who); held && held->role == role)
                return std::unexpected(share::ShareError::AlreadyMember{});
            return share::OwnerEvent{sc::SetRole{who, role}, std::nullopt};
        };
    } else if (action == "remove" && member) {
        build = [who = *member](const share::ShareState&, const share::AccountKeys&)
            -> share::ShareResult<share::OwnerEvent> {
            return share::OwnerEvent{sc::Remove{who}, std::nullopt};
        };
    } else if (action == "close" && !member) {
        build = [](const share::ShareState&, const share::AccountKeys&)
            -> share::ShareResult<share::OwnerEvent> {
            return share::OwnerEvent{sc::Close{}, std::nullopt};
        };
    } else {
        // The account must fit the action: "role" and "remove" need one, "close" must come
        // without. A "close" that names an account therefore ends here and does not close the
        // whole share.
        return refusal("common.unknown_action");
    }

    auto identity = (*s)->identity();
    if (!identity) return failed(identity.error());
    auto linked = share::owner_link(**s, *share_id, build);
    if (!linked) return failed(linked.error());
    // Reached only when the link succeeded; every earlier return leaves the page's lists unmarked.
    // The null answer carries no data, so this event is what tells the page to reload.
    shares_changed(*app);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kovra_ridez::shell::sharing
