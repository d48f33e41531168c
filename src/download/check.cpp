#include "download/check.hpp"

#include "b64/b64.hpp"
#include "session/session.hpp"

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

}  // namespace

api::ApiResult<Checked> check_version(session::RidezSession& session, core::ByteView record,
                                      CheckMemo& memo, std::optional<std::string_view> share) {
    auto identity = session.identity();
    if (!identity) return std::unexpected(std::move(identity.error()));
    auto first = own_check(session, record, **identity);
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) return Checked{std::move(**first), std::nullopt};

    if (share) {
        if (!b64::id(*share)) return std::unexpected(ApiError::unexpected());
        // Owner chains are read by the sharing area, which this build does
        // not have yet: no share can vouch, so the signer stays unlisted.
        return std::unexpected(ApiError::core(core::Error::Refused));
    }
    // Refused is the unlisted signer: a device the list does not know yet.
    if (first->error() != core::Error::Refused || memo.refreshed)
        return std::unexpected(ApiError::core(first->error()));
    memo.refreshed = true;
    if (!session.refresh_devices()) return std::unexpected(ApiError::core(core::Error::Refused));
    auto second = own_check(session, record, **identity);
    if (!second) return std::unexpected(std::move(second.error()));
    if (!*second) return std::unexpected(ApiError::core(second->error()));
    return Checked{std::move(**second), std::nullopt};
}

upload::TransferResult<Manifest> verified_manifest(session::RidezSession& session, const Id& node,
                                                   const Id& version, std::string_view manifest,
                                                   std::optional<std::string_view> share) {
    const auto record = b64::decode(manifest);
    if (!record) return std::unexpected(ApiError::unexpected());
    CheckMemo memo;
    auto checked = check_version(session, *record, memo, share);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->manifest.node_id != node || checked->manifest.version_id != version)
        return std::unexpected(upload::TransferError::integrity());
    return std::move(checked->manifest);
}

}  // namespace ridez_desktop::download
