/*
 * Answers the page's commands on family spaces by turning its texts into typed ids and kinds,
 * calling the family-space service and turning the outcome into JSON or a translated text. A
 * command gets the session first, then decodes its ids and words, so bad input ends it before the
 * service is asked. The commands that change something send their events after the service call
 * and before looking at its result. Creation failures go through `fail`, which can name the kind;
 * the other service failures use the family's general text.
 */
#include "shell/spaces/commands.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "b64/b64.hpp"
#include "family/error.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "shell/commands/signed_in.hpp"
#include "spaces/chosen.hpp"

namespace kovra_ridez::shell::spaces {

namespace rd = ridez_desktop;
namespace chosen = rd::family::chosen;
using rd::family::FamilyError;

namespace {

std::string spaces_text(std::string_view key) {
    return std::string(rd::i18n::t(key));
}

// The share id of the page; "common.bad_item" for any other text.
std::expected<kovra_ridez_core::Id, std::string> share_of(std::string_view text) {
    auto id = rd::b64::id(text);
    if (!id) return std::unexpected(spaces_text("common.bad_item"));
    return *id;
}

// `done` is an argument, so the service call has already finished when the events go out. A failed
// call announces too; a command that stops at the session or at a bad id never gets here and emits
// nothing.
std::expected<void, std::string> announced(AppHandle* app, rd::family::FamilyResult<void> done) {
    changed(app);
    if (!done) return std::unexpected(rd::family::explain(done.error()));
    return {};
}

}  // namespace

std::expected<std::shared_ptr<Session>, std::string> session(
    const std::shared_ptr<AppHandle>& app) {
    return commands::session(app);
}

// A null `app` makes this a no-op.
void changed(AppHandle* app) {
    if (!app) return;
    for (const char* event : {"spaces", "tree", "shares"}) (void)app->emit(event, nullptr);
}

// Picks a pair of text keys from the error, then one of the two by `kind`. An HTTP 409 with
// "family_lapsed" gives the lapsed pair; a 429 gives the too-many pair whatever its code, and a
// 409 does so only with one of the two "too_many" codes.
std::string fail(const FamilyError& error, std::uint8_t kind) {
    // The text of each case for an album and for a folder.
    struct Texts {
        std::string_view album;
        std::string_view folder;
    };
    // Stays empty for an error without a text of its own, such as a 409 with another code; the
    // general explanation is used then.
    std::optional<Texts> texts;
    if (error.is<FamilyError::SpaceName>()) {
        texts = Texts{"space.name_album", "space.name_folder"};
    } else if (const auto* api = error.api()) {
        if (const auto* h = api->as<rd::api::ApiError::Http>()) {
            // A missing code reads as empty text, which matches none of the codes below, so only
            // the status 429 can still choose a pair.
            const std::string_view code = h->code ? std::string_view(*h->code) : "";
            if (h->status == 409 && code == "family_lapsed")
                texts = Texts{"space.lapsed_album", "space.lapsed_folder"};
            else if (h->status == 429 ||
                     (h->status == 409 && (code == "too_many_spaces" || code == "too_many_shares")))
                texts = Texts{"space.too_many_album", "space.too_many_folder"};
        }
    }
    if (!texts) return rd::family::explain(error);
    return spaces_text(kind ? texts->album : texts->folder);
}

// The key "share" is written even without a share, with null as its value.
nlohmann::ordered_json Created::to_json() const {
    nlohmann::ordered_json out;
    out["share"] = share ? nlohmann::ordered_json(*share) : nlohmann::ordered_json(nullptr);
    return out;
}

// Only reads, so no events are sent. A failed session, a bad share id and a failed service call
// each end it with their own text.
Answer space_people(const std::shared_ptr<AppHandle>& app, std::string_view share) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = share_of(share);
    if (!id) return std::unexpected(std::move(id.error()));
    auto people = chosen::space_people(**s, *id);
    if (!people) return std::unexpected(rd::family::explain(people.error()));
    return people->to_json();
}

Answer space_choices(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto listed = chosen::choices(**s);
    if (!listed) return std::unexpected(rd::family::explain(listed.error()));
    auto out = nlohmann::ordered_json::array();
    for (const auto& c : *listed) out.push_back(c.to_json());
    return out;
}

// The service's list has no failure case here, so only a missing session gives an error; no spaces
// give an empty array.
Answer chosen_spaces(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto out = nlohmann::ordered_json::array();
    for (const auto& space : chosen::chosen_spaces(**s)) out.push_back(space.to_json());
    return out;
}

// Both words are checked before the service is called: an unknown `kind` or `scope` changes
// nothing and sends no events. An unknown `kind` gets the text of `NoFamily`, an unknown `scope`
// that of an unknown action.
std::expected<Created, std::string> space_create(const std::shared_ptr<AppHandle>& app,
                                                 std::string_view kind, std::string_view scope,
                                                 std::string_view name,
                                                 const std::vector<std::string>& members) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    std::uint8_t kind_byte = 0;
    if (kind == "album")
        kind_byte = chosen::album_kind;
    else if (kind == "folder")
        kind_byte = chosen::folder_kind;
    else
        return std::unexpected(rd::family::explain(FamilyError::NoFamily{}));
    if (scope != "whole" && scope != "chosen")
        return std::unexpected(spaces_text("common.unknown_action"));

    // Starts as a success without a share, which is already the right answer for "whole". Only a
    // failure or the id of a chosen space replaces it.
    rd::family::FamilyResult<Created> made = Created{};
    if (scope == "whole") {
        auto done = chosen::create_whole(
            **s, name, static_cast<kovra_ridez_core::family::SpaceKind>(kind_byte));
        if (!done) made = std::unexpected(std::move(done.error()));
    } else {
        auto id = chosen::create_chosen(**s, name, members, kind_byte);
        if (id)
            made = Created{rd::b64::encode(*id)};
        else
            made = std::unexpected(std::move(id.error()));
    }
    changed(app.get());
    // The comparison gives 1 for an album and 0 for a folder, which is the form `fail` expects;
    // `kind_byte` itself is not passed on.
    if (!made) return std::unexpected(fail(made.error(), kind_byte == chosen::album_kind));
    return std::move(*made);
}

// The share is decoded before `action` is looked at, so a bad share id is reported even when the
// action is unknown too.
std::expected<void, std::string> space_member(const std::shared_ptr<AppHandle>& app,
                                              std::string_view share, std::string_view account,
                                              std::string_view action,
                                              std::optional<bool> copy_window) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = share_of(share);
    if (!id) return std::unexpected(std::move(id.error()));
    Session& held = **s;
    // Leaving is the removal of the session's own account, so its id comes from the context.
    // `copy_window` is ignored here: the service gets false.
    if (action == "leave")
        return announced(app.get(), chosen::space_remove(held, *id, held.context().id, false));
    // The account id is decoded here, and a bad one ends the command without events. "add" hands
    // the account text to the service undecoded.
    if (action == "remove") {
        const auto who = rd::b64::account_id(account);
        if (!who) return std::unexpected(spaces_text("common.bad_item"));
        return announced(app.get(),
                         chosen::space_remove(held, *id, *who, copy_window.value_or(true)));
    }
    if (action == "add") return announced(app.get(), chosen::space_add(held, *id, account));
    return std::unexpected(spaces_text("common.unknown_action"));
}

std::expected<void, std::string> space_close(const std::shared_ptr<AppHandle>& app,
                                             std::string_view share) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = share_of(share);
    if (!id) return std::unexpected(std::move(id.error()));
    return announced(app.get(), chosen::space_close(**s, *id));
}

// Takes the same path as `space_close`, with another service call at its end.
std::expected<void, std::string> space_release(const std::shared_ptr<AppHandle>& app,
                                               std::string_view share) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = share_of(share);
    if (!id) return std::unexpected(std::move(id.error()));
    return announced(app.get(), chosen::space_release(**s, *id));
}

}  // namespace kovra_ridez::shell::spaces
