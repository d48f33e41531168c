// The chosen-space commands in the command table.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void space_commands(Commands& c);

}  // namespace kovra_ridez::main
