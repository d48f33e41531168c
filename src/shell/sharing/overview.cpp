// The shares overview: the four lists from the kept state, after a catch-up
// with the server when the user asks for a refresh.
#include <nlohmann/json.hpp>

#include "session/session.hpp"
#include "share/invite.hpp"
#include "share/overview.hpp"
#include "share/reactions.hpp"
#include "share/shares.hpp"
#include "shell/sharing/frame.hpp"
#include "shell/sharing/sharing.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
namespace share = ridez_desktop::share;

Answer shares_overview(const std::shared_ptr<AppHandle>& app, bool refresh) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    if (refresh) {
        const auto steps = share::reaction_steps(session, session.api().clock());
        auto caught = share::catch_up(session.shares(), steps, true);
        if (!caught) return failed(caught.error());
    }
    share::BookAccess book = share::book_access(session);
    const share::DriveLookup drive =
        [&session](const Id& id) -> std::optional<kovra_ridez_core::feed::LocalNode> {
        auto node = session.local(id);
        if (!node) return std::nullopt;
        return std::move(*node);
    };
    return share::overview(session.shares(), book, drive).to_json();
}

}  // namespace kovra_ridez::shell::sharing
