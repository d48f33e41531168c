#include "syncfolder/release.hpp"

#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder {

namespace release {

std::expected<bool, SyncError> recover_staged(SyncFolder&, const Pair&, const scan::Scan&) {
    return false;
}

std::expected<bool, SyncError> recover_before_detach(SyncFolder&, const Pair&, std::stop_token) {
    return false;
}

}  // namespace release

namespace apply {

syncfolder::Outcome<World> Pass::upload_and_release(std::stop_token) {
    run_state.waiting = 0;
    run_state.resume.reset();
    auto saved = folder->with_store([](SyncStore& s) { return s.save(); });
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (!*saved) return std::unexpected(SyncError::message(std::move(saved->error())));
    return Done{false};
}

std::expected<void, SyncError> Pass::release_confirmed(const scan::LocalItem&,
                                                       const remote::RemoteItem&, std::stop_token) {
    return {};
}

}  // namespace apply

}  // namespace ridez_desktop::syncfolder
