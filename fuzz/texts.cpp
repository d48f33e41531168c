// Short texts from outside, one reader per first byte: Retry-After, lines of
// an answer's head, account tokens (raw, or claims the input writes, encoded
// as a token) and their dates, base64url, UUID and id texts, the device name
// and the host's machine-info file, and recovery words.
#include <cstdlib>
#include <string>

#include "accounts/tokens.hpp"
#include "b64/b64.hpp"
#include "device/device.hpp"
#include "net/http.hpp"
#include "net/system_transport.hpp"
#include "recovery.hpp"
#include "support.hpp"

using namespace ridez_desktop;
namespace core = kovra_ridez_core;

namespace {

// Fixed clock, so that an input gives the same result on every run; in UTC it is
// 2023-11-14T22:13:20.
constexpr std::uint64_t now_ms = 1'700'000'000'000;

const accounts::DeviceKey device_key = [] {
    accounts::DeviceKey k{};
    k[0] = 0x42;
    return k;
}();

// Runs both token readers on the same text. Only the first result is checked; the other two calls
// are there to run the readers on any input, and may refuse it.
void token(std::string_view text, std::string_view expires) {
    auto a = accounts::parse_assertion(text, device_key, std::nullopt, now_ms);
    // The expiry must lie strictly after the clock: a token that ends exactly at now_ms counts as
    // expired.
    if (a && a->expires_ms <= now_ms) std::abort();
    (void)accounts::parse_assertion(text, device_key, "00000000-0000-4000-8000-000000000001",
                                    now_ms);
    (void)accounts::parse_step_up(text, expires, device_key, "00000000-0000-4000-8000-000000000001",
                                  now_ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t which = in.byte();
    const std::string_view text = in.text(in.rest());
    // Remainders 0 to 7 have their own case and 8 falls to the default; a first byte of 11, for
    // instance, gives 2 and reads a token.
    switch (which % 9) {
        case 0:
            if (auto s = net::parse_retry_after(text); s && text.empty()) std::abort();
            break;
        case 1:
            if (auto f = net::header_field(text)) {
                if (f->first != net::lower_ascii(f->first) || f->first.empty()) std::abort();
            }
            break;
        case 2:
            token(text, text);
            break;
        case 3: {
            // Claims as JSON, made into a token with a signature of the right size.
            const std::string claims(text);
            // Encoding here lets the input stay plain JSON, so changes to it reach the claims
            // instead of failing at the base64url layer.
            const std::string t =
                b64::encode(core::view(claims)) + "." + b64::encode(core::Bytes(64, 7));
            // Ten seconds after now_ms, so the step-up expiry is still ahead.
            token(t, "2023-11-14T22:13:30Z");
            break;
        }
        case 4:
            // A date and time to the second, such as 2023-11-14T22:13:20, already takes 19
            // characters.
            if (auto ms = accounts::date_time_ms(text); ms && text.size() < 19) std::abort();
            break;
        case 5: {
            if (auto b = b64::decode(text)) {
                // Only one spelling of given bytes may be accepted, so encoding must return the
                // very same text.
                if (b64::encode(*b) != text) std::abort();
            }
            if (auto id = b64::id(text); id && core::is_zero(*id)) std::abort();
            (void)b64::array<32>(text);
            if (auto account = b64::account_id(text)) {
                if (core::is_zero(*account)) std::abort();
                // Compared through same_account, so uuid() need not repeat the input's exact
                // spelling.
                if (accounts::same_account(b64::uuid(*account), text) == false) std::abort();
            }
            break;
        }
        case 6:
            if (auto name = device::DeviceName::decode(core::view(text))) {
                // Only readability is required here; the two names are not compared.
                auto again = device::DeviceName::decode(name->encoded());
                if (!again) std::abort();
            }
            (void)device::clean_name(text);
            break;
        case 7:
            if (auto pretty = device::pretty_hostname(text))
                (void)device::DeviceName::from_raw(*pretty);
            break;
        default:
            if (auto key = core::recovery::from_words(text)) {
                auto words = core::recovery::to_words(*key);
                auto again = core::recovery::from_words(
                    std::string_view(reinterpret_cast<const char*>(words.data()), words.size()));
                if (!again || !(*again == *key)) std::abort();
            }
            // Tried on the same text whether or not the first reader took it.
            if (auto entropy = core::recovery::bip39_entropy(text)) {
                if (!core::recovery::bip39_words(*entropy)) std::abort();
            }
    }
    return 0;
}
