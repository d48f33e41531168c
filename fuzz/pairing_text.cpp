// Pairing texts as a camera reads them. Raw text, or (most runs) a text built
// the way a request writes it, "QELP1:" and the base64url of 80 bytes from
// the input, then edited and padded with white space: any text that scans is
// "QELP1:" and 80 bytes, the text a request makes from those values scans
// back to them, and an untouched text of a non-zero id scans to its bytes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "pairing.hpp"
#include "prim/base64.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;

namespace {

void check(std::string_view text) {
    auto scanned = pairing::scan(text);
    if (!scanned) return;
    if (is_zero(scanned->id)) std::abort();
    Bytes raw(scanned->id.begin(), scanned->id.end());
    append(raw, scanned->digest);
    append(raw, scanned->key.view());
    const std::string again = "QELP1:" + prim::base64url(raw);
    auto twice = pairing::scan(again);
    if (!twice || twice->id != scanned->id || twice->digest != scanned->digest ||
        !(twice->key == scanned->key))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    if (mode == 0xff) {
        const auto rest = in.rest();
        check(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
        return 0;
    }
    const auto payload = in.fixed<80>();
    const std::string made = "QELP1:" + prim::base64url(payload);
    Bytes edited(made.begin(), made.end());
    kovra_fuzz::edit(in, edited);
    std::string text(edited.begin(), edited.end());
    constexpr std::string_view blanks[] = {"", " ", "\n", "\t \r\n", "\u00a0", "\u3000"};
    text = std::string(blanks[mode % 6]) + text + std::string(blanks[mode / 6 % 6]);
    check(text);
    if (std::string(edited.begin(), edited.end()) == made) {
        auto scanned = pairing::scan(text);
        const bool zero_id = is_zero(ByteView(payload).first(16));
        if (scanned.has_value() == zero_id) std::abort();
        if (scanned && (!std::equal(scanned->id.begin(), scanned->id.end(), payload.begin()) ||
                        !std::equal(scanned->digest.begin(), scanned->digest.end(),
                                    payload.begin() + 16)))
            std::abort();
    }
    return 0;
}
