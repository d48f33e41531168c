// A version's record read and proven without downloading it: the verified
// manifest, the content key bound to its content id and where the sealed
// original lies. The sync pass checks a version it has just sent with it
// before it lets the local copy go; a download starts from it.
#pragma once

#include <stop_token>
#include <string>

#include "manifest.hpp"
#include "package/transfer_error.hpp"
#include "secret.hpp"
#include "wire/version_answer.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
class MemberTree;
}

namespace ridez_desktop::download {

struct Original {
    kovra_ridez_core::manifest::Manifest manifest;
    kovra_ridez_core::Key key;  // of the content the manifest describes
    std::string url;            // of the sealed original
};

// The version of a node of the account's own tree, current or not. Errors:
// the request's, the unexpected kind for an answer that does not read, a
// wrapped key that is not base64url or a missing URL, the checks' errors
// (the integrity error for a genuine manifest of another node or version),
// the core kind for a content id or key that does not open.
upload::TransferResult<Original> original_version(session::RidezSession& session,
                                                  const kovra_ridez_core::Id& node,
                                                  const kovra_ridez_core::Id& version,
                                                  std::stop_token stop = {});
// The same for a node of a shared tree (none: the own tree), read under the
// share's path and checked against the share's members and cards.
upload::TransferResult<Original> original_version(session::RidezSession& session,
                                                  share::MemberTree* tree,
                                                  const kovra_ridez_core::Id& node,
                                                  const kovra_ridez_core::Id& version,
                                                  std::stop_token stop = {});

// Proves that the drive holds exactly `size` bytes with the SHA-256
// `sha256` as this version of the node: the signed manifest's size and
// content MAC, and the stored object's total as a one-byte range request
// reports it. Any mismatch is the integrity error.
upload::TransferResult<void> confirm_original(session::RidezSession& session,
                                              const kovra_ridez_core::Id& node,
                                              const kovra_ridez_core::Id& version,
                                              std::uint64_t size,
                                              const kovra_ridez_core::prim::Digest& sha256,
                                              std::stop_token stop = {});

}  // namespace ridez_desktop::download
