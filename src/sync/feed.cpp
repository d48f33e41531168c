#include "sync/feed.hpp"

#include "i18n/i18n.hpp"

namespace ridez_desktop::sync {

namespace core = kovra_ridez_core;
using api::ApiError;

ApiResult<LockedIndex> locked(IndexMutex& index) {
    auto held = index.lock();
    if (!held) return std::unexpected(ApiError::message(std::string(i18n::t("index.lock"))));
    return std::move(*held);
}

ApiResult<core::feed::Batch> run_to_batch(core::feed::Applier&, const index::Index&,
                                          std::vector<Id>) {
    return std::unexpected(ApiError::core(core::Error::Format));
}

std::optional<std::vector<FeedEntry>> entries(const std::vector<wire::NodeJson>& nodes) {
    return wire::feed_entries(nodes);
}

ApiResult<std::optional<LocalNode>> FeedSync::open(const RemoteNode&, IndexMutex&) {
    return std::unexpected(ApiError::core(core::Error::Format));
}
ApiResult<void> FeedSync::place(std::vector<RemoteNode>, IndexMutex&) {
    return std::unexpected(ApiError::core(core::Error::Format));
}
ApiResult<bool> FeedSync::place_deferred(index::Index&) {
    return std::unexpected(ApiError::core(core::Error::Format));
}

}  // namespace ridez_desktop::sync
