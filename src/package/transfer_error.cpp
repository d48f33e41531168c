/*
 * Builds transfer errors from translation keys, system errors and packing errors, and turns
 * finished errors into the user's text. Texts from a key or a system error are translated when the
 * error is made; kinds without a text are looked up in the language current when they are
 * explained.
 */
#include "package/transfer_error.hpp"

#include "api/explain.hpp"
#include "i18n/i18n.hpp"
#include "package/package.hpp"

namespace ridez_desktop::upload {

TransferError TransferError::text(std::string_view key) {
    return Message{std::string(i18n::t(key))};
}

TransferError TransferError::read(const std::string& system_error) {
    return Message{i18n::tf("upload.read", {{"error", system_error}})};
}

TransferError TransferError::read(const std::error_code& error) {
    return read(error.message());
}

TransferError TransferError::from(const package::PackError& error) {
    // io() is null exactly when the package changed, so falling through is the changed case.
    if (const auto* io = error.io()) return read(io->text);
    return changed();
}

std::string explain(const TransferError& error) {
    struct Visit {
        std::string operator()(const TransferError::Api& e) const { return api::explain(e.error); }
        std::string operator()(const TransferError::BadName&) const {
            return std::string(i18n::t("upload.bad_name"));
        }
        std::string operator()(const TransferError::Changed&) const {
            return std::string(i18n::t("upload.changed"));
        }
        std::string operator()(const TransferError::TooLarge&) const {
            return std::string(i18n::t("upload.too_large"));
        }
        std::string operator()(const TransferError::Message& e) const { return e.text; }
        std::string operator()(const TransferError::Integrity&) const {
            return std::string(i18n::t("upload.integrity"));
        }
    };
    // Visit needs an overload for each alternative: a new kind does not compile until it has a
    // text here.
    return std::visit(Visit{}, error.kind());
}

bool out_of_reach(const TransferError& error) {
    const auto* api = error.api();
    if (!api) return false;
    if (api->is<api::ApiError::Network>()) return true;
    const auto* http = api->as<api::ApiError::Http>();
    // A 503 counts as out of reach; a 404 is an answer and does not.
    return http && http->status >= 500 && http->status <= 599;
}

}  // namespace ridez_desktop::upload
