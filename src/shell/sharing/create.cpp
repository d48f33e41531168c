// Sharing an item of the own drive: which share I own for it, and sharing it
// with a person found by name, who is then told in a sealed notice.
#include <thread>

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "notify/events.hpp"
#include "session/session.hpp"
#include "share/owner.hpp"
#include "share/shares.hpp"
#include "shell/sharing/frame.hpp"
#include "shell/sharing/sharing.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
namespace share = ridez_desktop::share;

Answer share_for(const std::shared_ptr<AppHandle>& app, std::string_view node) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto item = id(node);
    if (!item) return std::unexpected(std::move(item.error()));
    const auto owned = share::owned_for((*s)->shares(), *item);
    if (!owned) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(rd::b64::encode(owned->id));
}

Answer share_create(const std::shared_ptr<AppHandle>& app, std::string_view node,
                    std::string_view account_text, std::string_view role_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    // The role before the ids: a wrong role is the same answer whatever else.
    auto role = share::owner::role(role_text);
    if (!role) return failed(role.error());
    auto item = id(node);
    if (!item) return std::unexpected(std::move(item.error()));
    auto person_id = account(account_text);
    if (!person_id) return std::unexpected(std::move(person_id.error()));

    auto& session = **s;
    auto made = share::share_with(session, *item, *person_id, *role);
    if (!made) return failed(made.error());
    shares_changed(*app);

    // Only a person looked up by name has a checked key to seal the notice to.
    const auto person = session.shares().found_people().get(*person_id);
    if (!person) return nlohmann::ordered_json(rd::b64::encode(*made));
    auto local = session.local(*item);
    if (local) {
        rd::notify::Recipient invitee{*person_id, person->identity.signing_key};
        std::thread([session = *s, invitee, share_id = *made, file = local->current_version.has_value(),
                     name = std::move(local->metadata.name)] {
            (void)rd::notify::tell_share_invite(*session, invitee, share_id, file, name);
        }).detach();
    }
    return nlohmann::ordered_json(rd::b64::encode(*made));
}

}  // namespace kovra_ridez::shell::sharing
