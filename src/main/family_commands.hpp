// Registers the commands of the family screens.
#pragma once

#include "main/dispatch.hpp"

namespace kovra_ridez::main {

// The family sheet, invitations, set-up, members and dissolving; then the
// leaving and the family's spaces through `family_space_commands`.
void family_commands(Commands& c);

// Leaving, browsing the family's spaces, changes, copies and moves.
void family_space_commands(Commands& c);

}  // namespace kovra_ridez::main
