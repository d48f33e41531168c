/*
 * Reads the server's answers about file versions into plain records, field by field. The list
 * answer reads its entries through the record for one version, and a body that breaks a rule gives
 * an error in place of a half-filled record.
 */
#include "spaces/records.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ridez_desktop::family::space {

namespace {

// The fields of each record in declared order: the array form's order.
constexpr std::array<std::string_view, 4> kVersionKeys{"contentKey", "previewKey", "thumbKey",
                                                       "manifest"};
constexpr std::array<std::string_view, 2> kListed{"id", "manifest"};
constexpr std::array<std::string_view, 1> kListAnswer{"versions"};

}  // namespace

// The key list serves both forms: in an array the second value is the preview key because
// "previewKey" stands second in `kVersionKeys`. Reordering that list changes how arrays are read.
json::ReadResult<VersionKeys> VersionKeys::from_json(const json::Value& value) {
    auto f = json::Fields::of_either(value, "version keys", kVersionKeys);
    if (!f) return std::unexpected(f.error());
    VersionKeys k;
    RIDEZ_READ(k.content_key, f->text("contentKey"));
    RIDEZ_READ(k.preview_key, f->optional_text("previewKey"));
    RIDEZ_READ(k.thumb_key, f->optional_text("thumbKey"));
    RIDEZ_READ(k.manifest, f->text("manifest"));
    return k;
}

json::ReadResult<Listed> Listed::from_json(const json::Value& value) {
    auto f = json::Fields::of_either(value, "listed version", kListed);
    if (!f) return std::unexpected(f.error());
    Listed l;
    RIDEZ_READ(l.id, f->text("id"));
    RIDEZ_READ(l.manifest, f->text("manifest"));
    return l;
}

json::ReadResult<ListAnswer> ListAnswer::from_json(const json::Value& value) {
    auto f = json::Fields::of_either(value, "version list", kListAnswer);
    if (!f) return std::unexpected(f.error());
    ListAnswer a;
    // In the array form the whole list is the single value of the outer array.
    RIDEZ_READ(a.versions, f->list<Listed>("versions"));
    return a;
}

}  // namespace ridez_desktop::family::space
