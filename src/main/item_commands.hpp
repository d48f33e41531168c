// Registers the commands for the items of the user's own drive.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void item_commands(Commands& c);

}  // namespace kovra_ridez::main
