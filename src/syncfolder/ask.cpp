#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder::apply {

std::optional<Answer> Pass::conflict(const scan::LocalItem&, const remote::RemoteItem&) {
    return std::nullopt;
}

Step Pass::keep(Answer, const std::optional<Record>&, const scan::LocalItem&,
                const remote::RemoteItem&) {
    return {};
}

Step Pass::set_aside(const scan::LocalItem&) {
    return {};
}

}  // namespace ridez_desktop::syncfolder::apply
