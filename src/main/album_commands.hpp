// The album commands in the command table.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void album_commands(Commands& c);

}  // namespace kovra_ridez::main
