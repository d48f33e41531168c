/*
 * Converts the notification preferences between memory, CBOR and JSON, and carries them to and
 * from the server over HTTP. The CBOR and JSON forms of Settings both nest the matching form of
 * Kinds, and the flag maps of Prefs and Kinds share one strict CBOR reader. No state is held here:
 * Settings::set_muted changes only the copy in memory and mute changes only the server, so a
 * caller that wants both in step has to do both.
 */
#include "notify/settings.hpp"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "api/explain.hpp"
#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::notify::settings {

namespace core = kovra_ridez_core;
using core::Error;
using core::fail;
using core::cbor::Value;

namespace {

constexpr std::string_view kSettingsPath = "/v1/push/settings";

// A map whose known keys are flags, each required once, into `flags` in the
// order of `fields`; other keys are passed over.
core::Result<void> read_flags(const Value& value, core::cbor::Fields fields,
                              std::initializer_list<bool*> flags) {
    const auto* map = value.as_map();
    if (!map) return fail(Error::Format);
    // claim gives a key's position in `fields`, and that position picks the pointer in `flags`, so
    // both lists must have the same order and length. With {"on", "asked"}, the key "asked" claims
    // 1 and its value lands in p.asked, wherever it stands in the map.
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(slot.error());
        // Must come before the value is looked at: an unknown key may hold any type, and its slot
        // is no index into `flags`.
        if (*slot == core::cbor::Fields::unknown) continue;
        auto flag = v.as_bool();
        if (!flag) return fail(Error::Format);
        *flags.begin()[*slot] = *flag;
    }
    // A missing key is noticed only after the whole map was read. Some flags may already be
    // written by then, so callers pass those of a local value and drop it on failure.
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (!fields.seen(i)) return fail(Error::Format);
    return {};
}

api::ApiResult<Settings> settings_answer(api::ApiResult<api::Reply> reply) {
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply->json<Settings>();
}

}  // namespace

// ---- Prefs ------------------------------------------------------------------------

void Prefs::write(core::cbor::SecretWriter& w) const {
    w.map(2);
    w.text("on").boolean(on);
    w.text("asked").boolean(asked);
}

core::Result<Prefs> Prefs::read(const Value& value) {
    Prefs p;
    if (auto read = read_flags(value, {"on", "asked"}, {&p.on, &p.asked}); !read)
        return fail(read.error());
    return p;
}

// ---- Kinds ------------------------------------------------------------------------

std::expected<Kinds, std::string> Kinds::with(std::string_view name, bool on) const {
    Kinds out = *this;
    if (name == "content")
        out.content = on;
    else if (name == "invites")
        out.invites = on;
    else if (name == "family")
        out.family = on;
    else
        return std::unexpected(std::string(i18n::t("common.unknown_action")));
    return out;
}

void Kinds::write(core::cbor::SecretWriter& w) const {
    w.map(3);
    w.text("content").boolean(content);
    w.text("invites").boolean(invites);
    w.text("family").boolean(family);
}

nlohmann::ordered_json Kinds::to_json() const {
    return {{"content", content}, {"invites", invites}, {"family", family}};
}

core::Result<Kinds> Kinds::read(const Value& value) {
    Kinds k;
    if (auto read = read_flags(value, {"content", "invites", "family"},
                               {&k.content, &k.invites, &k.family});
        !read)
        return fail(read.error());
    return k;
}

json::ReadResult<Kinds> Kinds::from_json(const json::Value& value) {
    auto fields = json::Fields::of(value, "kinds");
    if (!fields) return std::unexpected(fields.error());
    Kinds k;
    RIDEZ_READ(k.content, fields->flag("content"));
    RIDEZ_READ(k.invites, fields->flag("invites"));
    RIDEZ_READ(k.family, fields->flag("family"));
    return k;
}

// ---- Settings ---------------------------------------------------------------------

bool Settings::set_muted(const core::Id& share, bool on) {
    // Entries are compared as encoded text, so one that was read in with another spelling of the
    // same id does not match.
    const std::string text = b64::encode(share);
    const bool held = std::find(muted.begin(), muted.end(), text) != muted.end();
    if (!on) {
        std::erase(muted, text);
        return true;
    }
    // Tested before the limit, so muting a share again still succeeds with 1000 held. A new share
    // is accepted at 999 and refused at 1000; >= also covers a longer list, since the readers do
    // not cap its length.
    if (held) return true;
    if (muted.size() >= kMaxMuted) return false;
    muted.push_back(text);
    return true;
}

void Settings::write(core::cbor::SecretWriter& w) const {
    w.map(2);
    w.text("kinds");
    kinds.write(w);
    w.text("muted").array(muted.size());
    for (const auto& m : muted) w.text(m);
}

core::Result<Settings> Settings::read(const Value& value) {
    const auto* map = value.as_map();
    if (!map) return fail(Error::Format);
    // The values are positions in the list given to `fields` below, so the two must change
    // together.
    enum : std::size_t { KindsKey, Muted };
    core::cbor::Fields fields{"kinds", "muted"};
    Settings s;
    // No check for missing keys follows this loop, so an empty map gives the defaults. A kinds map
    // that is present must still be complete: {"kinds": {"content": true}} is refused, because
    // Kinds::read requires every flag.
    for (const auto& [key, v] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(slot.error());
        if (*slot == KindsKey) {
            auto kinds = Kinds::read(v);
            if (!kinds) return fail(kinds.error());
            s.kinds = *kinds;
        } else if (*slot == Muted) {
            const auto* items = v.as_array();
            if (!items) return fail(Error::Format);
            for (const auto& item : *items) {
                const auto* text = item.as_text();
                if (!text) return fail(Error::Format);
                s.muted.emplace_back(*text);
            }
        }
    }
    return s;
}

json::ReadResult<Settings> Settings::from_json(const json::Value& value) {
    auto fields = json::Fields::of(value, "settings");
    if (!fields) return std::unexpected(fields.error());
    Settings s;
    if (const auto* kinds = fields->find("kinds")) RIDEZ_READ(s.kinds, Kinds::from_json(*kinds));
    if (const auto* muted = fields->find("muted")) {
        if (!muted->is_array()) return json::refuse("settings: muted is not an array");
        for (const auto& item : *muted) {
            if (!item.is_string()) return json::refuse("settings: a muted entry is not text");
            s.muted.push_back(item.get<std::string>());
        }
    }
    return s;
}

void write_mirror(core::cbor::SecretWriter& w, const std::optional<Settings>& settings) {
    if (settings)
        settings->write(w);
    else
        w.null();
}

core::Result<std::optional<Settings>> read_mirror(const Value& value) {
    // Has to be tested first, since Settings::read refuses a value that is not a map. No mirror
    // and an empty map differ: the first gives an empty optional, the second Settings with the
    // defaults.
    if (value.is_absent()) return std::optional<Settings>{};
    auto s = Settings::read(value);
    if (!s) return fail(s.error());
    return std::optional<Settings>(std::move(*s));
}

// ---- views ------------------------------------------------------------------------

nlohmann::ordered_json MutedView::to_json() const {
    nlohmann::ordered_json out;
    out["share"] = share;
    out["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
    out["kind"] = kind ? nlohmann::ordered_json(*kind) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json NotifyView::to_json() const {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& m : muted) rows.push_back(m.to_json());
    nlohmann::ordered_json out;
    out["on"] = prefs.on;
    out["asked"] = prefs.asked;
    out["kinds"] = kinds.to_json();
    out["muted"] = std::move(rows);
    out["offline"] = offline;
    return out;
}

// ---- the server's copy ----------------------------------------------------------------

api::ApiResult<void> mute(api::RidezApi& api, const core::Id& share, bool muted,
                          std::stop_token stop) {
    const std::string path = "/v1/push/mutes/" + b64::encode(share);
    auto reply = api.send(muted ? "PUT" : "DELETE", path, {}, api::RidezApi::kOrdinary, stop);
    if (reply) return {};
    const auto* http = reply.error().as<api::ApiError::Http>();
    // `http` is null when the failure was no HTTP answer, hence the test before the status. The
    // exception holds only for unmuting, which can therefore be repeated; a 404 to the PUT is
    // still returned as an error.
    if (!muted && http && http->status == 404) return {};
    return std::unexpected(std::move(reply.error()));
}

api::ApiResult<Settings> write_kinds(api::RidezApi& api, const Kinds& kinds, std::stop_token stop) {
    nlohmann::ordered_json body;
    body["kinds"] = kinds.to_json();
    auto text = json::write(body);
    // When serialising fails, nothing has been sent and the server's copy is unchanged.
    if (!text) return std::unexpected(api::ApiError::unexpected());
    return settings_answer(api.send("PUT", kSettingsPath, kovra_ridez_core::to_bytes(*text),
                                    api::RidezApi::kOrdinary, stop));
}

api::ApiResult<Settings> fetch(api::RidezApi& api, std::stop_token stop) {
    return settings_answer(api.send("GET", kSettingsPath, {}, api::RidezApi::kOrdinary, stop));
}

std::string explain(const api::ApiError& error) {
    if (const auto* http = error.as<api::ApiError::Http>()) {
        // A 409 needs the matching code as well, and with another code gets the general text; a
        // 429 is taken by its status alone.
        if (http->status == 409 && http->code == "too_many_mutes")
            return std::string(i18n::t("notify.too_many_mutes"));
        if (http->status == 429) return std::string(i18n::t("notify.too_many_writes"));
    }
    return api::explain(error);
}

}  // namespace ridez_desktop::notify::settings
