/*
 * Reads one version's record and lifts the address out of its nested urls object into the flat
 * answer.
 */
#include "wire/version_answer.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::wire {

namespace {

// Lets the nested object go through the same record reader as other types.
struct Urls {
    std::optional<std::string> original;

    static json::ReadResult<Urls> from_json(const json::Value& value) {
        auto f = json::Fields::of(value, "urls");
        if (!f) return std::unexpected(f.error());
        Urls u;
        RIDEZ_READ(u.original, f->optional_text("original"));
        return u;
    }
};

}  // namespace

json::ReadResult<VersionAnswer> VersionAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "version");
    if (!f) return std::unexpected(f.error());
    VersionAnswer a;
    RIDEZ_READ(a.manifest, f->text("manifest"));
    Urls urls;
    // The urls object is read as required, but the original inside it may be absent and then stays
    // empty.
    RIDEZ_READ(urls, f->record<Urls>("urls"));
    a.original = std::move(urls.original);
    RIDEZ_READ(a.content_key, f->text("contentKey"));
    RIDEZ_READ(a.share, f->optional_text("share"));
    return a;
}

}  // namespace ridez_desktop::wire
