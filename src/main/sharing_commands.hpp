// Registers the commands of the sharing screens.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

void sharing_commands(Commands& c);

// The sharing screens' commands around people: contacts, finding people,
// safety numbers, reports. `sharing_commands` calls it.
void contact_commands(Commands& c);

}  // namespace kovra_ridez::main
