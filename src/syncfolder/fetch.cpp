#include "syncfolder/fetch.hpp"

#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder::apply {

fetch::Compared Pass::compare(const scan::LocalItem&, const remote::RemoteItem&, std::stop_token) {
    return fetch::Undecided{};
}

}  // namespace ridez_desktop::syncfolder::apply
