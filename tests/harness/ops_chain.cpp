// Chain walks: the device, share and family chains from their links.
#include <optional>
#include <string>
#include <vector>

#include "devices.hpp"
#include "family.hpp"
#include "harness/ops.hpp"
#include "share_chain.hpp"

namespace harness {

using namespace kovra_ridez_core;

// {kind: "devices" | "share" | "family", links: [hex…], chain_id?: hex,
//  checkpoint?: {seq, digest}} → the head. Without chain_id the chain is the
// one the first link names.
HARNESS_OP("chain_walk", [](const json& a) -> std::expected<json, Error> {
    const std::string kind = a.at("kind").get<std::string>();
    std::vector<Bytes> links;
    for (const auto& l : a.at("links")) {
        auto b = from_hex(l.get<std::string>());
        // One bad link ends the request; skipping it would walk a different chain from the one
        // asked for.
        if (!b) return std::unexpected(Error::Format);
        links.push_back(std::move(*b));
    }
    Id chain_id{};
    if (a.contains("chain_id")) {
        Bytes b = hex_arg(a, "chain_id");
        if (b.size() != chain_id.size()) return std::unexpected(Error::Format);
        chain_id = take<16>(b);
    } else if (!links.empty() && links[0].size() >= 22) {
        // The id is read from bytes 6 to 21 of the first link, hence the minimum of 6 + 16 = 22
        // bytes. With 21 bytes only 15 would be left after the offset.
        chain_id = take<16>(ByteView(links[0]).subspan(6));
    }
    std::optional<chain::Head> checkpoint;
    if (a.contains("checkpoint")) {
        const auto& c = a.at("checkpoint");
        Bytes digest = hex_arg(c, "digest");
        if (digest.size() != 32) return std::unexpected(Error::Format);
        checkpoint =
            chain::Head{.digest = take<32>(digest), .seq = c.at("seq").get<std::uint64_t>()};
    }

    // The three verify functions return different state types, some with head() and some with a
    // head member. The choice is made at compile time, and a failed walk passes its error on.
    auto head_of = [](const auto& state) -> Result<chain::Head> {
        if (!state) return std::unexpected(state.error());
        if constexpr (requires { state->head(); })
            return state->head();
        else
            return state->head;
    };
    // Starts as an error so that an unknown kind, which matches no branch below, answers Format.
    Result<chain::Head> head = std::unexpected(Error::Format);
    if (kind == "devices")
        head = head_of(devices::verify(chain_id, links, checkpoint));
    else if (kind == "share")
        head = head_of(share_chain::verify(chain_id, links, checkpoint));
    else if (kind == "family")
        head = head_of(family::verify(chain_id, links, checkpoint));
    if (!head) return std::unexpected(head.error());
    return json{{"seq", head->seq}, {"digest", hex(head->digest)}};
});

}  // namespace harness
