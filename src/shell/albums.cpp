/*
 * Answers the page's album requests by calling the signed-in session and turning the result into
 * JSON or an error text. Listing and opening read through `photos::albums` and explain failures
 * with `api::explain`; the changes go through the session and use `changes::explain`. Ids arrive
 * as base64 text and are decoded before any change is made, so a malformed one alters nothing.
 * Rename, remove and cover finish in `ended`, while the member change announces by itself because
 * it answers a tally.
 */
#include "shell/albums.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "changes/error.hpp"
#include "changes/text.hpp"
#include "i18n/i18n.hpp"
#include "photos/albums.hpp"
#include "session/session.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/pending.hpp"

namespace kovra_ridez::shell::albums {

namespace rd = ridez_desktop;
using kovra_ridez_core::Id;

namespace {

using Session = std::shared_ptr<rd::session::RidezSession>;

std::string bad_item() { return std::string(rd::i18n::t("common.bad_item")); }

// Only the test trims: `create` and `rename` pass the name on as it was typed, outer spaces
// included.
bool blank(std::string_view name) { return kovra_ridez_core::changes::text::trim(name).empty(); }

std::expected<Id, std::string> album_id(std::string_view text) {
    auto id = rd::b64::id(text);
    if (!id) return std::unexpected(bad_item());
    return *id;
}

// What every change but the creation ends with: the held count to the page
// and one replay while changes wait.
void announce(const std::shared_ptr<AppHandle>& app, const Session& s) {
    pending::announce(*app, *s);
    // The count is the whole session's, so changes still waiting from earlier schedule a replay
    // even when this one went through.
    if (s->pending_count() > 0) pending::later(app, s);
}

// The change runs while the caller evaluates the `outcome` argument, so the count announced here
// already includes it. A failed change returns before the announcement.
Answer ended(const std::shared_ptr<AppHandle>& app, const Session& s,
             const rd::changes::ChangeResult<rd::changes::Submitted>& outcome) {
    if (!outcome) return std::unexpected(rd::changes::explain(outcome.error()));
    announce(app, s);
    return nlohmann::ordered_json(word(*outcome));
}

}  // namespace

std::expected<std::vector<Id>, std::string> ids(const std::vector<std::string>& texts) {
    std::vector<Id> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        auto id = rd::b64::id(text);
        // One malformed text discards the ids decoded so far: with the second of three bad, the
        // third is never looked at.
        if (!id) return std::unexpected(bad_item());
        out.push_back(*id);
    }
    return out;
}

// A dropped change is an ordinary answer, not an error: its reason takes the place of "done" or
// "queued" in the same JSON string.
std::string word(const rd::changes::Submitted& outcome) {
    switch (outcome.kind) {
        case rd::changes::Submitted::Kind::Done:
            return "done";
        case rd::changes::Submitted::Kind::Queued:
            return "queued";
        case rd::changes::Submitted::Kind::Dropped:
            break;
    }
    return outcome.reason;
}

Answer list(const std::shared_ptr<AppHandle>& app) {
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto albums = rd::photos::albums::list(**s);
    if (!albums) return std::unexpected(rd::api::explain(albums.error()));
    // Made an array explicitly, since a default JSON value is null and an account without albums
    // would answer that instead of [].
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& album : *albums) out.push_back(album.to_json());
    return out;
}

Answer open(const std::shared_ptr<AppHandle>& app, std::string_view album) {
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = album_id(album);
    if (!id) return std::unexpected(std::move(id.error()));
    // The result is a pair: the album itself first, its photos second.
    auto found = rd::photos::albums::members(**s, *id);
    if (!found) return std::unexpected(rd::api::explain(found.error()));
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& photo : found->second) items.push_back(photo.to_json());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["album"] = found->first.to_json();
    out["items"] = std::move(items);
    return out;
}

Answer create(const std::shared_ptr<AppHandle>& app, std::string_view name) {
    // Checked before the session, so an empty name is reported even when nobody is signed in.
    if (blank(name)) return std::unexpected(std::string(rd::i18n::t("albums.no_name")));
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto made = (*s)->create_album(name);
    if (!made) {
        // The change texts speak of deleting for good when offline; a new
        // album is simply not made.
        const auto* api_error = made.error().api();
        // Every other failure, including one that carries no API error, falls through to the
        // change texts.
        if (api_error && api_error->is<rd::api::ApiError::Network>())
            return std::unexpected(std::string(rd::i18n::t("api.network")));
        return std::unexpected(rd::changes::explain(made.error()));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = rd::b64::encode(made->id);
    out["sameName"] = made->same_name;
    return out;
}

Answer rename(const std::shared_ptr<AppHandle>& app, std::string_view album,
              std::string_view name) {
    if (blank(name)) return std::unexpected(std::string(rd::i18n::t("albums.no_name")));
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = album_id(album);
    if (!id) return std::unexpected(std::move(id.error()));
    return ended(app, *s, (*s)->rename_album(*id, name));
}

Answer remove(const std::shared_ptr<AppHandle>& app, std::string_view album) {
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = album_id(album);
    if (!id) return std::unexpected(std::move(id.error()));
    return ended(app, *s, (*s)->delete_album(*id));
}

Answer cover(const std::shared_ptr<AppHandle>& app, std::string_view album,
             const std::optional<std::string>& photo) {
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    std::optional<Id> chosen;
    // An absent photo leaves `chosen` empty and goes on, while a malformed one is refused. A bad
    // id therefore cannot clear the cover by mistake.
    if (photo) {
        auto id = album_id(*photo);
        if (!id) return std::unexpected(std::move(id.error()));
        chosen = *id;
    }
    auto id = album_id(album);
    if (!id) return std::unexpected(std::move(id.error()));
    return ended(app, *s, (*s)->album_cover(*id, chosen));
}

Answer members(const std::shared_ptr<AppHandle>& app, std::string_view album,
               const std::vector<std::string>& photos, bool add) {
    auto s = commands::session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = album_id(album);
    if (!id) return std::unexpected(std::move(id.error()));
    // The photos are accepted all or none at this step: one bad id refuses the call before the
    // session is asked to change a membership.
    auto decoded = ids(photos);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto tally = (*s)->album_members(*id, *decoded, add);
    if (!tally) return std::unexpected(rd::changes::explain(tally.error()));
    // Announced directly, as `ended` takes a `Submitted` and would answer its word instead of the
    // tally.
    announce(app, *s);
    return tally->to_json();
}

}  // namespace kovra_ridez::shell::albums
