/*
 * Sends the posts that make or extend a share's chain and settles refusals that may answer an
 * earlier attempt of the same request. Each function hands the body to create_json or leave_json
 * along with a callback, which compares the chain read by held_links with what was posted. A match
 * turns the refusal into success: a new share or link is answered by share_now's fresh record, a
 * leave by a bare 200 without a body. None from the callback says the refusal is not this
 * request's.
 */
#include "share/made.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "b64/b64.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiResult;
using api::Reply;

namespace {

std::string made_path(const core::Id& share) { return "/v1/shares/" + b64::encode(share); }

// The chain the server holds for the share; none when this account cannot
// read it (the share is not one it is in).
ApiResult<std::optional<std::vector<core::Bytes>>> held_links(api::RidezApi& api,
                                                              const core::Id& share) {
    auto reply = api.exchange("GET", made_path(share) + "/links", {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Success holding none, not an error, so callers test twice: for a failed read, then for an
    // unreadable chain. post_share and post_link take none as no match, post_leave as the leave
    // having landed.
    if (reply->status == 404 || reply->status == 403) return std::nullopt;
    if (!reply->ok()) return std::unexpected(std::move(*reply).into_error());
    auto answer = reply->json<wire::Links>();
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto links = answer->bytes();
    if (!links) return std::unexpected(api::ApiError::unexpected());
    return std::move(*links);
}

// The share's record as the server lists it now, in the shape of a creation's
// answer ({"share": …} and more).
ApiResult<std::optional<Reply>> share_now(api::RidezApi& api, const core::Id& share) {
    auto reply = api.send("GET", made_path(share), {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return std::optional<Reply>(std::move(*reply));
}

// The body's "link", decoded.
std::optional<core::Bytes> link_of(const json::Value& body) {
    const auto field = body.find("link");
    // None for a missing or non-text link keeps the callbacks from finding a match in the chain;
    // the post itself still goes out.
    if (field == body.end() || !field->is_string()) return std::nullopt;
    return b64::decode(field->get<std::string>());
}

}  // namespace

ApiResult<Reply> post_share(api::RidezApi& api, const core::Id& share,
                            std::span<const core::Bytes> links, const json::Value& body) {
    return api.create_json(
        "POST", "/v1/shares", body, api::RidezApi::kOrdinary, {"exists"},
        [&](const Reply&) -> ApiResult<std::optional<Reply>> {
            auto held = held_links(api, share);
            if (!held) return std::unexpected(std::move(held.error()));
            // Same links, same order, same count: for posted [A, B] a held [A, B] matches, while
            // [A, B, C] does not.
            if (!*held || !std::ranges::equal(**held, links)) return std::nullopt;
            return share_now(api, share);
        });
}

ApiResult<Reply> post_link(api::RidezApi& api, const core::Id& share, const json::Value& body) {
    const auto link = link_of(body);
    return api.create_json(
        "POST", made_path(share) + "/links", body, api::RidezApi::kOrdinary, {"refused"},
        [&](const Reply&) -> ApiResult<std::optional<Reply>> {
            auto held = held_links(api, share);
            if (!held) return std::unexpected(std::move(held.error()));
            // The emptiness test must come before back(), which is undefined on an empty vector.
            // Just the last link counts here: with [A, B, C] held, C matches and B does not.
            if (!link || !*held || (*held)->empty() || (*held)->back() != *link) return std::nullopt;
            return share_now(api, share);
        });
}

ApiResult<Reply> post_leave(api::RidezApi& api, const core::Id& share, const json::Value& body) {
    const auto link = link_of(body);
    return api.leave_json("POST", made_path(share) + "/links", body, api::RidezApi::kOrdinary,
                          {"refused"}, [&](const Reply&) -> ApiResult<std::optional<Reply>> {
                              auto held = held_links(api, share);
                              if (!held) return std::unexpected(std::move(held.error()));
                              // Hidden from us: we are out of it, as asked. The answer's share is
                              // no longer ours to read.
                              const Reply done{200, std::nullopt, {}};
                              if (!*held) return std::optional<Reply>(done);
                              // Searched through the whole chain, unlike in post_link, so the
                              // leave is still found when other links follow it: L matches in [A,
                              // L, C].
                              if (!link || std::ranges::find(**held, *link) == (*held)->end())
                                  return std::nullopt;
                              return std::optional<Reply>(done);
                          });
}

}  // namespace ridez_desktop::share
