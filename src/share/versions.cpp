/*
 * Decodes a manifest text and verifies it against a share's membership state and its members'
 * cards. A record refused under the held membership gets one more try under a reloaded one, so a
 * stale local copy alone does not refuse a good version. The stricter entry point then ties the
 * verified manifest to the node and version the caller asked for.
 */
#include "share/versions.hpp"

#include "b64/b64.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// Both verifications run over the same state, cards and record, so the manifest and the origin in
// a result agree on one membership. The first error ends the check.
core::Result<SharedVersion> check(const core::share_chain::ShareState& state,
                                  const std::vector<core::origin::AccountCard>& cards,
                                  core::ByteView record) {
    auto manifest = core::origin::verify_shared_version(state, cards, record);
    if (!manifest) return std::unexpected(manifest.error());
    auto origin = core::origin::shared_origin(state, cards, record);
    if (!origin) return std::unexpected(origin.error());
    return SharedVersion{std::move(*manifest), std::move(*origin)};
}

}  // namespace

ShareResult<SharedVersion> checked_version(MemberTree& tree, const MembershipSteps& steps,
                                           std::string_view manifest) {
    const auto record = b64::decode(manifest);
    if (!record) return std::unexpected(ApiError::unexpected());

    auto state = tree.state(steps);
    if (!state) {
        if (const ApiError* e = state.error().api()) return std::unexpected(*e);
        return std::unexpected(ApiError::unexpected());
    }
    // The error of this first try is dropped, since it may only reflect old membership.
    if (auto first = check(*state, tree.cards(), *record)) return std::move(*first);

    // A member who joined, or a device added, since the membership was
    // loaded: read it again once.
    auto reloaded = tree.reload(steps);
    if (!reloaded) return std::unexpected(ApiError::unexpected());
    // The cards are fetched from the tree again, so this try pairs the reloaded state with the
    // cards held after the reload.
    auto second = check(*reloaded, tree.cards(), *record);
    if (!second) return std::unexpected(ApiError::core(second.error()));
    return std::move(*second);
}

bool names(const core::manifest::Manifest& manifest, const core::Id& node,
           const core::Id& version) {
    return manifest.node_id == node && manifest.version_id == version;
}

ShareResult<SharedVersion> verified_manifest(MemberTree& tree, const MembershipSteps& steps,
                                             const core::Id& node, const core::Id& version,
                                             std::string_view manifest) {
    // Success here proves nothing about which version was requested, so the ids are compared
    // afterwards, on a manifest that has passed verification.
    auto checked = checked_version(tree, steps, manifest);
    if (!checked) return checked;
    // A valid signature over another version is a swap by the server.
    if (!names(checked->manifest, node, version))
        return std::unexpected(ApiError::core(core::Error::Verify));
    return checked;
}

}  // namespace ridez_desktop::share
