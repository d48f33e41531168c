#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder::apply {

Again Pass::migrate(std::stop_token) {
    migrations.clear();
    return false;
}

std::expected<bool, SyncError> Pass::follow(const Migration&, const scan::LocalItem&) {
    return false;
}

std::expected<bool, SyncError> Pass::holds_all(const Migration&, const scan::LocalItem&) {
    return false;
}

std::expected<bool, SyncError> Pass::replace(const Migration&, const scan::LocalItem&,
                                             std::stop_token) {
    return false;
}

}  // namespace ridez_desktop::syncfolder::apply
