// Registers the commands of the move from the other provider's cloud folder.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

// "icloud_available", "icloud_scan", "icloud_scan_cancel", "icloud_start",
// "icloud_pause", "icloud_retry", "icloud_status" and "icloud_forget".
void icloud_commands(Commands& c);

}  // namespace kovra_ridez::main
