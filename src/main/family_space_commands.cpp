// The family commands of leaving and of the family's spaces.
#include "main/family_commands.hpp"

namespace kovra_ridez::main {

void family_space_commands(Commands&) {}

}  // namespace kovra_ridez::main
