/*
 * Picks the user's text for a failed change: a local refusal maps to a translation key, a network
 * failure gets a text of its own, and other server errors go to the API's explanation.
 */
#include "changes/error.hpp"

#include "api/explain.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::changes {

namespace {

std::string_view key_of(ChangeError::Refusal refusal) {
    switch (refusal) {
        case ChangeError::Refusal::BadName:
            return "api.bad_name";
        case ChangeError::Refusal::NameTaken:
            return "changes.name_taken";
        case ChangeError::Refusal::Cycle:
            return "changes.cycle";
        case ChangeError::Refusal::Root:
            return "changes.root";
        case ChangeError::Refusal::NotFound:
            return "changes.not_found";
    }
    // Reached only by a value outside the enumerators; without a default case a compiler can warn
    // when a new one is not handled.
    return "changes.not_found";
}

}  // namespace

std::string explain(const ChangeError& error) {
    if (const auto* refusal = error.refusal()) return std::string(i18n::t(key_of(*refusal)));
    // With no refusal in the variant the API error is the one held, so the pointer is not null.
    const auto& api_error = *error.api();
    if (api_error.is<api::ApiError::Network>())
        return std::string(i18n::t("changes.offline_delete"));
    return api::explain(api_error);
}

}  // namespace ridez_desktop::changes
