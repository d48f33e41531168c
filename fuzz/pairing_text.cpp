// Any text that scans is "QELP1:" and 80 bytes, and the text a request makes
// from those values scans back to them.
#include <cstdlib>
#include <string_view>

#include "pairing.hpp"
#include "prim/base64.hpp"

using namespace kovra_ridez_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto scanned = pairing::scan(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!scanned) return 0;
    if (is_zero(scanned->id)) std::abort();
    Bytes raw(scanned->id.begin(), scanned->id.end());
    append(raw, scanned->digest);
    append(raw, scanned->key.view());
    const std::string again = "QELP1:" + prim::base64url(raw);
    auto twice = pairing::scan(again);
    if (!twice || twice->id != scanned->id || twice->digest != scanned->digest ||
        !(twice->key == scanned->key))
        std::abort();
    return 0;
}
