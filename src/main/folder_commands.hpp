// Registers the sync-folder commands of the page.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void folder_commands(Commands& c);

}  // namespace kovra_ridez::main
