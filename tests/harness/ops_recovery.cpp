// BIP-39 words for the differential tests.
#include <string>

#include "harness/ops.hpp"
#include "recovery.hpp"

namespace harness {
namespace {

using namespace kovra_ridez_core;

// Converts entropy to BIP-39 words and back, with the words as one JSON text and the entropy as
// hex.
HARNESS_OP("bip39_words", [](const json& a) -> std::expected<json, Error> {
    Bytes entropy = hex_arg(a, "entropy");
    auto words = recovery::bip39_words(entropy);
    if (!words) return std::unexpected(words.error());
    return json{{"words", std::string(words->begin(), words->end())}};
});

HARNESS_OP("bip39_entropy", [](const json& a) -> std::expected<json, Error> {
    const auto& words = a.at("words");
    // get_ref throws on anything but a string, so a list of words or a missing text value is
    // answered with Error::Format first.
    if (!words.is_string()) return std::unexpected(Error::Format);
    auto entropy = recovery::bip39_entropy(words.get_ref<const std::string&>());
    if (!entropy) return std::unexpected(entropy.error());
    return json{{"entropy", hex(*entropy)}};
});

}  // namespace
}  // namespace harness
