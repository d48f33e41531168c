// A version's thumbnail, fetched once and kept in the account's sealed cache:
// one signed request for the version record, one plain download of the
// sealed small object and one decryption, each only after the version's
// signed manifest has been verified. Versions without a thumbnail are
// remembered for the session and not asked for again. It sits with the
// downloads, whose checks it uses; the cache it fills is the session's store
// in thumbs/.
#pragma once

#include <optional>
#include <string>

#include "api/reply.hpp"
#include "json/strict.hpp"
#include "thumbs/cache.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::thumbs {

// Largest sealed thumbnail read from the server.
inline constexpr std::size_t max_download = 16 * 1024 * 1024;

// The version record as thumbnails read it; other keys are ignored, null
// counts as absent.
struct VersionAnswer {
    std::string manifest;                  // base64url of the signed record
    std::optional<std::string> thumb_url;  // "urls"."thumb"
    std::optional<std::string> thumb_key;  // base64url of the wrapped key
    std::optional<std::string> share;      // passed on to the version check

    static json::ReadResult<VersionAnswer> from_json(const json::Value& value);
};

// The current version's thumbnail of `node`, or none: a folder, or a version
// whose record has no thumbnail. Errors: the node's own lookup (404
// "not_found"), the request's, an answer that does not read (unexpected), a
// manifest or key that does not verify or open (core), a download that is
// not 200 (that status) or does not arrive whole (network). A failure marks
// nothing and writes nothing.
api::ApiResult<Thumb> thumbnail(session::RidezSession& session, const kovra_ridez_core::Id& node,
                                std::stop_token stop = {});

}  // namespace ridez_desktop::thumbs
