// The account's notification preferences: whether this computer shows desktop
// notifications (`Prefs`, kept only here) and which notices the Ridez server
// may push, with the muted shares (`Settings`, whose home is the server; the
// kept notice state holds a mirror of the last copy seen, so the settings
// screen can be shown offline).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply.hpp"
#include "bytes.hpp"
#include "cbor.hpp"
#include "error.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::api {
class RidezApi;
}

namespace ridez_desktop::notify::settings {

// Muting past this many shares is refused here; the server has a limit of its own.
inline constexpr std::size_t kMaxMuted = 1000;

struct Prefs {
    bool on = false;     // desktop notifications are shown on this computer
    bool asked = false;  // the user answered whether to show them

    // {"on", "asked"} in that order.
    void write(kovra_ridez_core::cbor::SecretWriter& w) const;
    // Format: not a map, either key missing or given twice, a value not a
    // boolean. Unknown keys are skipped.
    static kovra_ridez_core::Result<Prefs> read(const kovra_ridez_core::cbor::Value& value);

    friend bool operator==(const Prefs&, const Prefs&) = default;
};

struct Kinds {
    bool content = true;
    bool invites = true;
    bool family = true;

    // A copy with the switch `name` ("content", "invites" or "family", as
    // written) set to `on`; any other name gives the text of
    // "common.unknown_action".
    std::expected<Kinds, std::string> with(std::string_view name, bool on) const;

    // {"content", "invites", "family"} in that order, in both forms.
    void write(kovra_ridez_core::cbor::SecretWriter& w) const;
    nlohmann::ordered_json to_json() const;
    // Every key required, none twice; unknown keys skipped.
    static kovra_ridez_core::Result<Kinds> read(const kovra_ridez_core::cbor::Value& value);
    static json::ReadResult<Kinds> from_json(const json::Value& value);

    friend bool operator==(const Kinds&, const Kinds&) = default;
};

struct Settings {
    Kinds kinds;
    // Share ids in unpadded base64url, in the order they were muted.
    std::vector<std::string> muted;

    // Mutes (appended last) or unmutes (every equal entry removed) `share`.
    // False only when muting a new share while `kMaxMuted` are held; then
    // nothing changes.
    bool set_muted(const kovra_ridez_core::Id& share, bool muted);

    // {"kinds", "muted"} in that order.
    void write(kovra_ridez_core::cbor::SecretWriter& w) const;
    // Missing keys take the defaults (all kinds on, nothing muted); a key
    // given twice or a value of the wrong kind is Format; unknown keys are
    // skipped.
    static kovra_ridez_core::Result<Settings> read(const kovra_ridez_core::cbor::Value& value);
    // The server's answer, with the same defaults.
    static json::ReadResult<Settings> from_json(const json::Value& value);

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The kept state holds the mirror as optional: null or undefined for none.
void write_mirror(kovra_ridez_core::cbor::SecretWriter& w, const std::optional<Settings>& settings);
kovra_ridez_core::Result<std::optional<Settings>> read_mirror(
    const kovra_ridez_core::cbor::Value& value);

struct MutedView {
    std::string share;                // the entry as kept
    std::optional<std::string> name;  // null with `kind` when nothing known matches
    std::optional<std::string> kind;  // "album", "folder" or "file"

    nlohmann::ordered_json to_json() const;

    friend bool operator==(const MutedView&, const MutedView&) = default;
};

// What the settings screen receives.
struct NotifyView {
    Prefs prefs;
    Kinds kinds;
    std::vector<MutedView> muted;
    bool offline = false;  // the fetch failed: `kinds` and `muted` are the mirror's

    // {"on", "asked", "kinds", "muted", "offline"} in that order.
    nlohmann::ordered_json to_json() const;
};

// ---- the server's copy ----------------------------------------------------------------

// PUT (mute) or DELETE (unmute) "/v1/push/mutes/{share}". A 404 to the DELETE
// counts as done: the server held no mute. Any other refusal is its API error.
api::ApiResult<void> mute(api::RidezApi& api, const kovra_ridez_core::Id& share, bool muted,
                          std::stop_token stop = {});

// PUT "/v1/push/settings" with the switches alone; the server's whole
// settings as it answered, or the API error (the unexpected kind for an
// answer that does not read).
api::ApiResult<Settings> write_kinds(api::RidezApi& api, const Kinds& kinds,
                                     std::stop_token stop = {});

// GET "/v1/push/settings", read as `write_kinds` reads its answer.
api::ApiResult<Settings> fetch(api::RidezApi& api, std::stop_token stop = {});

// The text of a failed mute or kinds write: "notify.too_many_mutes" for the
// server's 409 "too_many_mutes", "notify.too_many_writes" for a 429, else the
// general text of the Ridez API.
std::string explain(const api::ApiError& error);

}  // namespace ridez_desktop::notify::settings
