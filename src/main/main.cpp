/*
 * Passes the arguments to `run` and exits with its result.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) {
    return kovra_ridez::main::run(argc, argv);
}
