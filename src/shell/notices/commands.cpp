/*
 * Answers the page's notification commands from the signed-in session. Each command gets the
 * session first and passes its error text on. Those that change kinds or mutes write to the
 * server, then update the held settings, and build their answer with view, so the page receives
 * the full state after a change. A failed write returns before the held settings are touched,
 * which keeps them from showing a change the server did not take.
 */
#include "shell/notices/commands.hpp"

#include <vector>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "i18n/i18n.hpp"
#include "notify/notifications.hpp"
#include "session/session.hpp"
#include "share/overview.hpp"
#include "share/shares.hpp"
#include "shell/commands/signed_in.hpp"

namespace kovra_ridez::shell::notices {

namespace rd = ridez_desktop;
namespace settings = rd::notify::settings;

namespace {

settings::Settings held_or_default(Session& session) {
    return session.notifications().settings().value_or(settings::Settings{});
}

}  // namespace

std::expected<std::shared_ptr<Session>, std::string> session(const std::shared_ptr<AppHandle>& app) {
    return commands::session(app);
}

// A share that is no longer held, or whose root has no name, gives nothing. The album test comes
// before the folder test, so a family album is called "album" whatever its root is.
std::optional<std::pair<std::string, std::string>> named(Session& session,
                                                        const kovra_ridez_core::Id& share) {
    if (auto space = session.notifications().space_name(share)) return space;
    auto kept = session.shares().share(share);
    if (!kept) return std::nullopt;
    const rd::share::DriveLookup drive =
        [&session](const kovra_ridez_core::Id& id) -> std::optional<kovra_ridez_core::feed::LocalNode> {
        auto node = session.local(id);
        if (!node) return std::nullopt;
        return std::move(*node);
    };
    auto root = rd::share::root_of(session.shares(), drive, *kept);
    if (!root.name) return std::nullopt;
    std::string kind;
    if (kept->family && kept->family->space == "album")
        kind = "album";
    else
        kind = root.folder ? "folder" : "file";
    return std::pair{std::move(*root.name), std::move(kind)};
}

NotifyView view(Session& session, bool refresh) {
    auto& notices = session.notifications();
    NotifyView out;
    // Even without `refresh` this goes to the network while no settings are held, so the commands
    // that pass false may still block on a fetch.
    if (refresh || !notices.settings()) {
        auto fetched = settings::fetch(session.api());
        if (fetched)
            notices.keep_settings(std::move(*fetched));
        else
            out.offline = true;
    }
    const auto held = held_or_default(session);
    out.prefs = notices.prefs();
    out.kinds = held.kinds;
    for (const auto& text : held.muted) {
        // The row is added even when the text is not a valid id or no name is found; it then
        // carries the text alone, so the mute stays visible in the view.
        settings::MutedView row{text, std::nullopt, std::nullopt};
        if (auto id = rd::b64::id(text))
            if (auto name = named(session, *id)) {
                row.name = std::move(name->first);
                row.kind = std::move(name->second);
            }
        out.muted.push_back(std::move(row));
    }
    return out;
}

std::expected<NotifyView, std::string> notify_view(const std::shared_ptr<AppHandle>& app,
                                                   bool refresh) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    return view(**s, refresh);
}

std::expected<NotifyView, std::string> notify_kinds(const std::shared_ptr<AppHandle>& app,
                                                    std::string_view kind, bool on) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    // The change is made on a copy; if `with` refuses it, nothing is sent.
    auto kinds = held_or_default(session).kinds.with(kind, on);
    if (!kinds) return std::unexpected(std::move(kinds.error()));
    auto answered = settings::write_kinds(session.api(), *kinds);
    if (!answered) return std::unexpected(settings::explain(answered.error()));
    // The server's answer is kept rather than the kinds sent, so the held copy follows what the
    // server stored.
    session.notifications().keep_settings(std::move(*answered));
    return view(session, false);
}

std::expected<NotifyView, std::string> notify_mute(const std::shared_ptr<AppHandle>& app,
                                                   std::string_view share, bool muted) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    const auto id = rd::b64::id(share);
    if (!id) return std::unexpected(std::string(rd::i18n::t("common.bad_item")));
    if (auto done = settings::mute(session.api(), *id, muted); !done)
        return std::unexpected(settings::explain(done.error()));
    // Here only success or failure of the server call is used, so the same change is repeated on a
    // copy of the held settings, which then replaces them.
    auto held = held_or_default(session);
    // Past our own limit the server's answer stands; its copy is the reference.
    (void)held.set_muted(*id, muted);
    session.notifications().keep_settings(std::move(held));
    return view(session, false);
}

// True when there is something to be notified about and prefs do not yet say the question was
// asked. A family role of member or owner is enough; otherwise one share from someone else is
// needed, outside any family, accepted and not ended.
std::expected<bool, std::string> notify_should_ask(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    bool candidate = false;
    if (auto family = session.families().current())
        candidate = family->role == "member" || family->role == "owner";
    // The shares are walked only when the family has not settled it, and the first match ends the
    // walk.
    if (!candidate)
        for (const auto& share : session.shares().all())
            if (share.role != "owner" && !share.family && share.view == "accepted" &&
                !share.ended()) {
                candidate = true;
                break;
            }
    return candidate && !session.notifications().prefs().asked;
}

std::expected<NotifyView, std::string> notify_answer(const std::shared_ptr<AppHandle>& app,
                                                     bool on) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    (*s)->notifications().answer(on);
    return view(**s, false);
}

}  // namespace kovra_ridez::shell::notices
