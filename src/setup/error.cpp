/*
 * Builds `SetupError` values and gives each kind its text. Core faults and ready-made texts are
 * first wrapped as an `ApiError`, so both end up as the `Api` kind and are worded by
 * `api::explain`; `is<Api>()` alone does not tell them from a server's answer. The kinds without
 * data map to fixed translation keys.
 */
#include "setup/error.hpp"

#include "accounts/records.hpp"
#include "api/explain.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::setup {

SetupError SetupError::core(kovra_ridez_core::error::Error e) {
    return api(api::ApiError::core(e));
}

SetupError SetupError::api(api::ApiError e) {
    // `AccountMismatch` is only a starting value to construct the variant with; the `emplace`
    // below replaces it.
    SetupError out{AccountMismatch{}};
    out.kind.emplace<Api>(std::move(e));
    return out;
}

SetupError SetupError::message(std::string text) {
    return api(api::ApiError::message(std::move(text)));
}

std::string explain(const SetupError& error) {
    // There is no catch-all overload, so a kind added to the variant without its own case here
    // fails to compile.
    struct Visit {
        std::string operator()(const SetupError::Accounts& e) const {
            return accounts::explain(e.error);
        }
        std::string operator()(const SetupError::Api& e) const { return api::explain(e.error); }
        std::string operator()(const SetupError::AccountMismatch&) const {
            return std::string(i18n::t("setup.account_mismatch"));
        }
        std::string operator()(const SetupError::ListRefused&) const {
            return std::string(i18n::t("setup.list_refused"));
        }
        std::string operator()(const SetupError::ListElsewhere&) const {
            return std::string(i18n::t("setup.list_elsewhere"));
        }
        std::string operator()(const SetupError::KeysReset&) const {
            return std::string(i18n::t("setup.keys_reset"));
        }
        std::string operator()(const SetupError::KeyMismatch&) const {
            return std::string(i18n::t("setup.key_mismatch"));
        }
    };
    return std::visit(Visit{}, error.kind);
}

}  // namespace ridez_desktop::setup
