// The program's entry: builds the built-in context on a thread with a large
// stack, makes the window, runs set-up and hands the main thread to GTK until
// the window closes; then winds down.
#pragma once

#include <filesystem>

namespace kovra_ridez::main {

// Replaces this process with `executable`, given the same arguments; returns
// only when that fails (errno says why).
void restart_program(const std::filesystem::path& executable, char** argv);

// Returns the process's exit code when it cannot start; otherwise it ends
// the process itself after the wind-down.
int run(int argc, char** argv);

}  // namespace kovra_ridez::main
