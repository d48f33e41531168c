#include "spaces/authors.hpp"

#include "session/session.hpp"

namespace ridez_desktop::family::authors {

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
    auto f = json::Fields::of(value, "versions answer");
    if (!f) return std::unexpected(f.error());
    ListAnswer a;
    RIDEZ_READ(a.versions, f->list<Listed>("versions"));
    return a;
}

FamilyResult<std::optional<Id>> signed_first(session::RidezSession&, const space::Space&, const Id&) {
    return std::nullopt;
}

api::ApiResult<std::optional<Id>> added_by(session::RidezSession&, const space::Space&, const Id&) {
    return std::nullopt;
}

bool all_mine(session::RidezSession&, const space::Space&, const Id&) { return false; }

bool may_trash(session::RidezSession&, const space::Space&, const Id&) { return false; }

FamilyResult<std::vector<std::pair<Id, std::uint64_t>>> own_files(session::RidezSession&,
                                                                   const space::Space&) {
    return std::vector<std::pair<Id, std::uint64_t>>{};
}

Name name_in(session::RidezSession&, const space::Space&, const Id&) { return {}; }

FamilyResult<void> fill_signed(session::RidezSession&, const space::Space&, const std::optional<Id>&) {
    return {};
}

void relist_authors(session::RidezSession&, const space::Space&) {}

}  // namespace ridez_desktop::family::authors
