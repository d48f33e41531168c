/*
 * Turns a notice into the page it opens and tracks which raised notification leads where. `route`
 * picks the `Route`; `receive` takes it with the notice, asks `replace` whether the batch's
 * revision is stale and, if not, stores it through `record` or `record_unbatched` under an id
 * drawn by `take_id`. `route_of` later gives the route back for that id. `last_shown_` refers to
 * entries of `routes_` by id alone, so it can still name an id whose route was evicted.
 */
#include "notify/route.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"

namespace ridez_desktop::notify::route {

namespace core = kovra_ridez_core;
using core::notify::NoticeKind;
using core::notify::NoticeSource;

nlohmann::ordered_json Route::to_json() const {
    nlohmann::ordered_json out;
    switch (to) {
        case To::Space:
            out["to"] = "space";
            out["share"] = b64::encode(share);
            out["node"] =
                node ? nlohmann::ordered_json(b64::encode(*node)) : nlohmann::ordered_json(nullptr);
            break;
        case To::Shared:
            out["to"] = "shared";
            break;
        case To::FamilyInvitation:
            out["to"] = "familyInvitation";
            out["family"] = b64::encode(family);
            break;
        case To::Family:
            out["to"] = "family";
            break;
        case To::Window:
            out["to"] = "window";
            break;
    }
    return out;
}

Route route(const Notice* notice) {
    using To = Route::To;
    if (!notice || !notice->kind) return Route::to_page(To::Window);
    const NoticeKind kind = *notice->kind;
    if (notice->source == NoticeSource::Bare) {
        if (kind == NoticeKind::Shared) return Route::to_page(To::Shared);
        // A bare notice leads to a general page, not to a share or an invitation. Codes 5 and 9
        // both give the family page, 4 and 10 the window.
        const auto code = core::notify::body::code(kind);
        return Route::to_page(code >= 5 && code <= 9 ? To::Family : To::Window);
    }
    const std::optional<Id> share = notice->space ? notice->space->id : std::optional<Id>{};
    switch (kind) {
        case NoticeKind::Added:
        case NoticeKind::Updated:
            return share ? Route::space(*share, notice->folder) : Route::to_page(To::Window);
        case NoticeKind::AddedToSpace:
        case NoticeKind::SpaceClosed:
        case NoticeKind::ClosingAlert:
            return share ? Route::space(*share, std::nullopt) : Route::to_page(To::Window);
        case NoticeKind::Shared:
            return Route::to_page(To::Shared);
        case NoticeKind::FamilyInvite:
            return notice->family ? Route::invitation(*notice->family) : Route::to_page(To::Family);
        case NoticeKind::FamilyJoined:
        case NoticeKind::FamilyLeft:
        case NoticeKind::FamilyRemoved:
        case NoticeKind::FamilyDissolved:
        case NoticeKind::StorageAlert:
        case NoticeKind::CopiesEnding:
        case NoticeKind::DissolvedAlert:
            return Route::to_page(To::Family);
    }
    return Route::to_page(To::Window);
}

// ---- Shown ------------------------------------------------------------------------

std::int32_t Shown::take_id(Route route) {
    // The limit is tested before adding, since overflow of a signed integer is undefined. Starting
    // from 0, the first id is 1.
    next_id_ = next_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_id_ + 1;
    // Ids are all positive, so the first is the smallest.
    if (routes_.size() >= kMaxRoutes) routes_.erase(routes_.begin());
    // After a wrap the id may still be held from the round before; a plain insert would keep that
    // old route.
    routes_.insert_or_assign(next_id_, std::move(route));
    return next_id_;
}

// With seq 3 recorded, an incoming 4 is `Earlier`, while 3 and 2 are `Stale`. `Earlier` comes
// without an id when the recorded revision raised no desktop notification.
Shown::Replace Shown::replace(const Id& sender, const Id& batch, std::uint32_t seq) const {
    const auto it = last_shown_.find({sender, batch});
    if (it == last_shown_.end()) return {};
    if (it->second.seq < seq) return {Replace::Answer::Earlier, it->second.id};
    return {Replace::Answer::Stale, std::nullopt};
}

std::optional<std::int32_t> Shown::record(const Id& sender, const Id& batch, std::uint32_t seq,
                                          std::optional<Route> route) {
    Last& last = last_shown_[{sender, batch}];
    // The old route goes before `take_id` runs, so its place is free: with 200 routes held, this
    // leaves 199 and the new one evicts no other. `record` itself compares no seq; `receive` does
    // so first through `replace`.
    if (last.id) routes_.erase(*last.id);
    std::optional<std::int32_t> id;
    if (route) id = take_id(std::move(*route));
    // Stored even without an id, so a revision shown only in the window still makes its repeats
    // stale.
    last = Last{seq, id};
    return id;
}

std::int32_t Shown::record_unbatched(Route route) {
    return take_id(std::move(route));
}

std::optional<Route> Shown::route_of(std::int32_t id) const {
    const auto it = routes_.find(id);
    if (it == routes_.end()) return std::nullopt;
    return it->second;
}

Shown::Handled Shown::receive(const Notice* notice, const Route& route, ShownAs how) {
    const bool batched = notice && notice->source == NoticeSource::Signed && notice->sender;
    if (!batched) {
        if (how != ShownAs::Desktop) return {};
        return {true, record_unbatched(route)};
    }
    const Id& sender = notice->sender->account;
    if (replace(sender, notice->batch, notice->seq).answer == Replace::Answer::Stale)
        return {false, std::nullopt};
    return {true, record(sender, notice->batch, notice->seq,
                         how == ShownAs::Desktop ? std::optional<Route>(route) : std::nullopt)};
}

}  // namespace ridez_desktop::notify::route
