// Registers the commands that add, remove and release sync folders and answer
// held deletions.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void folder_change_commands(Commands& c);

}  // namespace kovra_ridez::main
