/*
 * Chooses the user's text by visiting the variant inside an ApiError. An Http error is narrowed by
 * its status and then, for 403 and 409, by the server's code; a code without a text of its own
 * falls back to a generic refusal that shows the status and the code. The only data kept between
 * calls is a constant lookup table.
 */
#include "api/explain.hpp"

#include <map>
#include <string_view>

#include "accounts/records.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::api {

namespace {

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// The detail is the status, then the code if there is one: 400 with "bad_name" gives "400
// bad_name", while an absent or empty code gives just "400".
std::string refused(const ApiError::Http& h) {
    std::string detail = std::to_string(h.status);
    if (h.code && !h.code->empty()) detail += " " + *h.code;
    return i18n::tf("api.refused", {{"detail", detail}});
}

std::string explain_http(const ApiError::Http& h) {
    // A missing code becomes an empty view, which matches none of the codes below. The view points
    // into `h`, so it must not outlive it.
    const std::string_view code = h.code ? std::string_view(*h.code) : std::string_view();
    switch (h.status) {
        case 403:
            if (code == "not_on_list") return text_of("api.not_on_list");
            if (code == "account_suspended") return text_of("api.suspended");
            // A signal for the page rather than a sentence: shown as it stands.
            if (code == "step_up_required") return std::string(code);
            return refused(h);
        case 404:
            return text_of("api.not_found");
        case 409: {
            // The dotted keys match codes that Reply::into_error builds from code and scope. A
            // quota refusal without a known scope keeps its plain code and finds the undotted
            // entry.
            static const std::map<std::string_view, std::string_view> conflicts = {
                {"changed", "api.changed"},
                {"read_only", "api.read_only"},
                {"over_quota", "api.over_quota"},
                {"family_lapsed", "family.lapsed_refused"},
                {"parent_trashed", "api.parent_trashed"},
                {"read_only.family", "family.pool_read_only"},
                {"read_only.member", "family.limit_full"},
                {"over_quota.family", "family.pool_full"},
                {"over_quota.member", "family.limit_full"},
            };
            if (auto it = conflicts.find(code); it != conflicts.end()) return text_of(it->second);
            return refused(h);
        }
        case 429:
            return text_of("api.too_many");
        default:
            if (h.status >= 500) return text_of("api.unavailable");
            return refused(h);
    }
}

}  // namespace

std::string explain(const ApiError& error) {
    // One overload for each alternative of ApiError::Kind: adding an alternative without adding
    // its text here stops the build at std::visit.
    struct Visit {
        std::string operator()(const ApiError::Network&) const { return text_of("api.network"); }
        std::string operator()(const ApiError::Http& h) const { return explain_http(h); }
        std::string operator()(const ApiError::Unexpected&) const {
            return text_of("api.unexpected");
        }
        std::string operator()(const ApiError::SessionGone&) const {
            return text_of("api.session_gone");
        }
        std::string operator()(const ApiError::Account& a) const {
            return accounts::explain(a.error);
        }
        std::string operator()(const ApiError::Core&) const { return text_of("api.core"); }
        std::string operator()(const ApiError::Message& m) const { return m.text; }
    };
    return std::visit(Visit{}, error.kind());
}

}  // namespace ridez_desktop::api
