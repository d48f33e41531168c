// Answering a share of someone else: accept, hide, block or unblock its
// owner, or leave it.
#include <nlohmann/json.hpp>

#include "session/session.hpp"
#include "share/answer.hpp"
#include "share/shares.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/sharing/frame.hpp"
#include "shell/sharing/sharing.hpp"

namespace kovra_ridez::shell::sharing {

namespace share = ridez_desktop::share;
using commands::refusal;

// The action word picks one share operation, and every branch leaves its outcome in done, so a
// failure is worded and the "shares" event is sent in one place below. Success answers JSON null.
Answer share_answer(const std::shared_ptr<AppHandle>& app, std::string_view share_text,
                    std::string_view action) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    auto share_id = id(share_text);
    if (!share_id) return std::unexpected(std::move(share_id.error()));
    // An unknown share is answered before an unknown action.
    const auto kept = session.shares().share(*share_id);
    if (!kept) return failed(share::ShareError::Unknown{});

    share::ShareResult<void> done;
    if (action == "accept") {
        done = share::accept(session, *share_id);
    } else if (action == "hide") {
        done = share::set_view(session.api(), session.shares(), *share_id, "hidden");
    } else if (action == "block" || action == "unblock") {
        // Blocking concerns the owner, not this one share. The comparison gives true for "block"
        // and false for "unblock".
        done = share::block(session.api(), session.shares(), kept->owner, action == "block");
    } else if (action == "leave") {
        done = share::leave(session, *share_id);
    } else {
        // This returns before shares_changed, so an unknown word changes nothing and sends no
        // event.
        return refusal("common.unknown_action");
    }
    // The event goes out only after a successful operation.
    if (!done) return failed(done.error());
    shares_changed(*app);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kovra_ridez::shell::sharing
