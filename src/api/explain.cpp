#include "api/explain.hpp"

#include <map>
#include <string_view>

namespace ridez_desktop::api {

namespace {

MessageKey refused(const ApiError::Http& h) {
    std::string detail = std::to_string(h.status);
    if (h.code && !h.code->empty()) detail += " " + *h.code;
    return {"api.refused", std::move(detail)};
}

Explanation explain_http(const ApiError::Http& h) {
    const std::string_view code = h.code ? std::string_view(*h.code) : std::string_view();
    switch (h.status) {
        case 403:
            if (code == "not_on_list") return MessageKey{"api.not_on_list", {}};
            if (code == "account_suspended") return MessageKey{"api.suspended", {}};
            if (code == "step_up_required") return Literal{"step_up_required"};
            return refused(h);
        case 404:
            return MessageKey{"api.not_found", {}};
        case 409: {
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
            if (auto it = conflicts.find(code); it != conflicts.end() && h.code) {
                return MessageKey{std::string(it->second), {}};
            }
            return refused(h);
        }
        case 429:
            return MessageKey{"api.too_many", {}};
        default:
            if (h.status >= 500) return MessageKey{"api.unavailable", {}};
            return refused(h);
    }
}

}  // namespace

Explanation explain_key(const ApiError& error) {
    struct Visit {
        Explanation operator()(const ApiError::Network&) const {
            return MessageKey{"api.network", {}};
        }
        Explanation operator()(const ApiError::Http& h) const { return explain_http(h); }
        Explanation operator()(const ApiError::Unexpected&) const {
            return MessageKey{"api.unexpected", {}};
        }
        Explanation operator()(const ApiError::SessionGone&) const {
            return MessageKey{"api.session_gone", {}};
        }
        Explanation operator()(const ApiError::Account& a) const { return AccountText{a.error}; }
        Explanation operator()(const ApiError::Core&) const { return MessageKey{"api.core", {}}; }
        Explanation operator()(const ApiError::Message& m) const { return Literal{m.text}; }
    };
    return std::visit(Visit{}, error.kind());
}

}  // namespace ridez_desktop::api
