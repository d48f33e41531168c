// The family commands in the command table: the family sheet and its plans,
// invitations and their answers, set-up, members and dissolving.
#include "main/family_commands.hpp"

namespace kovra_ridez::main {

void family_commands(Commands& c) {
    family_space_commands(c);
}

}  // namespace kovra_ridez::main
