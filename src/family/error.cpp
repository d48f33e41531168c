/*
 * Turns failures into a `FamilyError` and a `FamilyError` into text. A refused reply enters
 * through `refusal`, which picks out the few cases that carry extra data and leaves the others as
 * HTTP errors with status and code; a sharing error enters through `from_share`. `explain` later
 * looks at the stored case, and for an HTTP error consults the table in `refusal_key` before
 * falling back to the sharing texts. The status and code must therefore survive until then.
 */
#include "family/error.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "family/records.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::family {

FamilyError::FamilyError(const FamilyError&) = default;
FamilyError::FamilyError(FamilyError&&) noexcept = default;
FamilyError& FamilyError::operator=(const FamilyError&) = default;
FamilyError& FamilyError::operator=(FamilyError&&) noexcept = default;
FamilyError::~FamilyError() = default;

namespace {

// The visitor has no catch-all, so a sharing case that no overload accepts stops the build instead
// of getting a wrong text.
FamilyError::Kind from_share(const share::ShareError& error) {
    struct Visit {
        // Passed on whole, so an HTTP refusal met while sharing still reaches the family table in
        // `explain`.
        FamilyError::Kind operator()(const api::ApiError& e) const { return e; }
        FamilyError::Kind operator()(const share::ShareError::NotOnRidez&) const {
            return FamilyError::NotOnRidez{};
        }
        FamilyError::Kind operator()(const share::ShareError::BadUsername&) const {
            return FamilyError::BadUsername{};
        }
        FamilyError::Kind operator()(const share::ShareError::Yourself&) const {
            return FamilyError::Yourself{};
        }
        FamilyError::Kind operator()(const share::ShareError::KeyChanged&) const {
            return FamilyError::KeyChanged{};
        }
        FamilyError::Kind operator()(const share::ShareError::AlreadyMember&) const {
            return FamilyError::AlreadyMember{};
        }
        FamilyError::Kind operator()(const share::ShareError::Broken&) const {
            return FamilyError::Unverified{};
        }
        FamilyError::Kind operator()(const share::ShareError::NotShareable&) const {
            return FamilyError::NoFamily{};
        }
        FamilyError::Kind operator()(const share::ShareError::Unknown&) const {
            return FamilyError::NoFamily{};
        }
    };
    return std::visit(Visit{}, error.kind());
}

// A string member of an object body, or none.
std::optional<std::string> text_member(const json::Value& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The family words of a refusal, or none for the sharing texts. Codes are
// compared whole and as they stand.
std::optional<std::string_view> refusal_key(const api::ApiError::Http& h) {
    // Whatever the code: the family, or what was asked of it, is gone.
    if (h.status == 404) return "family.gone";
    // Checked after 404, which needs no code; with any other status a missing code leaves nothing
    // to look up.
    if (!h.code) return std::nullopt;
    // Built once, on first use. Status and code are matched together: 409 with "exists" gives
    // "family.exists", while 403 with "exists" finds nothing and falls through to the sharing
    // texts. Keys and values view string literals, so they stay valid for the whole run.
    static const std::map<std::pair<std::uint16_t, std::string_view>, std::string_view> keys = {
        {{403, "leaving"}, "family.read_only_window"},
        {{403, "not_author"}, "family.not_author"},
        {{409, "exists"}, "family.exists"},
        {{409, "not_shareable"}, "share.not_shareable"},
        {{409, "owner"}, "family.owner_moves"},
        {{409, "refused"}, "family.chain_moved"},
        {{409, "in_family"}, "family.in_family"},
        {{409, "pool_full"}, "family.pool_too_small"},
        {{409, "uploading"}, "family.uploading"},
        {{409, "family_full"}, "family.full"},
        {{409, "no_identity"}, "share.not_on_ridez"},
        {{409, "album_depth"}, "space.album_depth"},
        {{409, "family_space"}, "family.family_space"},
        {{409, "family_lapsed"}, "family.lapsed_refused"},
        {{409, "plan_not_family"}, "family.plan_not_family"},
        {{409, "too_many_spaces"}, "space.too_many"},
        {{409, "foreign_versions"}, "family.foreign_versions"},
        {{409, "identity_mismatch"}, "family.key_changed"},
        {{429, "too_many_families"}, "family.too_many_families"},
        {{429, "too_many_invitations"}, "family.too_many_invitations"},
    };
    // The lookup key only borrows the error's code for the search; what is returned views a
    // literal and may outlive the error.
    auto it = keys.find({h.status, std::string_view(*h.code)});
    if (it == keys.end()) return std::nullopt;
    return it->second;
}

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

}  // namespace

// The template constructor in the header excludes `ShareError`, so sharing errors come through
// this mapping.
FamilyError::FamilyError(const share::ShareError& error) : kind_(from_share(error)) {}

FamilyError refusal(const api::Reply& reply) {
    // Decided before the body is looked at, so no code in a 401 can change the outcome.
    if (reply.status == 401) return api::ApiError::session_gone();
    // The code as the API client reads it: a string "error" of an object body.
    auto code = reply.api_error();
    // Both the status and the code must match. The same code under another status stays a plain
    // HTTP error.
    if (code && reply.status == 409 && (*code == "own_subscription" || *code == "family_switch")) {
        auto body = json::parse(reply.body);
        // Stands in for a body that does not parse: it is null, not an object, so `text_member`
        // finds nothing in it and the optional data stays empty.
        const json::Value none;
        const json::Value& value = body ? *body : none;
        if (*code == "own_subscription") {
            return FamilyError::OwnSubscription{text_member(value, "provider")};
        }
        // Stays empty when the member is missing or does not read as a time; `explain` then uses
        // the text without a date.
        std::optional<std::uint64_t> after;
        if (auto text = text_member(value, "switchAfter")) after = wire::iso_ms(*text);
        return FamilyError::FamilySwitch{after};
    }
    // The code is moved only here, after the comparisons above are done with it.
    return api::ApiError::http(reply.status, std::move(code));
}

std::string explain(const FamilyError& error) {
    struct Visit {
        std::string operator()(const api::ApiError& e) const {
            // Only HTTP errors have a status to look up. For example, a 409 "pool_full" kept by
            // `refusal` becomes "family.pool_too_small" here, and a code outside the table goes on
            // to `share::explain`.
            if (const auto* h = e.as<api::ApiError::Http>()) {
                if (auto key = refusal_key(*h)) return text_of(*key);
            }
            return share::explain(e);
        }
        std::string operator()(const FamilyError::Unverified&) const {
            return text_of("family.unverified");
        }
        std::string operator()(const FamilyError::NoFamily&) const {
            return text_of("family.none");
        }
        std::string operator()(const FamilyError::KeyChanged&) const {
            return text_of("family.key_changed");
        }
        std::string operator()(const FamilyError::NotOnRidez&) const {
            return text_of("share.not_on_ridez");
        }
        std::string operator()(const FamilyError::BadUsername&) const {
            return text_of("share.bad_username");
        }
        std::string operator()(const FamilyError::Yourself&) const {
            return text_of("family.yourself");
        }
        std::string operator()(const FamilyError::AlreadyMember&) const {
            return text_of("family.already_member");
        }
        std::string operator()(const FamilyError::NoRoom&) const {
            return text_of("family.no_room");
        }
        std::string operator()(const FamilyError::FamilySwitch& e) const {
            if (!e.after_ms) return text_of("family.switch");
            return i18n::tf("family.switch_after", {{"date", i18n::date(*e.after_ms)}});
        }
        std::string operator()(const FamilyError::OwnSubscription& e) const {
            // An empty optional equals neither word, so a missing provider and an unfamiliar one
            // both end at the general text.
            if (e.provider == "play") return text_of("family.own_subscription_play");
            if (e.provider == "appstore") return text_of("family.own_subscription_appstore");
            return text_of("family.own_subscription");
        }
        std::string operator()(const FamilyError::SpaceName&) const {
            return text_of("space.name");
        }
        std::string operator()(const FamilyError::NoneChosen&) const {
            return text_of("space.none_chosen");
        }
        std::string operator()(const FamilyError::NotInFamily& e) const {
            // Without a name there is nothing to fill the placeholder with, so a separate text is
            // used.
            if (!e.name) return text_of("space.someone_left");
            return i18n::tf("space.not_in_family", {{"name", *e.name}});
        }
    };
    return std::visit(Visit{}, error.kind());
}

}  // namespace ridez_desktop::family
