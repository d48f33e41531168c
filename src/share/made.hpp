// The two requests that make sharing state on the server: a new share with
// its first links, and one more link on a share's chain. Both may be sent
// again after an attempt whose answer was lost, and the resend then hears
// that the share exists or that the chain moved on: by this very link. Each
// is known for its own by the links the server holds, byte for byte.
#pragma once

#include <span>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::share {

// POST "/v1/shares" of a share whose chain is `links`. A 409 "exists" for a
// share whose chain is exactly these links is this request's: its answer is
// the share as the server lists it now. Every other answer as it came.
api::ApiResult<api::Reply> post_share(api::RidezApi& api, const kovra_ridez_core::Id& share,
                                      std::span<const kovra_ridez_core::Bytes> links,
                                      const json::Value& body);

// POST "/v1/shares/{share}/links" of a body whose "link" is the new link. A
// 409 "refused" while the chain ends with this very link is this request's:
// its answer is the share as the server lists it now. Every other answer as
// it came.
api::ApiResult<api::Reply> post_link(api::RidezApi& api, const kovra_ridez_core::Id& share,
                                     const json::Value& body);

// `post_link` of a link by which this account leaves the share. Once it
// landed the server hides the share from us: a resend's 404 or 403, or a
// 409 "refused", is this request's when the chain holds this very link or
// can no longer be read by us. Its answer then carries no share.
api::ApiResult<api::Reply> post_leave(api::RidezApi& api, const kovra_ridez_core::Id& share,
                                      const json::Value& body);

}  // namespace ridez_desktop::share
