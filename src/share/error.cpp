/*
 * Turns a sharing error into text in the current language. The visitor picks by the kind of error:
 * the sharing cases name their translation key directly, while a server refusal is first looked up
 * by status and code. Whatever has no sharing words goes on to the general explanation of server
 * errors.
 */
#include "share/error.hpp"

#include <map>
#include <string_view>
#include <utility>

#include "api/explain.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::share {

ShareError::ShareError(const ShareError&) = default;
ShareError::ShareError(ShareError&&) noexcept = default;
ShareError& ShareError::operator=(const ShareError&) = default;
ShareError& ShareError::operator=(ShareError&&) noexcept = default;
ShareError::~ShareError() = default;

namespace {

// The sharing words of a refusal, or none for the general texts. Codes are
// compared as they stand: a scoped code ("read_only.family") is not the bare one.
std::optional<std::string_view> refusal_key(const api::ApiError::Http& h) {
    // A 404 from a sharing endpoint: the share can no longer be reached.
    if (h.status == 404) return "share.gone";
    // The 404 above needs no code; any other refusal without one gets the general text.
    if (!h.code) return std::nullopt;
    // Built once, on the first call. Status and code must both match: 409 "read_only" is found,
    // 403 "read_only" is not. The views point at string literals, so the map and the keys it gives
    // out stay valid after the error is gone.
    static const std::map<std::pair<std::uint16_t, std::string_view>, std::string_view> keys = {
        {{403, "viewer"}, "share.viewer"},
        {{403, "owner_only"}, "share.owner_only"},
        {{403, "not_author"}, "family.not_author"},
        {{403, "share_unavailable"}, "share.unavailable"},
        {{409, "root"}, "share.not_shareable"},
        {{409, "trashed"}, "share.root_trashed"},
        {{409, "read_only"}, "share.owner_full"},
        {{409, "over_quota"}, "share.owner_full"},
        {{409, "share_full"}, "share.full"},
        {{409, "no_identity"}, "share.not_on_ridez"},
        {{409, "not_accepted"}, "share.not_accepted"},
        {{409, "family_space"}, "family.family_space"},
        {{409, "refused"}, "share.chain_moved"},
        {{409, "closed"}, "share.closed"},
        {{409, "too_many_spaces"}, "space.too_many"},
        {{429, "too_many_lookups"}, "share.too_many_lookups"},
        {{429, "too_many_invitations"}, "share.too_many_invitations"},
        {{429, "too_many_shares"}, "share.too_many_invitations"},
    };
    // The view into the error's code is needed only during the lookup; nothing keeps it.
    auto it = keys.find({h.status, std::string_view(*h.code)});
    if (it == keys.end()) return std::nullopt;
    return it->second;
}

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

}  // namespace

// std::visit needs a call for every alternative of the kind, so a case added to ShareError needs
// its text here as well.
std::string explain(const ShareError& error) {
    struct Visit {
        std::string operator()(const api::ApiError& e) const {
            if (const auto* h = e.as<api::ApiError::Http>()) {
                // A 409 "share_full" becomes the text of "share.full". A 409 with a code outside
                // the table, or a server error that is not an HTTP refusal, falls through to the
                // general text below.
                if (auto key = refusal_key(*h)) return text_of(*key);
            }
            return api::explain(e);
        }
        std::string operator()(const ShareError::NotOnRidez&) const {
            return text_of("share.not_on_ridez");
        }
        std::string operator()(const ShareError::BadUsername&) const {
            return text_of("share.bad_username");
        }
        std::string operator()(const ShareError::Yourself&) const {
            return text_of("share.yourself");
        }
        std::string operator()(const ShareError::KeyChanged&) const {
            return text_of("share.key_changed");
        }
        std::string operator()(const ShareError::NotShareable&) const {
            return text_of("share.not_shareable");
        }
        std::string operator()(const ShareError::AlreadyMember&) const {
            return text_of("share.already_member");
        }
        std::string operator()(const ShareError::Broken&) const { return text_of("share.broken"); }
        std::string operator()(const ShareError::Unknown&) const {
            return text_of("share.unknown");
        }
    };
    return std::visit(Visit{}, error.kind());
}

}  // namespace ridez_desktop::share
