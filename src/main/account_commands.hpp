// Registers the account commands of the sign-in screens.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void account_commands(Commands& c);

}  // namespace kovra_ridez::main
