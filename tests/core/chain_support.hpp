// Small builders shared by the chain tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "bytes.hpp"
#include "chain.hpp"
#include "manifest.hpp"
#include "prim/hash.hpp"
#include "test_values.hpp"

namespace chain_support {

using namespace kovra_ridez_core;
using test_support::id;

// A signing identity from a seed filled with `n`.
inline manifest::SigningIdentity identity(std::uint8_t n) {
    return manifest::SigningIdentity::from_seed(test_support::filled_key(n));
}

// Distinct ids from one counter, for tables that need many accounts.
inline Id nth_id(std::uint32_t n) {
    Id out{};
    out[0] = 0xa5;
    out[12] = static_cast<std::uint8_t>(n >> 24);
    out[13] = static_cast<std::uint8_t>(n >> 16);
    out[14] = static_cast<std::uint8_t>(n >> 8);
    out[15] = static_cast<std::uint8_t>(n);
    return out;
}

// The error kind of a result, or none for success, so a table row's outcome
// is one comparison.
template <class T>
std::optional<Error> kind_of(const Result<T>& r) {
    if (r) return std::nullopt;
    return r.error();
}

inline chain::Head head_of(const std::vector<Bytes>& links) {
    return chain::Head{.digest = prim::sha256(links.back()), .seq = links.size() - 1};
}

// Where a folded chain stands, whether the state shows it as a value or a call.
template <class State>
chain::Head head_in(const State& s) {
    if constexpr (requires { s.head(); })
        return s.head();
    else
        return s.head;
}

// Appends a link built directly, bypassing a chain's own append rules, so that
// tests can present links that a well-behaved client would never make.
inline std::vector<Bytes> with_raw(std::vector<Bytes> links, std::uint8_t kind, const Id& chain_id,
                                   std::uint8_t event_type, ByteView body,
                                   const manifest::SigningIdentity& signer) {
    auto link = chain::link(kind, chain_id, head_of(links), event_type, body, signer);
    links.push_back(std::move(link.value()));
    return links;
}

// One event of a chain under test and the person n who signs it.
template <class Event>
struct Step {
    Event event;
    std::uint8_t signer;
};

// A chain built from `before`, then one link made directly; `want` none: the
// walk accepts it.
template <class Event>
struct FoldCase {
    const char* what;
    std::vector<Step<Event>> before;
    std::uint8_t type;
    Bytes body;
    std::uint8_t signer;
    std::optional<Error> want;
};

// `build` makes the links of the steps, `verify` is the chain's own walk. An
// accepted chain must stand at its last link.
template <class Event, std::size_t N, class Build, class Verify>
void expect_folds(const FoldCase<Event> (&cases)[N], std::uint8_t kind, const Id& chain_id,
                  Build build, Verify verify) {
    for (const auto& c : cases) {
        auto links = with_raw(build(c.before), kind, chain_id, c.type, c.body, identity(c.signer));
        auto r = verify(chain_id, links, std::nullopt);
        EXPECT_EQ(kind_of(r), c.want) << c.what;
        if (r) {
            EXPECT_EQ(head_in(*r), head_of(links)) << c.what;
        }
    }
}

// An event that the chain's own append must refuse with `want`.
template <class Event>
struct AppendCase {
    const char* what;
    Event event;
    std::uint8_t signer;
    Error want;
};

// `append` is the chain's own, given `state`.
template <class Event, std::size_t N, class State, class Append>
void expect_refused_appends(const AppendCase<Event> (&cases)[N], const State& state,
                            Append append) {
    for (const auto& c : cases) {
        auto r = append(state, c.event, identity(c.signer));
        EXPECT_EQ(kind_of(r), c.want) << c.what;
    }
}

// A chain of one genesis link made directly.
struct GenesisCase {
    const char* what;
    std::uint8_t type;
    Bytes body;
    std::uint8_t signer;
    Error want;
};

template <std::size_t N, class Verify>
void expect_genesis(const GenesisCase (&cases)[N], std::uint8_t kind, const Id& chain_id,
                    Verify verify) {
    for (const auto& c : cases) {
        auto link = chain::link(kind, chain_id, std::nullopt, c.type, c.body, identity(c.signer));
        auto r = verify(chain_id, std::vector<Bytes>{link.value()}, std::nullopt);
        EXPECT_EQ(kind_of(r), c.want) << c.what;
    }
}

inline Bytes cat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (auto p : parts) append(out, p);
    return out;
}

// Keys that come from outside and must be tested as such.
inline chain::PublicKey small_order_key() {
    chain::PublicKey k{};
    k[0] = 1;  // the identity point
    return k;
}
inline chain::PublicKey off_curve_key() {
    chain::PublicKey k;
    k.fill(0xff);
    k[31] = 0x7f;  // y above the field prime
    return k;
}
// A valid key plus the point of order 2: not of small order itself, so strong.
inline chain::PublicKey mixed_order_key() {
    chain::PublicKey order2;
    order2.fill(0xff);
    order2[0] = 0xec;
    order2[31] = 0x7f;
    chain::PublicKey out;
    if (crypto_core_ed25519_add(out.data(), identity(99).public_key().data(), order2.data()) != 0)
        std::abort();
    return out;
}

}  // namespace chain_support
