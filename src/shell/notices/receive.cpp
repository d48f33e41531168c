#include "shell/notices/receive.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "notify/notifications.hpp"
#include "notify/route.hpp"
#include "notify/settings.hpp"
#include "notify/text.hpp"
#include "session/session.hpp"
#include "shell/notices/outcome.hpp"
#include "shell/notifier.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::notices {

namespace rd = ridez_desktop;
using rd::notify::route::ShownAs;

namespace {

std::optional<kovra_ridez_core::Id> viewed(const std::shared_ptr<AppHandle>& app) {
    const auto shell = app->shell();
    if (!shell) return std::nullopt;
    std::lock_guard lock(shell->viewing_m);
    return shell->viewing;
}

ShownAs shown_as(Outcome outcome) {
    switch (outcome) {
        case Outcome::Desktop: return ShownAs::Desktop;
        case Outcome::Page: return ShownAs::Window;
        case Outcome::Record: break;
    }
    return ShownAs::Noted;
}

// The sender chooses the share its post names, and the server relays and
// mutes by it; only the share sealed inside the notice is the sender's
// signed word. A notice that opened and names a share is held to it.
bool dropped(const std::optional<kovra_ridez_core::notify::Notice>& notice,
             const std::optional<kovra_ridez_core::Id>& sealed,
             const std::optional<kovra_ridez_core::Id>& posted,
             const std::optional<rd::notify::settings::Settings>& settings) {
    if (!notice || notice->source == kovra_ridez_core::notify::NoticeSource::Bare) return false;
    if (posted && sealed != posted) return true;
    if (!sealed || !settings) return false;
    return std::ranges::find(settings->muted, rd::b64::encode(*sealed)) != settings->muted.end();
}

}  // namespace

void on_notice(const std::shared_ptr<AppHandle>& app, rd::session::RidezSession& session,
               kovra_ridez_core::ByteView sealed,
               const std::optional<kovra_ridez_core::Id>& posted) {
    const std::uint64_t now = session.api().clock().now_ms();
    const auto notice = rd::notify::open_notice(session, sealed, now);
    const std::string text =
        rd::notify::text::body(notice, rd::i18n::current() == rd::i18n::Lang::English);
    const auto route = rd::notify::route::route(notice ? &*notice : nullptr);
    const std::optional<kovra_ridez_core::Id> share =
        notice && notice->space ? notice->space->id : std::nullopt;
    if (dropped(notice, share, posted, session.notifications().settings())) return;

    const auto outcome =
        choose(session.notifications().prefs().on, app->window_state(), viewed(app), share);

    // Under the record's lock from the repeat test to the showing, so two
    // copies of one revision can never both be raised.
    session.notifications().with_shown([&](rd::notify::route::Shown& shown) {
        const auto handled = shown.receive(notice ? &*notice : nullptr, route, shown_as(outcome));
        if (!handled.shown) return;
        if (outcome == Outcome::Desktop) {
            // A notice that opened to nothing still takes an id of its own.
            if (!handled.id) return;
            if (auto notifier = app->notifier())
                notifier->show(notification_title, text, *handled.id);
        } else if (outcome == Outcome::Page) {
            nlohmann::ordered_json payload{{"text", text}, {"route", route.to_json()}};
            payload["share"] = share ? nlohmann::ordered_json(rd::b64::encode(*share))
                                     : nlohmann::ordered_json(nullptr);
            (void)app->emit("notice", payload);
        }
    });
}

void notice_viewing(Shell& shell, std::optional<std::string_view> share) {
    std::optional<kovra_ridez_core::Id> id;
    if (share) id = rd::b64::id(*share);
    std::lock_guard lock(shell.viewing_m);
    shell.viewing = id;
}

}  // namespace kovra_ridez::shell::notices
