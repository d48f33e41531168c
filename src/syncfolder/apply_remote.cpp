#include "syncfolder/apply.hpp"

namespace ridez_desktop::syncfolder::apply {

Again Pass::remote_structure(std::stop_token) {
    return false;
}

}  // namespace ridez_desktop::syncfolder::apply
