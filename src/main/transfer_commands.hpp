// The upload commands and the pull of the change feed in the command table.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void transfer_commands(Commands& c);

}  // namespace kovra_ridez::main
