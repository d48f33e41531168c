#include "syncfolder/plan.hpp"

namespace ridez_desktop::syncfolder::plan {

// Placeholder until the change plan lands: nothing is known to have changed.
Changes local_changes(const Records&, const scan::Scan&, const ContentHash&) {
    return {};
}

}  // namespace ridez_desktop::syncfolder::plan
