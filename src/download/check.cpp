#include "download/check.hpp"

#include <algorithm>

#include "b64/b64.hpp"
#include "session/moved_out.hpp"
#include "session/session.hpp"
#include "share/owner.hpp"

namespace ridez_desktop::download {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// The own-account check, under the device-list lock for this one call.
api::ApiResult<core::Result<Manifest>> own_check(session::RidezSession& session,
                                                 core::ByteView record,
                                                 const session::Identity& identity) {
    const Id account = session.context().id;
    return session.with_list([&](const core::devices::DeviceList& list) {
        return core::origin::verify_any_version(list, account, record, identity.signing_public);
    });
}

// A version that a member put into one of my shares: vouched for by the
// share's chain and its members' cards. The chain only speaks for its own
// folder, so the node must lie under the share's root in my own tree (or
// have lain there with this version when I moved it out): else a member of
// one share could sign versions anywhere in my drive.
api::ApiResult<Checked> share_check(session::RidezSession& session, core::ByteView record,
                                    CheckMemo& memo, const Id& share, std::stop_token stop) {
    auto at = memo.owner_chains.find(share);
    if (at == memo.owner_chains.end())
        at = memo.owner_chains.emplace(share, share::owner_chain(session, share, stop)).first;
    const auto& read = at->second;
    if (!read) {
        if (const ApiError* inner = read.error().api()) return std::unexpected(*inner);
        return std::unexpected(ApiError::core(core::Error::Refused));
    }
    const auto& [state, cards] = *read;
    auto manifest = core::origin::verify_shared_version(state, cards, record);
    if (!manifest) return std::unexpected(ApiError::core(manifest.error()));
    auto under = session.with_index([&](index::Index& index) {
        const auto path = index.path(manifest->node_id);
        if (path && std::ranges::any_of(
                        *path, [&](const core::feed::StoredNode& n) { return n.id == state.root; }))
            return true;
        // Or it lay there when I moved it out, with this very version.
        return session::moved_out(index, manifest->node_id, manifest->version_id, share,
                                  state.root);
    });
    if (!under) return std::unexpected(std::move(under.error()));
    if (!*under) return std::unexpected(ApiError::core(core::Error::Refused));
    auto origin = core::origin::shared_origin(state, cards, record);
    if (!origin) return std::unexpected(ApiError::core(origin.error()));
    return Checked{std::move(*manifest), std::move(*origin)};
}

}  // namespace

api::ApiResult<Checked> check_version(session::RidezSession& session, core::ByteView record,
                                      CheckMemo& memo, std::optional<std::string_view> share,
                                      std::stop_token stop) {
    auto identity = session.identity(stop);
    if (!identity) return std::unexpected(std::move(identity.error()));
    auto first = own_check(session, record, **identity);
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) return Checked{std::move(**first), std::nullopt};

    if (share) {
        const auto id = b64::id(*share);
        if (!id) return std::unexpected(ApiError::unexpected());
        return share_check(session, record, memo, *id, stop);
    }
    // Refused is the unlisted signer: a device the list does not know yet.
    if (first->error() != core::Error::Refused || memo.refreshed)
        return std::unexpected(ApiError::core(first->error()));
    memo.refreshed = true;
    if (!session.refresh_devices(stop))
        return std::unexpected(ApiError::core(core::Error::Refused));
    auto second = own_check(session, record, **identity);
    if (!second) return std::unexpected(std::move(second.error()));
    if (!*second) return std::unexpected(ApiError::core(second->error()));
    return Checked{std::move(**second), std::nullopt};
}

upload::TransferResult<Manifest> verified_manifest(session::RidezSession& session, const Id& node,
                                                   const Id& version, std::string_view manifest,
                                                   std::optional<std::string_view> share,
                                                   std::stop_token stop) {
    const auto record = b64::decode(manifest);
    if (!record) return std::unexpected(ApiError::unexpected());
    CheckMemo memo;
    auto checked = check_version(session, *record, memo, share, stop);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->manifest.node_id != node || checked->manifest.version_id != version)
        return std::unexpected(upload::TransferError::integrity());
    return std::move(checked->manifest);
}

}  // namespace ridez_desktop::download
