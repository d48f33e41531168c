/*
 * Parses the body of a version list in three nested steps: read_list hands it to
 * ListAnswer::from_json, which reads each element through Listed::from_json. Both readers stop at
 * once when the value does not give them its fields, and read_list folds whatever parse error
 * comes back into one ApiError::unreadable.
 */
#include "versions/list_answer.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::versions {

using api::ApiError;

json::ReadResult<Listed> Listed::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "listed version");
    if (!f) return std::unexpected(f.error());
    Listed l;
    RIDEZ_READ(l.id, f->text("id"));
    RIDEZ_READ(l.manifest, f->text("manifest"));
    RIDEZ_READ(l.share, f->optional_text("share"));
    return l;
}

json::ReadResult<ListAnswer> ListAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "version list");
    if (!f) return std::unexpected(f.error());
    ListAnswer a;
    RIDEZ_READ(a.versions, f->list<Listed>("versions"));
    return a;
}

api::ApiResult<ListAnswer> read_list(kovra_ridez_core::ByteView body) {
    auto answer = json::read<ListAnswer>(body);
    if (!answer) return std::unexpected(ApiError::unreadable(answer.error()));
    return std::move(*answer);
}

}  // namespace ridez_desktop::versions
