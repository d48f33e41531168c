#include "secret.hpp"

#include <sodium.h>

#include <cstdlib>

namespace kovra_ridez_core {

namespace {
// libsodium must be initialised before use. Every user of the library links
// this file (anything that holds a key wipes it), so initialising here keeps
// every other entry point free of that duty.
struct SodiumInit {
    SodiumInit() {
        if (sodium_init() < 0) std::abort();
    }
} sodium_init_once;
}  // namespace

void wipe(void* p, std::size_t n) {
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

}  // namespace kovra_ridez_core
