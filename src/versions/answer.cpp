/*
 * Reads one version's JSON record: the manifest text is required, the other four fields may be
 * absent, and the first field that does not read refuses the whole record.
 */
#include "versions/answer.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::versions {

json::ReadResult<VersionAnswer> VersionAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "version");
    if (!f) return std::unexpected(f.error());
    VersionAnswer a;
    RIDEZ_READ(a.share, f->optional_text("share"));
    RIDEZ_READ(a.manifest, f->text("manifest"));
    RIDEZ_READ(a.metadata, f->optional_text("metadata"));
    RIDEZ_READ(a.content_key, f->optional_text("contentKey"));
    RIDEZ_READ(a.meta_version, f->optional_text("metaVersion"));
    return a;
}

std::optional<VersionAnswer> read_answer(kovra_ridez_core::ByteView body) {
    auto answer = json::read<VersionAnswer>(body);
    // The reason for a refusal is dropped here; the caller learns only that there is none.
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

}  // namespace ridez_desktop::versions
