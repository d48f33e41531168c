// A photo's placeholder as the page gets it: its colour and its PNG.
#include "harness/ops.hpp"
#include "photos/placeholder.hpp"

namespace harness {
namespace {

// {"hash": hex} → {"tone": text or null, "url": text or null}.
HARNESS_OP("photo_placeholder", [](const json& a) -> std::expected<json, Error> {
    const Bytes hash = hex_arg(a, "hash");
    const auto tone = ridez_desktop::photos::placeholder::tone(hash);
    const auto url = ridez_desktop::photos::placeholder::data_url(hash);
    return json{{"tone", tone ? json(*tone) : json(nullptr)},
                {"url", url ? json(*url) : json(nullptr)}};
});

}  // namespace
}  // namespace harness
