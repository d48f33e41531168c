#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder::apply {

Again Pass::local_structure(std::stop_token) {
    return false;
}

std::expected<Outcome, SyncError> Pass::number_here(const Id&, const std::vector<std::string>&,
                                                    const scan::LocalItem&) {
    return Outcome::Skipped;
}

bool Pass::clean_subtree(std::string_view) {
    return false;
}

}  // namespace ridez_desktop::syncfolder::apply
