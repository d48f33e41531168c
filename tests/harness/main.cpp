// JSON-lines harness over the core's operations: one request object per line
// on standard input, one answer per line on standard output. Used by the
// differential tests in tests/interop against independent implementations.
#include <iostream>
#include <string>

#include "harness/ops.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::cout << harness::handle_line(line) << '\n' << std::flush;
    }
    return 0;
}
