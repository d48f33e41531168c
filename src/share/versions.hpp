// Versions of files in a shared folder, checked against the share's verified
// membership: the signing device must belong to a member who may write, by
// the share's chain and that member's card.
#pragma once

#include <string_view>
#include <utility>

#include "manifest.hpp"
#include "origin.hpp"
#include "share/error.hpp"
#include "share/membership.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::share {

struct SharedVersion {
    kovra_ridez_core::manifest::Manifest manifest;
    kovra_ridez_core::origin::SharedOrigin origin;
};

// The manifest text checked against the held membership, and once more after
// one reload when that check fails. Whatever node or version it names.
// An undecodable text, a membership that fails with a sharing error of its
// own, or a failed reload: "api.unexpected"; a membership that fails with a
// server error: that error; a second check that refuses: the core's kind.
ShareResult<SharedVersion> checked_version(MemberTree& tree, const MembershipSteps& steps,
                                           std::string_view manifest);

// `checked_version` for one version of one node: a manifest that names
// another node or version fails as a signature that does not verify.
ShareResult<SharedVersion> verified_manifest(MemberTree& tree, const MembershipSteps& steps,
                                             const kovra_ridez_core::Id& node,
                                             const kovra_ridez_core::Id& version,
                                             std::string_view manifest);

// True for the manifest of exactly this node and version.
bool names(const kovra_ridez_core::manifest::Manifest& manifest, const kovra_ridez_core::Id& node,
           const kovra_ridez_core::Id& version);

// Through the signed-in session.
template <class Session>
requires requires(Session& s) {
    s.shares();
}
ShareResult<SharedVersion> verified_manifest(MemberTree& tree, Session& session,
                                             const kovra_ridez_core::Id& node,
                                             const kovra_ridez_core::Id& version,
                                             std::string_view manifest) {
    return verified_manifest(tree,
                             membership_steps(session.shares(), session.api(), tree.share_id()),
                             node, version, manifest);
}

}  // namespace ridez_desktop::share
